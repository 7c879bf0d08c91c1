// SPDX-License-Identifier: Apache-2.0
// The band synthesis: one band of the centred spectrum back to a time signal.
//
// Inputs in centred order, entries 0 ... nfft (see spectral/spectrum.h):
// omega (only omega[1] - omega[0] is used, the line spacing dw), and the
// band's amplitudes and phases. Line m becomes amp[m] * (cos ph[m], sin ph[m])
// at transform bin (m - h) mod nfft; the Nyquist bin takes entry nfft and
// entry 0 is not used. nfft is a power of two up to max_nfft.
//
// Output: signal[0 ... nfft-1], the real part of the unscaled inverse
// transform, scaled so that dt * sum_j signal[j]^2 equals the band's spectral
// energy dw/(2 pi) * sum_m amp[m]^2 (both Nyquist entries counted). A band
// without lines gives NaN in every entry. Entries from nfft on are untouched.
#pragma once

namespace quendrel {

void getifft(const double& dt, const double* omega, const double* band_amp, const double* band_ph,
             const int& nfft, double* signal);

}  // namespace quendrel
