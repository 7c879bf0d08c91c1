// SPDX-License-Identifier: Apache-2.0
// A summary row as the workers write it into their job's rows file:
//   INDEX<TAB>folder<TAB>status<TAB>rows<TAB>seconds<TAB>locator<TAB>reason<LF>
// every text field escaped as textio/tsv.h says, the seconds with three
// decimals. Made in a buffer the caller provides, without taking memory or
// any lock, so that a signal handler writes its rows with the very code the
// worker's normal path uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quendrel::batch {

struct row_fields {
  std::size_t index = 0;
  std::string_view folder;
  std::string_view status;
  std::int64_t rows = 0;
  std::int64_t micros = 0;
  std::string_view locator;
  std::string_view reason;
};

// Room enough for the row of these fields. Safe inside a signal handler.
std::size_t row_room(const row_fields& f);

// Writes the row into `out`, which holds at least row_room(f) bytes, and
// returns its length. Safe inside a signal handler.
std::size_t format_row(char* out, const row_fields& f);

}  // namespace quendrel::batch
