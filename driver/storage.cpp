#include "driver/storage.h"

#include "spectral/bands.h"

namespace quendrel {

double dt;
double samples[capacity + 1];
int npts;

int nfft;
double omega[spectrum_size];
double amplitude[spectrum_size];
double phase[spectrum_size];

band_table band_amplitude;
band_table band_phase;
double band_signal[nbands][capacity];

double work_amplitude[spectrum_size];
double work_phase[spectrum_size];
double work_signal[max_nfft];

}  // namespace quendrel
