// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

// Formats a byte as 0x and two upper-case hex digits, for the messages below.
std::string hex_byte(unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%02X", c);
  return buffer;
}

}  // namespace

// Picks the most specific reason a file was not recognised from its first 4096 bytes, testing in
// order UTF-16 with a mark, UTF-16 without one, other binary bytes and rows of numbers; the first
// test that matches gives the message, and the general one is the fallback.
std::string unrecognised_reason(const source_file& file) {
  const std::string_view bytes(file.bytes());
  const std::string_view head = bytes.substr(0, 4096);
  const std::string general =
      "not a format this program reads (see --help; --format NAME forces one)";
  // UTF-16: a byte-order mark, or every other byte NUL in ASCII text.
  if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF") {
    return "UTF-16 text (byte-order mark " + hex_byte(static_cast<unsigned char>(head[0])) + " " +
           hex_byte(static_cast<unsigned char>(head[1])) +
           "): this program reads ASCII or UTF-8 text; convert it first (iconv -f UTF-16 -t UTF-8)";
  }
  // NULs at even and odd offsets are counted apart: ASCII held as UTF-16 has its NULs on one side
  // only.
  std::size_t even_nul = 0;
  std::size_t odd_nul = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\0') ++(i % 2 == 0 ? even_nul : odd_nul);
  }
  const std::size_t half = head.size() / 2;
  // Needs at least 8 byte pairs, 90% of one side NUL and no NUL on the other; e.g. 100 bytes give
  // half 50, so 45 NULs at odd offsets and none at even match.
  if (half >= 8 && (even_nul * 10 >= half * 9 || odd_nul * 10 >= half * 9) &&
      (even_nul == 0 || odd_nul == 0)) {
    return "UTF-16 text without a byte-order mark (every other byte is NUL): this program reads "
           "ASCII or "
           "UTF-8 text; convert it first (iconv -f UTF-16LE -t UTF-8)";
  }
  // A binary file: NUL or other control bytes that text does not hold.
  for (std::size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    // Tab, line breaks, form feed and 0x1A pass as text; any other byte below 0x20 marks the file
    // binary, while bytes of 0x80 and above do not.
    if (c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A)) {
      return "a binary file, not text (byte " + std::to_string(i + 1) + " is " + hex_byte(c) +
             "); " + general;
    }
  }
  // Rows of numbers, but not one or two to a row.
  std::size_t rows = 0;
  std::size_t width = 0;
  bool numbers = true;
  // Reads at most 50 non-blank lines and stops after the first line holding a word that is not a
  // number; width comes from the first non-blank line only.
  for (std::size_t n = 1; n <= file.line_count() && rows < 50 && numbers; ++n) {
    const auto w = words(file.line(n));
    if (w.empty()) continue;
    for (const auto t : w) {
      double v = 0.0;
      if (!read_number(t, v)) numbers = false;
    }
    if (rows == 0) width = w.size();
    ++rows;
  }
  if (numbers && rows > 0 && width > 2) {
    return "rows of " + std::to_string(width) +
           " numbers and no header: --format column --dt TEXT reads them in row order as one "
           "series";
  }
  return general;
}

}  // namespace quendrel::import
