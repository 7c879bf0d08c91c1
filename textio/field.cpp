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

// The doubles nearest to 10^-40 ... 10^27, to move a first guess of k up by
// one. They need not be exact: a k off by one near a decade edge is caught
// by the range test on the scaled value.
constexpr double decade_edges[] = {
    1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29,
    1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17,
    1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,
    1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,
    1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,
    1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,
};
static_assert(sizeof decade_edges / sizeof decade_edges[0] == field_detail::fast_k_count + 1);

constexpr std::uint32_t characters_of(const char (&text)[5]) {
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(text[i]);
  return word;
}

// 10^(4-k) x 2^32 as the product of two factors, applied one after the other:
//   4-k < 0        the double nearest to 10^(4-k), then 2^32
//   0 <= 4-k <= 22 10^(4-k) exactly, then 2^32
//   4-k > 22       10^22, then 10^(4-k-22) x 2^32, both exact
// So y = a x first x second carries at most two errors of 2^-53 relative:
// a rounded factor and a rounded product, or two rounded products (a x 10^22
// stays far above the subnormals for a >= 10^-40). The power of two changes
// no rounding, so y x 2^32 is off from the exact a x 10^(4-k) x 2^32 by the
// same relative amount: y < 2^17, an error under 2^-35 in units of y.
constexpr field_detail::fast_tables make_tables() {
  using namespace field_detail;
  fast_tables t{};
  for (int i = 0; i <= fast_k_count; ++i) t.decade_edge[i] = decade_edges[i];
  for (int k = fast_k_low; k <= fast_k_high; ++k) {
    const int scale = 4 - k;
    const int i = k - fast_k_low;
    if (scale < 0) {
      t.first[i] = 1.0 / exact_powers_of_ten[-scale];  // correctly rounded quotient
      t.second[i] = 0x1p32;
    } else if (scale <= largest_exact_power) {
      t.first[i] = exact_powers_of_ten[scale];
      t.second[i] = 0x1p32;
    } else {
      t.first[i] = exact_powers_of_ten[largest_exact_power];
      t.second[i] = exact_powers_of_ten[scale - largest_exact_power] * 0x1p32;
    }
  }
  for (int q = q_low; q <= q_high; ++q) {
    const char sign = q < 0 ? '-' : '+';
    const int m = q < 0 ? -q : q;
    char text[5] = {};
    if (m <= 99) {
      text[0] = 'E';
      text[1] = sign;
    } else {
      // Three exponent digits leave no room for the letter.
      text[0] = sign;
      text[1] = static_cast<char>('0' + m / 100);
    }
    text[2] = static_cast<char>('0' + m / 10 % 10);
    text[3] = static_cast<char>('0' + m % 10);
    t.exponent_part[q - q_low] = characters_of(text);
  }
  return t;
}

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
