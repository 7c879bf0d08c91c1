// SPDX-License-Identifier: Apache-2.0
// The 14-character field of the decomposition table.
//
// Shapes, by value:
//   finite, sign bit clear   "   0.ddddd" + exponent part   "   0.12346E+03"
//   finite, sign bit set     "  -0.ddddd" + exponent part   "  -0.10000E-01"
//   NaN (any sign, payload)  "           NaN"
//   +infinity / -infinity    "      Infinity" / "     -Infinity"
// The value is 0.ddddd x 10^q: five significant digits, d1 != 0, rounded to
// nearest from the exact binary value, a tie going to an even d5; a carry out
// of the digits raises q (9.99996 gives 0.10000E+02). Zeros give "00000" and
// q = 0, keeping the sign (-0.0 gives "  -0.00000E+00").
// Exponent part, always four characters: "E+qq" / "E-qq" for |q| <= 99, and
// "+qqq" / "-qqq" without the letter for |q| >= 100 (finite doubles have
// -323 <= q <= 309, so a field never overflows).
// The decimal mark is always '.': nothing here depends on the locale.
//
// format_field is inline so that a loop over a row compiles into one stretch
// of code; only the values it cannot decide cheaply leave it, through a call.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "textio/fixed.h"

namespace quendrel {

// Writes exactly field_width bytes for x into out, never more; total over all
// doubles. Decides the digits with plain double arithmetic when that is
// provably exact for x and hands everything else to format_field_general.
inline void format_field(double x, char* out);

// The same contract, the digits always from std::to_chars (the shortest
// code, and the slower one). The reference the fast path is checked against.
void format_field_general(double x, char* out);

// format_field for count values side by side: field i of out is x[i], and
// exactly count * field_width bytes are written. Where the processor has the
// 512-bit integer and byte-permute instructions, eight fields at a time take
// the same steps as format_field lane by lane (the same decade edges and
// scales, the same one product, the same integer digit arithmetic), so the bytes are
// the same; the values that format_field would hand on still go to
// format_field_general, one by one.
void format_fields(const double* x, int count, char* out);

namespace field_detail {

// The fields are put together as little-endian words, one byte per character.
static_assert(std::endian::native == std::endian::little,
              "fields are assembled as little-endian words");

// The binary exponents e2 (a in [2^e2, 2^(e2+1))) the fast path takes. In
// each such binade k = floor(log10 a) is g = floor(e2 log10 2) or g + 1,
// and both lie in -40 ... 26.
inline constexpr int fast_e2_low = -132;
inline constexpr int fast_e2_high = 86;
inline constexpr int fast_binades = fast_e2_high - fast_e2_low + 1;

// What the fast path needs for the values of one binade, in one 32-byte line.
struct binade {
  // The bits of a double within an ulp of 10^(g+1): a magnitude at or above
  // it has k = g + 1. Positive doubles order as their bit patterns do.
  std::uint64_t next_decade_bits;
  // The doubles nearest to 10^(4-k) x 2^32 for k = g and k = g + 1.
  double scale[2];
  // The exponent parts of q = k + 1 for k = g and k = g + 1, "E+01" or
  // "E-07" as little-endian words.
  std::uint32_t exponent[2];
};
static_assert(sizeof(binade) == 32);

struct fast_tables {
  binade binades[fast_binades];
  // "00" ... "99", two characters as a little-endian word.
  std::uint16_t digit_pair[100];
};

extern const fast_tables tables;

// Five digits n in [10000, 99999]: d1, then d2 d3 and d4 d5 as character
// pairs. n x 429497 is n / 10^4 in 32.32 fixed point, a little high: the
// whole part is d1, and each multiplication of the fraction by 100 brings the
// next two digits into the whole part. The excess, n x 0.2704 / 2^32, grows
// to under 0.07 by the last pair and never reaches a whole digit (field.cpp
// checks all n at compile time).
struct five_digits {
  std::uint64_t d1;
  std::uint64_t d2_d3;
  std::uint64_t d4_d5;
};

inline five_digits five_digit_characters(std::uint32_t n) {
  const std::uint64_t t1 = std::uint64_t{n} * 429497;
  const std::uint64_t t2 = (t1 & 0xffff'ffff) * 100;
  const std::uint64_t t3 = (t2 & 0xffff'ffff) * 100;
  return {'0' + (t1 >> 32), tables.digit_pair[t2 >> 32], tables.digit_pair[t3 >> 32]};
}

}  // namespace field_detail

inline void format_field(double x, char* out) {
  using namespace field_detail;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude_bits = bits & 0x7fff'ffff'ffff'ffff;

  // The binade of |x| from its exponent bits. Zeros and subnormals (biased
  // exponent 0), infinities and NaNs (2047) all lie outside the fast range,
  // so this one test sends every special value away.
  const unsigned b = static_cast<unsigned>(magnitude_bits >> 52) - (1023 + fast_e2_low);
  if (b >= static_cast<unsigned>(fast_binades)) [[unlikely]]
    return format_field_general(x, out);
  const binade& e = tables.binades[b];

  // k, and with it the scale, by indexing rather than by a branch: which
  // side of the decade edge a value lies on is as random as the data.
  const unsigned above = magnitude_bits >= e.next_decade_bits ? 1 : 0;
  const double scale = e.scale[above];
  const std::uint32_t exponent = e.exponent[above];

  // y = |x| x 10^(4-k), an integer in [10^4, 10^5) plus a fraction, held as
  // the fixed-point number floor(y x 2^32): the integer part in the high
  // word, the fraction in the low one.
  const double y_fixed = std::bit_cast<double>(magnitude_bits) * scale;
  const std::uint64_t z = static_cast<std::uint64_t>(static_cast<std::int64_t>(y_fixed));

  // Edge of the decade: near 10^k the double nearest to 10^k may put k one
  // off, leaving y just outside [10^4, 10^5); that goes to the general path.
  // A y inside but within its error of an edge gives the field the exact
  // value would, as the rounding is continuous there (99999.7 and 10000.1
  // both give 0.10000).
  constexpr std::uint64_t y_low = std::uint64_t{10000} << 32;
  constexpr std::uint64_t y_span = std::uint64_t{90000} << 32;
  if (z - y_low >= y_span) [[unlikely]]
    return format_field_general(x, out);

  // y carries an error under 2^-35; a fraction within 4 x 2^-32 of one half
  // is too close to a tie, as the exact value may lie on its other side.
  // That covers every exact tie, so no tie is left to break here.
  const std::uint32_t fraction = static_cast<std::uint32_t>(z);
  if (fraction - (0x8000'0000u - 4) <= 8) [[unlikely]]
    return format_field_general(x, out);

  // Round to nearest. A carry out of the digits (99999.5 and above, which
  // raises q) is too rare to be worth a path of its own.
  const std::uint32_t digits = static_cast<std::uint32_t>(z >> 32) + (fraction >> 31);
  if (digits == 100000) [[unlikely]]
    return format_field_general(x, out);

  // "   0." or "  -0.": the sign bit turns the third blank into '-', so
  // -0.0 keeps its mark and no branch depends on the sign.
  const std::uint64_t sign_fill = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
  const std::uint64_t prefix = 0x2e'3020'2020 + (sign_fill & (std::uint64_t{'-' - ' '} << 16));
  const five_digits d = five_digit_characters(digits);
  // Two overlapping stores: bytes 0..7 are the prefix and d1 d2 d3, bytes
  // 6..13 are d2 ... d5 and the exponent part.
  const std::uint64_t head = prefix | (d.d1 << 40) | (d.d2_d3 << 48);
  const std::uint64_t tail = d.d2_d3 | (d.d4_d5 << 16) | (std::uint64_t{exponent} << 32);
  std::memcpy(out, &head, 8);
  std::memcpy(out + 6, &tail, 8);
}

}  // namespace quendrel
