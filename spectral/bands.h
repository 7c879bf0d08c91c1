// The band split: 32 quarter-octave bands of |omega|, band 1 the highest.
#pragma once

#include "driver/storage.h"

namespace quendrel {

// Copies every centred line whose |omega| lies within a band's edges (both
// included) into that band's row of band_amplitude and band_phase.
void fft_decom(const double* amplitude, const double* phase, const double* omega, int& nfft,
               double (*band_amplitude)[spectrum_size], double (*band_phase)[spectrum_size]);

}  // namespace quendrel
