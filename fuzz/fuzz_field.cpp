// SPDX-License-Identifier: Apache-2.0
// Any 8 bytes as a double: the field is 14 characters of the table's alphabet
// and reads back as the double rounded to five significant digits; and a row
// of values made from it comes out of the row formatter field for field as
// format_field writes them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textio/field.h"

namespace {

[[noreturn]] void fail(const char* what, double x, const char* field) {
  std::fprintf(stderr, "field of %a (%.17g): %s: \"%.14s\"\n", x, x, what, field);
  std::abort();
}

bool allowed(char c) {
  return c == ' ' || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'E' ||
         (c != '\0' && std::strchr("NaInfinity", c) != nullptr);
}

// The field's exponent part without its letter ("0.10000+100") is turned back
// into a form strtod reads.
double read_back(const char* field) {
  std::string s(field, quendrel::field_width);
  size_t p = s.find_last_of("+-");
  if (p != std::string::npos && p > 0 && s[p - 1] != 'E' && s[p - 1] != ' ') s.insert(p, "E");
  return std::strtod(s.c_str(), nullptr);
}

// A row of eleven values made from x (x itself and ten rotations of its
// bits), as format_fields writes it eight at a time where it can: every
// field must be what format_field writes for its value, and nothing may be
// written around the row.
void check_row(double x) {
  constexpr int count = 11;
  double values[count];
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  for (int i = 0; i < count; ++i) {
    const std::uint64_t rotated = i == 0 ? bits : (bits << (5 * i)) | (bits >> (64 - 5 * i));
    std::memcpy(&values[i], &rotated, sizeof rotated);
  }
  char row[count * quendrel::field_width + 2];
  std::memset(row, '#', sizeof row);
  quendrel::format_fields(values, count, row + 1);
  if (row[0] != '#' || row[sizeof row - 1] != '#')
    fail("row formatter wrote outside the row", x, row + 1);
  for (int i = 0; i < count; ++i) {
    char one[quendrel::field_width];
    quendrel::format_field(values[i], one);
    if (std::memcmp(one, row + 1 + i * quendrel::field_width, quendrel::field_width) != 0) {
      fail("row formatter differs from format_field", values[i],
           row + 1 + i * quendrel::field_width);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != sizeof(double)) return -1;
  double x;
  std::memcpy(&x, data, sizeof x);
  check_row(x);
  char field[quendrel::field_width + 1] = {};
  quendrel::format_field(x, field);
  for (int i = 0; i < quendrel::field_width; ++i) {
    if (!allowed(field[i])) fail("character outside the alphabet", x, field);
  }
  if (field[quendrel::field_width] != '\0') fail("wrote past the field", x, field);
  if (std::isnan(x)) {
    if (std::memcmp(field, "           NaN", 14) != 0) fail("NaN", x, field);
    return 0;
  }
  if (std::isinf(x)) {
    if (std::memcmp(field, x > 0 ? "      Infinity" : "     -Infinity", 14) != 0)
      fail("infinity", x, field);
    return 0;
  }
  // Independent rounding to five significant digits by the C library.
  char expected[40];
  std::snprintf(expected, sizeof expected, "%.4E", x);
  double want = std::strtod(expected, nullptr);
  double got = read_back(field);
  if (std::memcmp(&want, &got, sizeof want) != 0)
    fail("does not read back as the rounded value", x, field);
  if (std::signbit(x) != (field[2] == '-')) fail("sign", x, field);
  return 0;
}
