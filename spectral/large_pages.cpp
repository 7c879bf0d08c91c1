// SPDX-License-Identifier: Apache-2.0
#include "spectral/large_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quendrel {

void prefer_large_pages(const void* begin, const void* end) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto from = reinterpret_cast<std::uintptr_t>(begin);
  const auto to = reinterpret_cast<std::uintptr_t>(end);
  // Rounding from down and to up to multiples of large_page covers every large page the span
  // touches, so a one-byte span starting on a boundary advises one whole 2 MiB page.
  const std::uintptr_t first = from & ~(large_page - 1);
  const std::uintptr_t last = (to + large_page - 1) & ~(large_page - 1);
  // An empty span that starts on a boundary gives last == first, so madvise is not called.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)end;
#endif
}

}  // namespace quendrel
