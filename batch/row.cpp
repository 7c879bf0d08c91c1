// SPDX-License-Identifier: Apache-2.0
#include "batch/row.h"

#include <cstring>

namespace quendrel::batch {

namespace {

// Writes forward into a caller-provided buffer without checking bounds; row_room is what makes the
// buffer large enough.
struct row_out {
  char* at;

  void text(std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    at += s.size();
  }
  void escaped(std::string_view s) {
    for (char c : s) {
      // A backslash, tab, newline or carriage return becomes two bytes (a tab becomes a backslash
      // and "t"), so no field can split the row or the line.
      char e = c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\0';
      if (e != '\0') {
        *at++ = '\\';
        *at++ = e;
      } else {
        *at++ = c;
      }
    }
  }
  // Digits are built least significant first and then copied out reversed. min_digits pads with
  // leading zeros: 5 with 3 gives "005".
  void number(std::uint64_t n, int min_digits = 1) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0 || k < min_digits);
    while (k > 0) *at++ = digits[--k];
  }
};

std::uint64_t not_below_zero(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

}  // namespace

std::size_t row_room(const row_fields& f) {
  // Each escaped byte takes two; each number at most 20 digits.
  return 2 * (f.folder.size() + f.locator.size() + f.reason.size()) + f.status.size() + 4 * 24 + 8;
}

std::size_t format_row(char* out, const row_fields& f) {
  row_out o{out};
  o.number(f.index);
  o.text("\t");
  o.escaped(f.folder);
  o.text("\t");
  o.escaped(f.status);
  o.text("\t");
  o.number(not_below_zero(f.rows));
  o.text("\t");
  const std::uint64_t micros = not_below_zero(f.micros);
  // 1234567 us prints as "1.234": the milliseconds are truncated, not rounded.
  o.number(micros / 1000000);
  o.text(".");
  o.number(micros % 1000000 / 1000, 3);
  o.text("\t");
  o.escaped(f.locator);
  o.text("\t");
  o.escaped(f.reason);
  o.text("\n");
  return static_cast<std::size_t>(o.at - out);
}

}  // namespace quendrel::batch
