#include "spectral/bands.h"

#include <algorithm>
#include <cmath>

namespace quendrel {

void fft_decom(const double* amplitude, const double* phase, const double* omega, const int& nfft,
               double (*band_amplitude)[spectrum_size], double (*band_phase)[spectrum_size]) {
  for (int b = 0; b < nbands; ++b) {
    std::fill_n(band_amplitude[b], nfft + 1, 0.0);
    std::fill_n(band_phase[b], nfft + 1, 0.0);
  }
  for (int b = 0; b < nbands; ++b) {
    const band_edges edge = band_edge[b];
    for (int m = 0; m <= nfft; ++m) {
      // Both comparisons fail for a NaN.
      const double w = std::fabs(omega[m]);
      if (edge.hi >= w && w >= edge.lo) {
        band_amplitude[b][m] = amplitude[m];
        band_phase[b][m] = phase[m];
      }
    }
  }
}

}  // namespace quendrel
