// SPDX-License-Identifier: Apache-2.0
#include "bands/field_read.h"

#include <array>
#include <string_view>

#include "textio/scan.h"

namespace quendrel::bands {

namespace {

// The characters a table row may hold, as its writer composes them.
constexpr std::array<bool, 256> row_alphabet = [] {
  std::array<bool, 256> a{};
  for (unsigned char c : std::string_view(" 0123456789.+-ENaInfity")) a[c] = true;
  return a;
}();

}  // namespace

bool read_field_general(const char* field, double& value) {
  for (int i = 0; i < table_field_width; ++i) {
    if (!row_alphabet[static_cast<unsigned char>(field[i])]) return false;
  }
  // The field alone, its end the end of the input: the scanner passes the
  // leading blanks, and the value must run to the last byte (a blank inside
  // would end it early, leaving the rest of the "line" behind).
  memory_source bytes(std::string_view(field, table_field_width));
  record_reader reader(bytes);
  const read_result r = reader.read_one();
  if (r.outcome != scan_outcome::number || reader.value_end() != table_field_width) return false;
  value = r.value;
  return true;
}

}  // namespace quendrel::bands
