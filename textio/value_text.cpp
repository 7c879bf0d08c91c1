// SPDX-License-Identifier: Apache-2.0
#include "textio/value_text.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace quendrel {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr std::uint64_t quiet_nan_bits = 0x7FF8'0000'0000'0000;
constexpr std::uint64_t sign_bit = 0x8000'0000'0000'0000;

// Decimal exponents of the leading digit beyond which the value is an
// infinity (at least 1e310) or a zero (below 1e-325, under half the smallest
// subnormal 2^-1074 ~ 4.94e-324) without looking at the digits.
constexpr std::int64_t leading_exponent_max = 309;
constexpr std::int64_t leading_exponent_min = -325;

// The magnitude of a number text that holds at least one significant digit.
double magnitude(const value_text& t) {
  const std::int64_t written = t.exponent_negative ? -t.exponent : t.exponent;
  std::int64_t power = t.scale + written;  // the value is digits x 10^power
  const std::int64_t leading = power + t.kept - 1;
  if (leading > leading_exponent_max) return infinity;
  if (leading < leading_exponent_min) return 0.0;

  // Normalised text: the kept digits, the stand-in for cut digits, "e", the
  // power. Within the bounds above the power fits in a few characters.
  char text[kept_digits + 1 + 1 + 8];
  std::memcpy(text, t.digits, static_cast<std::size_t>(t.kept));
  char* end = text + t.kept;
  if (t.sticky) {
    *end++ = '1';
    --power;
  }
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text, power).ptr;

  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text, end, value);
  // Out of range leaves `value` unset: the text rounded to an infinity or to
  // a zero, and its leading exponent tells which.
  if (ec == std::errc::result_out_of_range) return leading > 0 ? infinity : 0.0;
  return value;
}

}  // namespace

std::int64_t repeat_count(const value_text& text) {
  if (text.kept > 9) return max_repeat_count + 1;  // 200000000 has 9 digits
  std::int64_t count = 0;
  for (int i = 0; i < text.kept; ++i) count = count * 10 + (text.digits[i] - '0');
  return count > max_repeat_count ? max_repeat_count + 1 : count;
}

bool convert_value(const value_text& text, double& out) {
  switch (text.kind) {
    case value_kind::infinity:
      out = text.negative ? -infinity : infinity;
      return true;
    case value_kind::nan:
      out = std::bit_cast<double>(quiet_nan_bits | (text.negative ? sign_bit : 0));
      return true;
    case value_kind::number:
      break;
  }
  if (!text.has_digit) return false;
  // Rounding is symmetric, so the sign goes on last; a zero keeps it too.
  const double m = text.kept == 0 ? 0.0 : magnitude(text);
  out = text.negative ? -m : m;
  return true;
}

}  // namespace quendrel
