// SPDX-License-Identifier: Apache-2.0
// The double a value becomes in the table: the value of the 14-character
// field quendrel writes for it (textio/field.h), read back exactly as
// quendrel-bands reads the table (bands/field_read.h), without the text in
// between. So a summary made from values in memory, each taken through
// table_value, is the summary quendrel-bands makes from the table.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "bands/field_read.h"
#include "textio/field.h"

namespace quendrel::bands {

// read_field(format_field(x)), through the text.
double table_value_general(double x);

// The same bits for every x. The common values take format_field's own
// steps to the five digits and the exponent q, and then read_field's to the
// double nearest 0.ddddd x 10^q: ddddd x 10^(q-5) with an exact power of ten
// and one rounding. The rest go through the text.
inline double table_value(double x) {
  using namespace field_detail;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude_bits = bits & 0x7fff'ffff'ffff'ffff;
  const unsigned b = static_cast<unsigned>(magnitude_bits >> 52) - (1023 + fast_e2_low);
  if (b >= static_cast<unsigned>(fast_binades)) [[unlikely]] {
    // "NaN" reads back as the quiet NaN with its sign bit clear, and the
    // infinities as themselves; an empty band is NaN in every row.
    if (x != x) return std::bit_cast<double>(field_read_detail::quiet_nan_bits);
    if (magnitude_bits == 0x7ff0'0000'0000'0000) return x;
    return table_value_general(x);
  }
  const binade& e = tables.binades[b];
  const unsigned above = magnitude_bits >= e.next_decade_bits ? 1 : 0;
  const double y_fixed = std::bit_cast<double>(magnitude_bits) * e.scale[above];
  const std::uint64_t z = static_cast<std::uint64_t>(static_cast<std::int64_t>(y_fixed));
  constexpr std::uint64_t y_low = std::uint64_t{10000} << 32;
  constexpr std::uint64_t y_span = std::uint64_t{90000} << 32;
  if (z - y_low >= y_span) [[unlikely]] return table_value_general(x);
  const std::uint32_t fraction = static_cast<std::uint32_t>(z);
  if (fraction - (0x8000'0000u - 4) <= 8) [[unlikely]] return table_value_general(x);
  const std::uint32_t digits = static_cast<std::uint32_t>(z >> 32) + (fraction >> 31);
  if (digits == 100000) [[unlikely]] return table_value_general(x);
  // The exponent part as the field writes it, "E+qq" or "E-qq".
  const std::uint32_t exponent = e.exponent[above];
  const int q_digits = static_cast<int>((exponent >> 16 & 0xff) - '0') * 10 + static_cast<int>((exponent >> 24 & 0xff) - '0');
  const int p = ((exponent >> 8 & 0xff) == '-' ? -q_digits : q_digits) - 5;
  if (p < -field_read_detail::max_exact_power || p > field_read_detail::max_exact_power) [[unlikely]] {
    return table_value_general(x);
  }
  const common_field c{digits, static_cast<std::uint32_t>(p + field_read_detail::max_exact_power), (bits >> 63) != 0};
  return common_value(c);
}

}  // namespace quendrel::bands
