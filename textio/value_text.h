// SPDX-License-Identifier: Apache-2.0
// The value text of one read (what the scanner collects) and its conversion
// to a double. The scanner feeds characters in; nothing here looks at bytes
// that are not part of the value.
//
// Storage is fixed whatever the length of the text: only the first
// kept_digits significant digits are held, and a nonzero digit cut after
// them is remembered as a single flag.
#pragma once

#include <cstdint>

namespace quendrel {

// Every double, and every midpoint between two adjacent doubles, has at most
// 768 significant decimal digits (the midpoints just below 2^-1022 are the
// longest). A text cut after more digits than that, with one nonzero digit
// standing in for the nonzero digits cut, lies strictly between the same two
// such values as the whole text, so it rounds exactly like the whole text.
inline constexpr int kept_digits = 800;

// Exponent digits past this magnitude no longer change the result (the value
// is an infinity or a zero whatever the mantissa), so the exponent saturates
// here instead of overflowing. Well above any count of mantissa digits a
// file can hold.
inline constexpr std::int64_t exponent_cap = 100'000'000'000'000'000;  // 1e17

// The largest repeat count; a larger one is a failure.
inline constexpr std::int64_t max_repeat_count = 200'000'000;

enum class value_kind : std::uint8_t { number, infinity, nan };

struct value_text {
  value_kind kind;
  bool negative;           // a "-" sign led the value
  bool has_digit;          // a mantissa digit was seen (a point alone has none)
  bool after_point;        // further mantissa digits are fraction digits
  bool sticky;             // a nonzero digit was cut after the kept ones
  bool exponent_negative;  // the exponent's sign was "-"
  // Significant digits held in `digits`; leading zeros are never held.
  int kept;
  // The mantissa is the integer `digits` times 10^scale (cut digits included).
  std::int64_t scale;
  // Magnitude of the written exponent, saturated at exponent_cap.
  std::int64_t exponent;
  // '0' ... '9'; only the first `kept` are meaningful.
  char digits[kept_digits];

  // Empties the text; `digits` is left as it is, it is never read past `kept`.
  void reset() {
    kind = value_kind::number;
    negative = has_digit = after_point = sticky = exponent_negative = false;
    kept = 0;
    scale = 0;
    exponent = 0;
  }

  void add_digit(unsigned char c) {
    has_digit = true;
    if (kept == 0 && c == '0') {  // a leading zero only moves the point
      if (after_point) --scale;
      return;
    }
    if (kept < kept_digits) {
      digits[kept++] = static_cast<char>(c);
      if (after_point) --scale;
    } else {
      sticky |= c != '0';
      if (!after_point) ++scale;
    }
  }

  void add_exponent_digit(unsigned char c) {
    if (exponent < exponent_cap) exponent = exponent * 10 + (c - '0');
  }
};

// The text read as a repeat count (digits only, no point): its value, or
// max_repeat_count + 1 for any count above the largest, however long.
std::int64_t repeat_count(const value_text& text);

// Converts a completed value text. A number is the exact decimal value
// rounded to the nearest double, ties to even, subnormals included; past the
// largest double it becomes infinity and below half the smallest subnormal
// zero, both with the text's sign. The words give an infinity or the quiet
// NaN 0x7FF8000000000000 (sign bit from the text). Returns false, leaving
// `out` alone, when a number has no mantissa digit.
bool convert_value(const value_text& text, double& out);

}  // namespace quendrel
