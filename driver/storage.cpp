// SPDX-License-Identifier: Apache-2.0
#include "driver/storage.h"

#include <algorithm>

#include "spectral/large_pages.h"

namespace quendrel {

namespace {

// Room for the six arrays of lay_out_spectrum at the longest transform.
constexpr int spectrum_span = 5 * spectrum_size + max_nfft;
alignas(large_page) double spectrum_storage[spectrum_span];

// The length the arrays were last laid out for; 0 while nothing has been.
int laid_out_for = 0;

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
alignas(large_page) double band_signal[nbands * capacity];

double* work_amplitude = nullptr;
double* work_phase = nullptr;
double* work_signal = nullptr;

void lay_out_spectrum(int n) {
  // The arrays that are written in full come first, the sparse work arrays
  // last.
  double* next = spectrum_storage;
  auto take = [&](int count) {
    double* array = next;
    next += count;
    return array;
  };
  omega = take(n + 1);
  amplitude = take(n + 1);
  phase = take(n + 1);
  work_signal = take(n);
  work_amplitude = take(n + 1);
  work_phase = take(n + 1);
  if (laid_out_for != 0 && laid_out_for != n) std::fill(work_amplitude, next, 0.0);
  laid_out_for = n;
  prefer_large_pages(spectrum_storage, next);
}

void prefer_large_pages_for_band_signals() {
  prefer_large_pages(band_signal, band_signal + nbands * npts);
}

}  // namespace quendrel
