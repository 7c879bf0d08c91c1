// SPDX-License-Identifier: Apache-2.0
// A hint for the large working arrays: back this span with large pages where
// the platform offers them. Faulting a few MiB in 4 KiB pages costs more than
// the arithmetic done on them; nothing but the speed changes either way.
#pragma once

#include <cstddef>

namespace quendrel {

inline constexpr std::size_t large_page = std::size_t{1} << 21;

// Asks for the whole large pages inside [begin, end) to be backed by large
// pages. A refusal leaves the ordinary pages; there is nothing to report.
void prefer_large_pages(const void* begin, const void* end);

}  // namespace quendrel
