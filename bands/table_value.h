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

namespace table_value_detail {

// format_field's binade line (textio/field.h) with, for each side of the
// decade edge, the two factors read_field's common_value takes to the
// double nearest 0.ddddd x 10^q: ddddd x multiplier / divisor, one of them
// 1 and the other an exact power of ten. A side whose power of ten is not
// exact as a double (|q - 5| > 22) has scale 0, which sends its values to
// the text, as the range test on the scaled value does not pass.
struct alignas(64) value_binade {
  std::uint64_t next_decade_bits;
  double scale[2];
  double multiplier[2];
  double divisor[2];
};

struct value_tables {
  value_binade binades[field_detail::fast_binades];
};

extern const value_tables tables;

}  // namespace table_value_detail

// The steps of table_value up to its last: the double is n x m / d, with
// n the signed five digits ddddd and m, d the factors of 10^(q-5); or, for
// the values that go through the text, n the double itself and m = d = 1
// (a product by 1 and a quotient by 1 are exact, NaNs and subnormals
// included). Split so that a block of values can take its quotients
// several at a time (table_values).
struct value_parts {
  double n, m, d;
};

inline value_parts table_value_parts(double x) {
  using field_detail::fast_binades;
  using field_detail::fast_e2_low;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude_bits = bits & 0x7fff'ffff'ffff'ffff;
  const unsigned b = static_cast<unsigned>(magnitude_bits >> 52) - (1023 + fast_e2_low);
  if (b >= static_cast<unsigned>(fast_binades)) [[unlikely]] {
    // "NaN" reads back as the quiet NaN with its sign bit clear, and the
    // infinities as themselves; an empty band is NaN in every row.
    if (x != x) return {std::bit_cast<double>(field_read_detail::quiet_nan_bits), 1.0, 1.0};
    if (magnitude_bits == 0x7ff0'0000'0000'0000) return {x, 1.0, 1.0};
    return {table_value_general(x), 1.0, 1.0};
  }
  const table_value_detail::value_binade& e = table_value_detail::tables.binades[b];
  const unsigned above = magnitude_bits >= e.next_decade_bits ? 1 : 0;
  const double y_fixed = std::bit_cast<double>(magnitude_bits) * e.scale[above];
  const std::uint64_t z = static_cast<std::uint64_t>(static_cast<std::int64_t>(y_fixed));
  constexpr std::uint64_t y_low = std::uint64_t{10000} << 32;
  constexpr std::uint64_t y_span = std::uint64_t{90000} << 32;
  if (z - y_low >= y_span) [[unlikely]]
    return {table_value_general(x), 1.0, 1.0};
  const std::uint32_t fraction = static_cast<std::uint32_t>(z);
  if (fraction - (0x8000'0000u - 4) <= 8) [[unlikely]]
    return {table_value_general(x), 1.0, 1.0};
  const std::uint32_t digits = static_cast<std::uint32_t>(z >> 32) + (fraction >> 31);
  if (digits == 100000) [[unlikely]]
    return {table_value_general(x), 1.0, 1.0};
  // The sign as a bit rather than a branch: signs are as random as the data.
  // Rounding to nearest is symmetric, so (-n) x m / d is -(n x m / d).
  const double n = std::bit_cast<double>(std::bit_cast<std::uint64_t>(static_cast<double>(digits)) |
                                         (bits & 0x8000'0000'0000'0000));
  return {n, e.multiplier[above], e.divisor[above]};
}

// The same bits for every x. The common values take format_field's own
// steps to the five digits and the exponent q, and then read_field's to the
// double nearest 0.ddddd x 10^q: ddddd x 10^(q-5) with an exact power of ten
// and one rounding. The rest go through the text.
inline double table_value(double x) {
  const value_parts v = table_value_parts(x);
  return v.n * v.m / v.d;
}

// table_value of x[0 ... count-1] into out[0 ... count-1], count at most
// table_block: the quotients of the block are taken several at a time.
inline constexpr int table_block = 64;
void table_values(const double* x, int count, double* out);

namespace table_value_detail {

// The two ways table_values takes: four values at a time with 256-bit
// vectors (only where the processor has AVX2), or one at a time with the
// quotients two at a time.
void values_wide(const double* x, int count, double* out);
void values_narrow(const double* x, int count, double* out);

}  // namespace table_value_detail

}  // namespace quendrel::bands
