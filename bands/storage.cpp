// SPDX-License-Identifier: Apache-2.0
#include "bands/storage.h"

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quendrel::bands::storage {

namespace {

constexpr std::size_t large_page = std::size_t{1} << 21;

// The whole large pages inside [begin, end). A refusal leaves the ordinary
// pages; there is nothing to report.
void advise(const void* begin, const void* end) {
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

bool advised = false;

}  // namespace

alignas(large_page) arrays work;

void prefer_large_pages() {
  if (advised) return;
  advised = true;
  advise(&work, &work + 1);
}

}  // namespace quendrel::bands::storage
