// SPDX-License-Identifier: Apache-2.0
// A hint for the large working arrays: back this span with large pages where
// the platform offers them. The first touch of a fresh 4 KiB page costs about
// as much as the arithmetic done on it; a 2 MiB page costs a small part of
// its 512 small ones. Nothing but the speed changes either way.
#pragma once

#include <cstddef>

namespace quendrel {

inline constexpr std::size_t large_page = std::size_t{1} << 21;

// Entries of T that fill whole large pages and hold at least `count`: the
// size of an array whose every large page may be advised.
template <class T>
constexpr std::size_t in_large_pages(std::size_t count) {
  constexpr std::size_t per_page = large_page / sizeof(T);
  return (count + per_page - 1) / per_page * per_page;
}

// Asks for the large pages that [begin, end) touches to be backed by large
// pages, the last one included even when the span ends inside it: one large
// page costs less to fault in than a few hundred small ones. So begin must
// lie on a large-page boundary and the storage must go on to the end of the
// large page that holds end (arrays sized by in_large_pages and aligned to
// large_page). Memory the span does not use may then be committed up to the
// end of its last large page. A refusal leaves the ordinary pages; there is
// nothing to report.
void prefer_large_pages(const void* begin, const void* end);

}  // namespace quendrel
