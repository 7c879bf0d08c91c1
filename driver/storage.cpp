// SPDX-License-Identifier: Apache-2.0
#include "driver/storage.h"

#include "spectral/large_pages.h"

namespace quendrel {

namespace {

// The samples, then room for the three arrays of lay_out_spectrum at the
// longest transform, in whole large pages.
constexpr std::size_t spectrum_span = 3 * spectrum_size;
constexpr std::size_t record_span = capacity + 1 + spectrum_span;
struct record_storage {
  double samples[capacity + 1];
  double spectrum[spectrum_span];
  double rest_of_the_large_page[in_large_pages<double>(record_span) - record_span];
};
static_assert(sizeof(record_storage) % large_page == 0);
alignas(large_page) record_storage record;

}  // namespace

double dt;
double (&samples)[capacity + 1] = record.samples;
int npts;

int nfft;
double* omega = nullptr;
double* amplitude = nullptr;
double* phase = nullptr;

band_table band_amplitude;
band_table band_phase;
alignas(large_page) double band_signal[band_signal_size];


void prefer_large_pages_for_record() { prefer_large_pages(&record, record.samples + capacity + 1); }

void lay_out_spectrum(int n) {
  double* next = record.spectrum;
  auto take = [&](int count) {
    double* array = next;
    next += count;
    return array;
  };
  omega = take(n + 1);
  amplitude = take(n + 1);
  phase = take(n + 1);
  prefer_large_pages(&record, next);
}

void prefer_large_pages_for_band_signals() {
  prefer_large_pages(band_signal, band_signal + nbands * npts);
}

}  // namespace quendrel
