// The forward spectrum: the record as an energy-normalised centred spectrum.
#pragma once

namespace quendrel {

// Chooses nfft (the smallest power of two not below count + 1, at least
// 16384), transforms the zero-padded record and fills entries 0 ... nfft of
// omega, amplitude and phase in centred order: entry nfft/2 is the zero
// frequency, entries 0 and nfft both carry the Nyquist line. count comes back
// one larger than it went in.
void getfft(const double* samples, double& dt, int& count, double* omega, double* amplitude,
            double* phase, int& nfft);

}  // namespace quendrel
