// SPDX-License-Identifier: Apache-2.0
#include "driver/storage.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "spectral/bands.h"
#include "spectral/fft.h"

namespace quendrel {

namespace {

constexpr std::size_t large_page = std::size_t{1} << 21;

// Asks for the whole large pages inside [begin, end) to be backed by large
// pages. A refusal leaves the ordinary pages; there is nothing to report.
void prefer_large_pages(const void* begin, const void* end) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto from = reinterpret_cast<std::uintptr_t>(begin);
  const auto to = reinterpret_cast<std::uintptr_t>(end);
  const std::uintptr_t first = (from + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = to & ~(large_page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)end;
#endif
}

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
  prefer_large_pages(transform_work, transform_work + 2 * n);
}

void prefer_large_pages_for_band_signals() {
  prefer_large_pages(band_signal, band_signal + nbands * npts);
}

}  // namespace quendrel
