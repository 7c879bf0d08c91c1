#include "textio/field.h"

#include <bit>
#include <charconv>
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

// Formats x, taking the digits of a finite nonzero magnitude from `digits_of`.
template <decimal (*digits_of)(double)>
void format_with(double x, char* out) {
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
  put_digits_and_exponent(digits_of(std::bit_cast<double>(bits & ~sign_mask)), out);
}

}  // namespace

void format_field_general(double x, char* out) { format_with<general_digits>(x, out); }

void format_field(double x, char* out) { format_with<general_digits>(x, out); }

}  // namespace quendrel
