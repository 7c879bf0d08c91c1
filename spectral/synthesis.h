// The band synthesis: one band of the centred spectrum back to a time signal.
#pragma once

namespace quendrel {

// Writes entries 0 ... nfft-1 of signal; later entries are left untouched.
void getifft(double& dt, const double* omega, const double* band_amp, const double* band_ph,
             int& nfft, double* signal);

}  // namespace quendrel
