// SPDX-License-Identifier: Apache-2.0
#include "driver/storage.h"

#include "spectral/large_pages.h"

namespace quendrel {

namespace {

// Room for the three arrays of lay_out_spectrum at the longest transform.
constexpr int spectrum_span = 3 * spectrum_size;
alignas(large_page) double spectrum_storage[in_large_pages<double>(spectrum_span)];

}  // namespace

double dt;
double samples[capacity + 1];
int npts;

int nfft;
double* omega = nullptr;
double* amplitude = nullptr;
double* phase = nullptr;

band_table band_amplitude;
band_table band_phase;
alignas(large_page) double band_signal[band_signal_size];


void lay_out_spectrum(int n) {
  double* next = spectrum_storage;
  auto take = [&](int count) {
    double* array = next;
    next += count;
    return array;
  };
  omega = take(n + 1);
  amplitude = take(n + 1);
  phase = take(n + 1);
  prefer_large_pages(spectrum_storage, next);
}

void prefer_large_pages_for_band_signals() {
  prefer_large_pages(band_signal, band_signal + nbands * npts);
}

}  // namespace quendrel
