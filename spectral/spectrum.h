// SPDX-License-Identifier: Apache-2.0
// The forward spectrum: the record as an energy-normalised centred spectrum.
//
// Layout of the outputs, entries 0 ... nfft (nfft + 1 each), h = nfft/2:
//   entry m sits at omega[m] = (m - h) * dw rad/s, dw = 2 pi / (nfft * dt);
//   entry h is the zero frequency (omega exactly 0.0);
//   entries 0 and nfft both carry the Nyquist line (the same amplitude and
//   phase), at -h * dw and +h * dw.
// Scale: amplitude is |C| of the forward transform C (scaled by 1/nfft) times
// one factor chosen so that dw/(2 pi) * sum_m amplitude[m]^2 equals the
// record's energy dt * sum_j x[j]^2. A record of zero energy gives NaN in
// every amplitude entry. phase is atan2(Im C, Re C), from -pi to pi, and is
// not affected by the scaling.
#pragma once

namespace quendrel {

struct transform_scratch;

// Exponent e of the transform length 2^e for a record of `points` entries:
// the smallest power of two not below points, never below 2^14.
// Requires 1 <= points <= max_nfft.
int transform_exponent(int points);

// The transform length nfft that getfft picks for a record of npts samples
// (it transforms them and the entry after them): 2^transform_exponent(npts + 1).
// Storage laid out by it fits what getfft writes.
int transform_length(int npts);

// count comes in as the number of samples and goes back one larger: the
// transform takes the entry after the last sample too (samples[count], 0.0
// unless the reader stored a value there). samples must hold count + 1
// entries, with count + 1 <= max_nfft; the outputs nfft + 1 entries.
// Only the entries 0 ... count of samples are read.
//
// Works in `scratch` (spectral/fft.h), which must take transforms of nfft
// points; without one, in the process's own.
void getfft(const double* samples, const double& dt, int& count, double* omega, double* amplitude,
            double* phase, int& nfft);
void getfft(transform_scratch& scratch, const double* samples, const double& dt, int& count,
            double* omega, double* amplitude, double* phase, int& nfft);

}  // namespace quendrel
