// SPDX-License-Identifier: Apache-2.0
// The band synthesis: one band of the centred spectrum back to a time signal.
//
// Inputs in centred order, entries 0 ... nfft (see spectral/spectrum.h):
// omega (only omega[1] - omega[0] is used, the line spacing dw), and the band
// as the split keeps it: the spectrum's amplitude and phase arrays and the
// runs of entries that are the band's lines (spectral/bands.h). Every entry
// outside the runs counts as an amplitude and a phase of 0.0. Line m becomes
// amp[m] * (cos ph[m], sin ph[m]) at transform bin (m - h) mod nfft; the
// Nyquist bin takes entry nfft and entry 0 is not used. nfft is a power of
// two up to max_nfft.
//
// Output: the real part s[0 ... nfft-1] of the unscaled inverse transform,
// scaled so that dt * sum_j s[j]^2 equals the band's spectral energy
// dw/(2 pi) * sum_m amp[m]^2 over the runs (both Nyquist entries counted). A
// band without lines gives NaN in every entry. The energy counts all nfft
// entries; signal receives its first signal.size() of them (at most nfft:
// the driver keeps a record's npts), and nothing past them is written.
#pragma once

#include <span>

#include "spectral/bands.h"

namespace quendrel {

struct transform_scratch;

// runs: in ascending order of their entries, none overlapping another, all
// within 0 ... nfft. The work is in proportion to the band's lines and the
// transform, not to the length of the spectrum.
void getifft(const double& dt, const double* omega, const double* amplitude, const double* phase,
             std::span<const line_run> runs, const int& nfft, std::span<double> signal);

// One band of a group: its runs and where its signal goes.
struct band_request {
  std::span<const line_run> runs;
  std::span<double> signal;
};

// Most bands getifft_group takes at once.
inline constexpr int max_band_group = 4;

// getifft for up to band_group_size(nfft) bands of one spectrum, each with
// the bits getifft gives it alone. The one step that cannot be hurried, the
// energy of the signal (a sum that must run in order), runs for all bands of
// the group side by side, so that their additions overlap instead of each
// waiting for the one before.
int band_group_size(int nfft);
void getifft_group(const double& dt, const double* omega, const double* amplitude,
                   const double* phase, std::span<const band_request> bands, const int& nfft);

// The same in `scratch` (spectral/fft.h), which must take transforms of nfft
// points; the forms above work in the process's own.
void getifft_group(transform_scratch& scratch, const double& dt, const double* omega,
                   const double* amplitude, const double* phase,
                   std::span<const band_request> bands, const int& nfft);

// getifft for every band of one spectrum, one band after another in two
// sequences of `scratch`'s work side by side (it must take two transforms
// of nfft points), each band with the bits getifft gives it alone. A band's
// energy sum, a chain of additions that must run in order, is made inside
// the next band's transform (see running_sum in spectral/fft.h), where the
// butterflies fill the time each addition waits; one pass then divides the
// band into its signal and clears its sequence for the band after the
// next. For callers that may touch the second sequence at the longest
// transform, where getifft_group keeps to one.
void getifft_pairwise(transform_scratch& scratch, const double& dt, const double* omega,
                      const double* amplitude, const double* phase,
                      std::span<const band_request> bands, const int& nfft);

}  // namespace quendrel
