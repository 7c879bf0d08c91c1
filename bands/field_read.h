// SPDX-License-Identifier: Apache-2.0
// Reading one 14-character field of the decomposition table back into the
// double it denotes.
//
// A field is right-aligned in its 14 bytes: blanks, then one number text as
// the table writes them ("   0.12346E+03", "  -0.10000-100", "           NaN",
// "      Infinity", "     -Infinity"). The text is converted exactly: the
// decimal value it denotes rounded to the nearest double, ties to even, as
// the record reader converts its values; NaN is the quiet NaN with its sign
// bit clear.
//
// read_field is inline so that a loop over a row compiles into one stretch
// of code; only the shapes it does not decide itself leave it, through a call.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "textio/fixed.h"

namespace quendrel::bands {

inline constexpr int table_field_width = field_width;

// Reads field[0 ... 13]. Returns false, leaving value alone, when the bytes
// are not blanks followed by one number text that ends at the last byte,
// written with the characters a table row may hold (blank, digits, ".", "+",
// "-", "E" and the letters of NaN and Infinity).
inline bool read_field(const char* field, double& value);

// The same contract, every field through the record scanner and its exact
// conversion. The reference read_field is checked against.
bool read_field_general(const char* field, double& value);

namespace field_read_detail {

// 10^0 ... 10^22: every one is exact as a double.
inline constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int max_exact_power = 22;

// The NaN the conversion gives for the word: quiet, sign bit clear.
inline constexpr std::uint64_t quiet_nan_bits = 0x7FF8'0000'0000'0000;

inline unsigned digit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); }

// The words as the writer puts them, whole: an empty band is NaN in every
// row, so this shape is as common as the numbers in some tables.
inline bool read_word(const char* f, double& value) {
  if (std::memcmp(f, "           NaN", 14) == 0) {
    value = std::bit_cast<double>(quiet_nan_bits);
    return true;
  }
  if (std::memcmp(f, "      Infinity", 14) == 0) {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (std::memcmp(f, "     -Infinity", 14) == 0) {
    value = -std::numeric_limits<double>::infinity();
    return true;
  }
  return read_field_general(f, value);
}

}  // namespace field_read_detail

// The common shape decided without a branch: "  ?0.ddddd" + "E?qq" whose
// power of ten, 10^(q-5), is exact as a double (|q - 5| <= 22). On success
// the field is (-1)^negative x ddddd x 10^(q-5): n = ddddd and scale its
// factors below (index q - 5 + 22). Returns false for any other field.
struct common_field {
  std::uint32_t n;
  std::uint32_t scale;
  bool negative;
};

inline bool decode_common(const char* f, common_field& out) {
  using namespace field_read_detail;
  // Two overlapping words: bytes 0 ... 7 and 6 ... 13 of the field.
  std::uint64_t head, tail;
  std::memcpy(&head, f, 8);
  std::memcpy(&tail, f + 6, 8);

  // Bytes 0, 1, 3, 4 are "  " and "0.", byte 2 a blank or "-", byte 10 "E",
  // byte 11 "+" or "-".
  const unsigned sign_byte = static_cast<unsigned>(head >> 16) & 0xff;
  const unsigned exponent_sign = static_cast<unsigned>(tail >> 40) & 0xff;
  const bool shape = (head & 0x0000'00ff'ff00'ffff) == 0x0000'002e'3000'2020 &&
                     (sign_byte == ' ' || sign_byte == '-') && ((tail >> 32) & 0xff) == 'E' &&
                     (exponent_sign == '+' || exponent_sign == '-');

  // The seven digits d1 ... d5, q1 q2 into bytes 0 ... 6 of one word, less
  // '0' each; byte 7 is a '0' as well. A byte below '0' borrows and sets
  // its top bit; one above '9' sets it when 0x76 is added. Either way the
  // field is not of this shape, and the borrow or carry it spreads no longer
  // matters.
  const std::uint64_t characters = (head >> 40) | (((tail >> 16) & 0xffff) << 24) |
                                   ((tail >> 48) << 40) | (std::uint64_t{'0'} << 56);
  const std::uint64_t d = characters - 0x3030'3030'3030'3030;
  const bool digits = ((d | (d + 0x7676'7676'7676'7676)) & 0x8080'8080'8080'8080) == 0;

  auto byte = [d](int i) { return static_cast<unsigned>(d >> (8 * i)) & 0xff; };
  const int q = static_cast<int>(byte(5) * 10 + byte(6));
  const int p = (exponent_sign == '-' ? -q : q) - 5;
  out.n = byte(0) * 10000 + byte(1) * 1000 + byte(2) * 100 + byte(3) * 10 + byte(4);
  out.scale = static_cast<std::uint32_t>(p + max_exact_power);
  out.negative = sign_byte == '-';
  return shape & digits & (p >= -max_exact_power) & (p <= max_exact_power);
}

// 0.ddddd x 10^q is the integer ddddd times 10^(q - 5), and both factors are
// exact doubles here. For q - 5 >= 0 the product ddddd x 10^(q-5) is rounded
// once and the division by 1 is exact; for q - 5 < 0 the product by 1 is
// exact and the division by 10^(5-q) rounds once. Either way the one
// rounding is the correct rounding of the exact value, and no branch is
// needed to choose.
struct scale_table {
  double multiplier[2 * field_read_detail::max_exact_power + 1];
  double divisor[2 * field_read_detail::max_exact_power + 1];
};

inline constexpr scale_table common_scales = [] {
  scale_table t{};
  for (int i = 0; i <= 2 * field_read_detail::max_exact_power; ++i) {
    const int p = i - field_read_detail::max_exact_power;
    t.multiplier[i] = p >= 0 ? field_read_detail::exact_powers[p] : 1.0;
    t.divisor[i] = p < 0 ? field_read_detail::exact_powers[-p] : 1.0;
  }
  return t;
}();

inline double common_value(const common_field& c) {
  const double magnitude =
      static_cast<double>(c.n) * common_scales.multiplier[c.scale] / common_scales.divisor[c.scale];
  // The sign as a bit rather than a branch: signs are as random as the data.
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) |
                               (static_cast<std::uint64_t>(c.negative) << 63));
}

inline bool read_field(const char* f, double& value) {
  common_field c;
  if (!decode_common(f, c)) [[unlikely]]
    return field_read_detail::read_word(f, value);
  value = common_value(c);
  return true;
}

}  // namespace quendrel::bands
