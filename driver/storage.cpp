#include "driver/storage.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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
double band_signal[nbands * capacity];

double work_amplitude[spectrum_size];
double work_phase[spectrum_size];
double work_signal[max_nfft];

void prefer_large_pages_for_band_signals() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(band_signal);
  const auto end = reinterpret_cast<std::uintptr_t>(band_signal + nbands * npts);
  const std::uintptr_t first = (begin + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = end & ~(large_page - 1);
  // A refusal leaves the ordinary pages; there is nothing to report.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace quendrel
