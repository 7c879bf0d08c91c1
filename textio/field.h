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

namespace quendrel {

inline constexpr int field_width = 14;

// Writes exactly field_width bytes for x into out, never more; total over all
// doubles. Decides the digits with plain double arithmetic when that is
// provably exact for x and hands everything else to format_field_general.
inline void format_field(double x, char* out);

// The same contract, the digits always from std::to_chars (shortest code,
// about 60 ns a value). The reference the fast path is checked against.
void format_field_general(double x, char* out);

namespace field_detail {

// The fields are put together as little-endian words, one byte per character.
static_assert(std::endian::native == std::endian::little, "fields are assembled as little-endian words");

// The decimal exponents k = floor(log10 a) the fast path takes.
inline constexpr int fast_k_low = -40;
inline constexpr int fast_k_high = 26;
inline constexpr int fast_k_count = fast_k_high - fast_k_low + 1;

inline constexpr int q_low = -323;
inline constexpr int q_high = 309;

struct fast_tables {
  // The doubles nearest to 10^(fast_k_low) ... 10^(fast_k_high + 1).
  double decade_edge[fast_k_count + 1];
  // 10^(4-k) x 2^32 as two factors for each k, applied one after the other
  // (field.cpp tells why the product carries at most two rounding errors).
  double first[fast_k_count];
  double second[fast_k_count];
  // The four characters of the exponent part of every q, q_low ... q_high,
  // "E+01" or "-100" as a little-endian word.
  std::uint32_t exponent_part[q_high - q_low + 1];
};

extern const fast_tables tables;

// The five digits 10000 ... 99999 as five characters in the low bytes.
inline std::uint64_t five_digit_characters(std::uint32_t digits) {
  const std::uint32_t d1 = digits / 10000;
  const std::uint32_t low = digits - d1 * 10000;
  // Two 16-bit lanes, low / 100 first, then each lane split into its tens
  // and ones: x / 100 as (x x 5243) >> 19 for x < 43699, and x / 10 as
  // (x x 103) >> 10 for x < 179.
  const std::uint32_t hundreds = (low * 5243) >> 19;
  const std::uint32_t pairs = hundreds | ((low - hundreds * 100) << 16);
  const std::uint32_t tens = ((pairs * 103) >> 10) & 0x000f'000f;
  const std::uint32_t four = tens | ((pairs - tens * 10) << 8);
  return (d1 | (std::uint64_t{four} << 8)) + 0x30'3030'3030;
}

}  // namespace field_detail

inline void format_field(double x, char* out) {
  using namespace field_detail;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude_bits = bits & 0x7fff'ffff'ffff'ffff;
  const double a = std::bit_cast<double>(magnitude_bits);

  // First guess of k from the binary exponent e2: floor(e2 log10 2) as
  // (e2 x 78913) >> 18, exact for |e2| <= 1650; k is this or one more.
  // Zeros, subnormals (e2 = -1023), infinities and NaNs (e2 = 1024) all fall
  // outside the range, so this one test sends every special value away.
  const int e2 = static_cast<int>(magnitude_bits >> 52) - 1023;
  const int guess = (e2 * 78913) >> 18;
  if (static_cast<unsigned>(guess - (fast_k_low - 1)) > static_cast<unsigned>(fast_k_count)) [[unlikely]] {
    return format_field_general(x, out);
  }
  const int k = guess + (a >= tables.decade_edge[guess + 1 - fast_k_low] ? 1 : 0);
  if (static_cast<unsigned>(k - fast_k_low) >= static_cast<unsigned>(fast_k_count)) [[unlikely]] {
    return format_field_general(x, out);
  }

  // y = a x 10^(4-k), an integer in [10^4, 10^5) plus a fraction, held as
  // the fixed-point number floor(y x 2^32): the integer part in the high
  // word, the fraction in the low one. Scaling by 2^32 adds no error.
  const int i = k - fast_k_low;
  const double y_fixed = a * tables.first[i] * tables.second[i];
  const std::uint64_t z = static_cast<std::uint64_t>(static_cast<std::int64_t>(y_fixed));

  // Edge of the decade: near 10^k the guess of k may be one off, leaving y
  // just outside [10^4, 10^5); that goes to the general path. A y inside but
  // within its error of an edge gives the field the exact value would, as
  // the rounding is continuous there (99999.7 and 10000.1 both give 0.10000).
  constexpr std::uint64_t y_low = std::uint64_t{10000} << 32;
  constexpr std::uint64_t y_span = std::uint64_t{90000} << 32;
  if (z - y_low >= y_span) [[unlikely]] return format_field_general(x, out);

  // y carries an error under 2^-35; a fraction within 4 x 2^-32 of one half
  // is too close to a tie, as the exact value may lie on its other side.
  // That covers every exact tie, so no tie is left to break here.
  const std::uint32_t fraction = static_cast<std::uint32_t>(z);
  if (fraction - (0x8000'0000u - 4) <= 8) [[unlikely]] return format_field_general(x, out);

  // Round to nearest.
  std::uint32_t digits = static_cast<std::uint32_t>(z >> 32) + (fraction >> 31);
  int q = k + 1;
  // Carry: 99999.5 and above round out of the digits and raise q.
  if (digits == 100000) [[unlikely]] {
    digits = 10000;
    ++q;
  }

  // "   0." or "  -0.": the sign bit turns the third blank into '-', so
  // -0.0 keeps its mark and no branch depends on the sign.
  const std::uint64_t prefix = 0x2e'3020'2020 + ((bits >> 63) * (std::uint64_t{'-' - ' '} << 16));
  const std::uint64_t d = five_digit_characters(digits);
  // Two overlapping stores: bytes 0..7 are the prefix and d1 d2 d3, bytes
  // 6..13 are d2 ... d5 and the exponent part.
  const std::uint64_t head = prefix | (d << 40);
  const std::uint64_t tail = (d >> 8) | (std::uint64_t{tables.exponent_part[q - q_low]} << 32);
  std::memcpy(out, &head, 8);
  std::memcpy(out + 6, &tail, 8);
}

}  // namespace quendrel
