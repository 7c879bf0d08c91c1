// SPDX-License-Identifier: Apache-2.0
#include "textio/field.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quendrel {
namespace {

using formatter = void (*)(double, char*);

struct named_formatter {
  const char* name;
  formatter format;
};

// format_fields on eleven values (a group of eight and three more, as a
// row has 33), x in each place in turn and neighbours that take every path
// out of the fast one. The neighbours' fields and the bytes around the row
// must come out as they should, or the field reads as a fault.
void via_format_fields(double x, char* out) {
  constexpr int count = 11;
  static const double neighbours[count] = {
      1.0,   -0.0,    std::numeric_limits<double>::quiet_NaN(), 123.456e7, -9.999951e-3, 5e-324,
      1e-40, 12345.5, -std::numeric_limits<double>::infinity(), 0.5,       -7.25e22};
  static int place = 0;
  place = (place + 1) % count;
  double values[count];
  std::memcpy(values, neighbours, sizeof values);
  values[place] = x;
  char row[count * field_width + 2];
  std::memset(row, '#', sizeof row);
  format_fields(values, count, row + 1);
  bool sound = row[0] == '#' && row[sizeof row - 1] == '#';
  char want[field_width];
  for (int i = 0; i < count && sound; ++i) {
    if (i == place) continue;
    format_field_general(values[i], want);
    sound = std::memcmp(want, row + 1 + i * field_width, field_width) == 0;
  }
  if (!sound) {
    std::memcpy(out, "<row spoiled> ", field_width);
    return;
  }
  std::memcpy(out, row + 1 + place * field_width, field_width);
}

// Every check runs on the fast path, the path it falls back to, and the
// row formatter (eight at a time where the processor allows).
constexpr named_formatter formatters[] = {
    {"format_field", format_field},
    {"format_field_general", format_field_general},
    {"format_fields", via_format_fields},
};

// Formats into a guarded buffer: a field is exactly 14 bytes and a byte
// written before or after it is a fault.
std::string field_of(formatter format, double x) {
  char buffer[field_width + 4];
  std::memset(buffer, '#', sizeof buffer);
  format(x, buffer + 2);
  const bool guards_intact = buffer[0] == '#' && buffer[1] == '#' &&
                             buffer[field_width + 2] == '#' && buffer[field_width + 3] == '#';
  if (!guards_intact) return "<wrote outside the field>";
  return std::string(buffer + 2, field_width);
}

std::string describe(double x) {
  char text[96];
  std::snprintf(text, sizeof text, "%a (%.17g, bits 0x%016llx)", x, x,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return text;
}

// The field from five digits and q, composed with the C library's own
// number formatting rather than the tool's digit tables.
std::string compose(bool negative, unsigned digits, int q) {
  char text[32];
  int lead = std::snprintf(text, sizeof text, "%s0.%05u", negative ? "  -" : "   ", digits);
  if (q >= -99 && q <= 99) {
    std::snprintf(text + lead, sizeof text - static_cast<size_t>(lead), "E%+03d", q);
  } else {
    std::snprintf(text + lead, sizeof text - static_cast<size_t>(lead), "%+04d", q);
  }
  return text;
}

// The independent oracle: the C library's "%.4E" (correctly rounded from the
// exact binary value, ties to even) rearranged from d.ddddE+X into the field.
std::string oracle_field(double x) {
  if (std::isnan(x)) return "           NaN";
  if (std::isinf(x)) return x > 0 ? "      Infinity" : "     -Infinity";
  char text[40];
  std::snprintf(text, sizeof text, "%.4E", std::fabs(x));
  const unsigned digits = static_cast<unsigned>(text[0] - '0') * 10000 +
                          static_cast<unsigned>(std::atoi(std::string(text + 2, 4).c_str()));
  const int x_exponent = std::atoi(text + 7);
  return compose(std::signbit(x), digits, x == 0 ? 0 : x_exponent + 1);
}

// Counts disagreements and reports the first few, so a sweep of millions of
// values stays readable when something is wrong.
class sweep {
 public:
  void check(double x) {
    const std::string want = oracle_field(x);
    for (const auto& f : formatters) {
      const std::string got = field_of(f.format, x);
      if (got != want && ++failures_ <= 10) {
        ADD_FAILURE() << f.name << " of " << describe(x) << "\n  got  \"" << got << "\"\n  want \""
                      << want << "\"";
      }
    }
    ++checked_;
  }
  // A value and its neighbours up to `ulps` steps on each side.
  void check_around(double x, int ulps) {
    double up = x, down = x;
    check(x);
    for (int i = 0; i < ulps; ++i) {
      up = std::nextafter(up, std::numeric_limits<double>::infinity());
      down = std::nextafter(down, -std::numeric_limits<double>::infinity());
      check(up);
      check(down);
    }
  }
  ~sweep() { EXPECT_EQ(failures_, 0) << "of " << checked_ << " values"; }

 private:
  long failures_ = 0;
  long checked_ = 0;
};

struct field_case {
  double x;
  const char* field;
};

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(Field, ExamplesAndExtremeDoubles) {
  const field_case cases[] = {
      {1.0, "   0.10000E+01"},
      {-1.0, "  -0.10000E+01"},
      {0.0, "   0.00000E+00"},
      {-0.0, "  -0.00000E+00"},
      {0.1, "   0.10000E+00"},
      {0.01, "   0.10000E-01"},
      {123.456, "   0.12346E+03"},
      {-0.000123456, "  -0.12346E-03"},
      {9.99994, "   0.99999E+01"},
      // Carrying: the rounding runs out of digits and raises q.
      {9.99996, "   0.10000E+02"},
      {0x1.869f4p+16, "   0.99999E+05"},   // 99999.25
      {0x1.869f8p+16, "   0.10000E+06"},   // 99999.5, a tie that carries
      {-0x1.869fcp+16, "  -0.10000E+06"},  // 99999.75
      // Round to even: exact ties between two five-digit neighbours.
      {0x1.08p+0, "   0.10312E+01"},  // 1.03125
      {0x1.18p+0, "   0.10938E+01"},  // 1.09375
      {100005.0, "   0.10000E+06"},
      {100015.0, "   0.10002E+06"},
      {0x1.00000000001p+0, "   0.10000E+01"},  // just above 1, far from a tie
      // Just off a tie the tie rule must not apply.
      {0x1.0800000000001p+0, "   0.10313E+01"},  // 1.03125 + 1 ulp
      {0x1.07fffffffffffp+0, "   0.10312E+01"},  // 1.03125 - 1 ulp
      // Exponent forms: two digits with the letter up to |q| = 99, then three.
      {1e98, "   0.10000E+99"},
      {1e99, "   0.10000+100"},
      {1e-100, "   0.10000E-99"},
      {1e-101, "   0.10000-100"},
      {-1e-101, "  -0.10000-100"},
      {9.99996e98, "   0.10000+100"},  // the carry crosses into three digits
      // The extremes of the format.
      {0x1.fffffffffffffp+1023, "   0.17977+309"},  // largest double
      {-0x1.fffffffffffffp+1023, "  -0.17977+309"},
      {0x1p-1022, "   0.22251-307"},                // smallest normal
      {0x0.fffffffffffffp-1022, "   0.22251-307"},  // largest subnormal
      {0x0.0000000000001p-1022, "   0.49407-323"},  // smallest subnormal
      {-0x0.0000000000001p-1022, "  -0.49407-323"},
      // Special values: no sign on a NaN, whatever its sign bit and payload.
      {from_bits(0x7ff8000000000000), "           NaN"},
      {from_bits(0xfff8000000000000), "           NaN"},
      {from_bits(0x7ff0000000000001), "           NaN"},  // signalling, smallest payload
      {from_bits(0xfff4000000000000), "           NaN"},
      {from_bits(0x7fffffffffffffff), "           NaN"},
      {from_bits(0xffffffffffffffff), "           NaN"},
      {std::numeric_limits<double>::infinity(), "      Infinity"},
      {-std::numeric_limits<double>::infinity(), "     -Infinity"},
  };
  for (const auto& f : formatters) {
    for (const auto& c : cases) {
      EXPECT_EQ(field_of(f.format, c.x), c.field) << f.name << " of " << describe(c.x);
    }
  }
}

// Every double that is exactly halfway between two five-digit neighbours is
// P x 10^t with P a six-digit number ending in 5: for t >= 0 when P x 5^t
// fits in 53 bits, for t < 0 when 5^-t divides P. All of them, both signs.
TEST(Field, EveryExactTieGoesToTheEvenDigit) {
  long ties = 0, failures = 0;
  for (std::uint64_t p = 100005; p <= 999995; p += 10) {
    const unsigned below = static_cast<unsigned>(p / 10);
    const bool carry = below == 99999;  // odd, so it rounds up and out of the digits
    const unsigned even = below % 2 == 0 ? below : (carry ? 10000 : below + 1);
    auto expect_tie = [&](double v, int t) {
      ++ties;
      const int q = t + 6 + (carry ? 1 : 0);
      const bool negative = ties % 2 == 0;
      const double x = negative ? -v : v;
      const std::string want = compose(negative, even, q);
      for (const auto& f : formatters) {
        const std::string got = field_of(f.format, x);
        if (got != want && ++failures <= 10) {
          ADD_FAILURE() << f.name << " of " << describe(x) << "\n  got  \"" << got
                        << "\"\n  want \"" << want << "\"";
        }
      }
    };
    std::uint64_t odd_part = p;  // p x 5^t
    for (int t = 0; odd_part < (std::uint64_t{1} << 53); ++t, odd_part *= 5) {
      expect_tie(std::ldexp(static_cast<double>(odd_part), t), t);
    }
    std::uint64_t rest = p;  // p / 5^n
    for (int n = 1; rest % 5 == 0; ++n) {
      rest /= 5;
      expect_tie(std::ldexp(static_cast<double>(rest), -n), -n);
    }
  }
  EXPECT_GT(ties, 1'400'000);
  EXPECT_EQ(failures, 0) << "of " << ties << " ties";
}

// Where the five-digit rounding turns: the doubles nearest to d.dddd5 x 10^k
// and a few of their neighbours, for random digits across the whole range of
// k, and every decade edge (10^k and 9.99995 x 10^k) with its neighbours.
TEST(Field, NearRoundingBoundariesMatchTheCLibrary) {
  sweep s;
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<unsigned> digits(10000, 99999);
  std::uniform_int_distribution<int> whole_range(-328, 308);
  std::uniform_int_distribution<int> common_range(-45, 30);
  char text[40];
  for (int i = 0; i < 120'000; ++i) {
    const int k = i % 2 == 0 ? whole_range(random) : common_range(random);
    std::snprintf(text, sizeof text, "%u5e%d", digits(random), k - 5);
    s.check_around(std::strtod(text, nullptr), 2);
  }
  for (int k = -324; k <= 308; ++k) {
    for (const char* mantissa : {"1", "9.99995", "9.9999", "1.00005"}) {
      std::snprintf(text, sizeof text, "%se%d", mantissa, k);
      s.check_around(std::strtod(text, nullptr), 3);
    }
  }
}

// Any bit pattern at all, and random mantissas over the binary exponents of
// values a table really holds.
TEST(Field, RandomDoublesMatchTheCLibrary) {
  sweep s;
  std::mt19937_64 random(19400518);
  for (int i = 0; i < 600'000; ++i) s.check(from_bits(random()));
  std::uniform_int_distribution<int> exponent(-150, 100);
  for (int i = 0; i < 900'000; ++i) {
    const std::uint64_t bits = random();
    s.check(
        std::ldexp(std::bit_cast<double>((bits & 0x800f'ffff'ffff'ffff) | 0x3ff0'0000'0000'0000),
                   exponent(random)));
  }
}

// The same comparisons fifty times wider, for a change to the fast path:
//   quendrel_tests --gtest_also_run_disabled_tests --gtest_filter='*WideSweep*'
// (about a minute).
TEST(Field, DISABLED_WideSweepMatchesTheCLibrary) {
  sweep s;
  std::mt19937_64 random(1906);
  std::uniform_int_distribution<unsigned> digits(10000, 99999);
  std::uniform_int_distribution<int> common_range(-45, 30);
  std::uniform_int_distribution<int> exponent(-150, 100);
  char text[40];
  for (int i = 0; i < 5'000'000; ++i) {
    std::snprintf(text, sizeof text, "%u5e%d", digits(random), common_range(random) - 5);
    s.check_around(std::strtod(text, nullptr), 2);
  }
  for (int i = 0; i < 20'000'000; ++i) {
    const std::uint64_t bits = random();
    s.check(
        std::ldexp(std::bit_cast<double>((bits & 0x800f'ffff'ffff'ffff) | 0x3ff0'0000'0000'0000),
                   exponent(random)));
  }
  for (int i = 0; i < 5'000'000; ++i) s.check(from_bits(random()));
}

}  // namespace
}  // namespace quendrel
