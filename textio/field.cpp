// SPDX-License-Identifier: Apache-2.0
#include "textio/field.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quendrel {

namespace {

constexpr std::uint64_t sign_mask = 0x8000'0000'0000'0000;
constexpr std::uint64_t exponent_mask = 0x7ff0'0000'0000'0000;
constexpr std::uint64_t fraction_mask = 0x000f'ffff'ffff'ffff;

// "00" "01" ... "99": two digits at a time for the mantissa and the exponent.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The five digits d1 ... d5 as one number in [10000, 99999], and q.
struct decimal {
  std::uint32_t digits;
  int q;
};

// Writes everything after "   0." / "  -0.": the digits and the exponent part.
void put_digits_and_exponent(decimal d, char* out) {
  out[5] = static_cast<char>('0' + d.digits / 10000);
  const std::uint32_t low = d.digits % 10000;
  std::memcpy(out + 6, digit_pairs + 2 * (low / 100), 2);
  std::memcpy(out + 8, digit_pairs + 2 * (low % 100), 2);
  const char q_sign = d.q < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(d.q < 0 ? -d.q : d.q);
  if (magnitude <= 99) {
    out[10] = 'E';
    out[11] = q_sign;
  } else {
    // Three exponent digits leave no room for the letter.
    out[10] = q_sign;
    out[11] = static_cast<char>('0' + magnitude / 100);
  }
  std::memcpy(out + 12, digit_pairs + 2 * (magnitude % 100), 2);
}

// Rounding by std::to_chars: "d.dddde+XX" is d1.d2d3d4d5 x 10^X, correctly
// rounded from the exact value with ties to even, and q = X + 1.
// Requires a finite a > 0.
decimal general_digits(double a) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, 4);
  std::uint32_t digits = static_cast<std::uint32_t>(text[0] - '0');
  for (int i = 2; i <= 5; ++i) digits = digits * 10 + static_cast<std::uint32_t>(text[i] - '0');
  int x = 0;
  for (const char* p = text + 8; p < result.ptr; ++p) x = x * 10 + (*p - '0');
  if (text[7] == '-') x = -x;
  return {digits, x + 1};
}

// 10^0 ... 10^22: every one is exact in a double (5^22 < 2^53).
constexpr double exact_powers_of_ten[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
constexpr int largest_exact_power = 22;

constexpr std::uint32_t characters_of(const char (&text)[5]) {
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(text[i]);
  return word;
}

// The double nearest to 10^p for -22 <= p <= 44: exact up to 10^22, then
// the one rounding of an exact product or of an exact quotient.
constexpr double nearest_power_of_ten(int p) {
  if (p < 0) return 1.0 / exact_powers_of_ten[-p];
  if (p <= largest_exact_power) return exact_powers_of_ten[p];
  return exact_powers_of_ten[largest_exact_power] * exact_powers_of_ten[p - largest_exact_power];
}

// A double within an ulp of 10^p for -44 <= p <= 44. The decade edges need
// not be exact: a k off by one near an edge is caught by the range test on
// the scaled value.
constexpr double near_power_of_ten(int p) {
  return p < -largest_exact_power ? 1.0 / nearest_power_of_ten(-p) : nearest_power_of_ten(p);
}

constexpr int floor_log10_pow2(int e2) { return (e2 * 78913) >> 18; }  // exact for |e2| <= 1650

// "E+qq" / "E-qq": the fast path's q = k + 1 stays within -39 ... 28.
constexpr std::uint32_t exponent_part_of(int q) {
  const int m = q < 0 ? -q : q;
  const char text[5] = {'E', q < 0 ? '-' : '+', static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10)};
  return characters_of(text);
}

// The scale for k is the double nearest to 10^(4-k), times 2^32. So
// y = |x| x scale carries at most two errors of 2^-53 relative, the rounded
// factor and the rounded product; |x| >= 2^-132 keeps the product far from
// the subnormals, and the power of two changes no rounding. With y < 2^17
// that is an error under 2^-35 in units of y, which the tie margin of
// format_field allows for.
constexpr field_detail::fast_tables make_tables() {
  using namespace field_detail;
  fast_tables t{};
  for (int e2 = fast_e2_low; e2 <= fast_e2_high; ++e2) {
    const int g = floor_log10_pow2(e2);
    binade& b = t.binades[e2 - fast_e2_low];
    b.next_decade_bits = std::bit_cast<std::uint64_t>(near_power_of_ten(g + 1));
    b.scale[0] = nearest_power_of_ten(4 - g) * 0x1p32;
    b.scale[1] = nearest_power_of_ten(3 - g) * 0x1p32;
    b.exponent[0] = exponent_part_of(g + 1);
    b.exponent[1] = exponent_part_of(g + 2);
  }
  for (int p = 0; p < 100; ++p) {
    t.digit_pair[p] = static_cast<std::uint16_t>(('0' + p / 10) | (('0' + p % 10) << 8));
  }
  return t;
}

// Every k the binades can give lies where the scales above are exact or
// rounded once.
static_assert(floor_log10_pow2(field_detail::fast_e2_low) >= -40);
static_assert(floor_log10_pow2(field_detail::fast_e2_high) + 1 <= 26);

// The digits of five_digit_characters for every n it is given.
constexpr bool five_digits_are_exact() {
  for (std::uint64_t n = 10000; n <= 99999; ++n) {
    const std::uint64_t t1 = n * 429497;
    const std::uint64_t t2 = (t1 & 0xffff'ffff) * 100;
    const std::uint64_t t3 = (t2 & 0xffff'ffff) * 100;
    if ((t1 >> 32) != n / 10000 || (t2 >> 32) != n / 100 % 100 || (t3 >> 32) != n % 100) return false;
  }
  return true;
}
static_assert(five_digits_are_exact());

}  // namespace

// Also the way out of format_field for every value its fast path leaves:
// the special values, zeros and subnormals, magnitudes outside 10^-40 ...
// 10^27, and values near a tie or a decade edge.
void format_field_general(double x, char* out) {
  // Decode bits into sign, exponent and fraction.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits & sign_mask) != 0;
  const std::uint64_t exponent = bits & exponent_mask;
  const std::uint64_t fraction = bits & fraction_mask;

  // Special values first: a NaN shows no sign, an infinity its word.
  if (exponent == exponent_mask) {
    if (fraction != 0) {
      std::memcpy(out, "           NaN", field_width);
    } else {
      std::memcpy(out, negative ? "     -Infinity" : "      Infinity", field_width);
    }
    return;
  }

  // The sign mark follows the sign bit, so -0.0 keeps its "-".
  std::memcpy(out, negative ? "  -0." : "   0.", 5);
  if (exponent == 0 && fraction == 0) {
    std::memcpy(out + 5, "00000E+00", 9);
    return;
  }
  put_digits_and_exponent(general_digits(std::bit_cast<double>(bits & ~sign_mask)), out);
}

constinit const field_detail::fast_tables field_detail::tables = make_tables();

}  // namespace quendrel
