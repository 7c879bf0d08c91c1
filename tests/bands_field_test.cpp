// SPDX-License-Identifier: Apache-2.0
// quendrel-bands' readers: the table field back to its double, and the
// facts of record.json.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "bands/field_read.h"
#include "bands/record_json.h"
#include "textio/field.h"

namespace quendrel::bands {
namespace {

using bits = std::uint64_t;

bits bits_of(double x) { return std::bit_cast<bits>(x); }

std::string hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (0x%016llx)", x,
                static_cast<unsigned long long>(bits_of(x)));
  return text;
}

// The double a finite field denotes, by an independent road: its digits and
// exponent rewritten as "0.ddddde<q>" and converted by std::from_chars,
// which rounds correctly.
double oracle(const char* field) {
  const std::string f(field, table_field_width);
  const std::size_t point = f.find("0.");
  std::string text = f.find('-') < point ? "-" : "";
  text += f.substr(point, 7);
  text += 'e';
  const std::string exponent = f.substr(point + 7);
  text += exponent[0] == 'E' ? exponent.substr(1) : exponent;
  if (text.find("e+") != std::string::npos) text.erase(text.find("e+") + 1, 1);
  double x = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), x);
  return x;
}

struct readers {
  const char* name;
  bool (*read)(const char*, double&);
};
constexpr readers both[] = {{"read_field", read_field}, {"read_field_general", read_field_general}};

TEST(BandsFieldRead, EveryShapeTheWriterMakes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* field;
    double value;
  } cases[] = {
      {"   0.10000E+01", 1.0},
      {"  -0.10000E+01", -1.0},
      {"   0.00000E+00", 0.0},
      {"  -0.00000E+00", -0.0},
      {"   0.12346E+03", 123.46},
      {"  -0.12346E-03", -0.00012346},
      {"   0.10000E+99", 1e98},
      {"   0.10000+100", 1e99},
      {"  -0.10000-100", -1e-101},
      {"   0.10000E-99", 1e-100},
      {"   0.17977+309", inf},  // the largest double's field lies past it
      {"   0.22251-307", 2.2251e-308},
      {"   0.49407-323", 4.9407e-324},  // rounds to the smallest subnormal
      {"   0.99999E+17", 9.9999e16},    // 10^12: still the exact path
      {"   0.99999E+28", 9.9999e27},    // 10^23 is not exact: the scanner decides
      {"   0.12345E-17", 1.2345e-18},   // 10^-22
      {"   0.12345E-18", 1.2345e-19},   // 10^-23
      {"      Infinity", inf},
      {"     -Infinity", -inf},
  };
  for (const auto& r : both) {
    for (const auto& c : cases) {
      double v = 12345.0;
      ASSERT_TRUE(r.read(c.field, v)) << r.name << " '" << c.field << "'";
      EXPECT_EQ(bits_of(v), bits_of(c.value)) << r.name << " '" << c.field << "' gave " << hex(v);
    }
    double v = 0.0;
    ASSERT_TRUE(r.read("           NaN", v)) << r.name;
    EXPECT_EQ(bits_of(v), 0x7FF8'0000'0000'0000u) << r.name << ": the quiet NaN, sign bit clear";
  }
}

// Every field the writer makes for a spread of doubles reads back as the
// double nearest its decimal value, on both paths, to the bit.
TEST(BandsFieldRead, WrittenFieldsReadBackExactly) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> decade(-330, 310);
  for (int i = 0; i < 200000; ++i) {
    double x = i % 2 == 0 ? unit(random) * std::pow(10.0, decade(random) / 10)
                          : std::bit_cast<double>(random());
    if (!std::isfinite(x)) continue;
    char field[table_field_width];
    format_field(x, field);
    const double expected = oracle(field);
    for (const auto& r : both) {
      double v = 0.0;
      ASSERT_TRUE(r.read(field, v)) << r.name << " '" << std::string(field, 14) << "'";
      ASSERT_EQ(bits_of(v), bits_of(expected)) << r.name << " '" << std::string(field, 14)
                                               << "' gave " << hex(v) << ", not " << hex(expected);
    }
  }
}

TEST(BandsFieldRead, RefusesWhatIsNotOneNumberFillingTheField) {
  const char* bad[] = {
      "   0.1x000E+00",   // a byte no number holds
      "   0.10000E+0 ",   // the number does not reach the last byte
      "   0.1000 E+01",   // a blank inside
      "              ",   // no number at all
      "   0.10000E+0\t",  // a tab
      "  3*0.10000E+0",   // a repeat count
      "   0.10000e+01",   // the writer's exponent letter is "E"
      "   0.10000D+01",  "   0.10000,E+0", "\r  0.10000E+01", "   0.10000E+ 1",
      "            --",  "           NaM", "      Infinit ",
  };
  for (const auto& r : both) {
    for (const char* text : bad) {
      char field[table_field_width];
      std::memcpy(field, text, table_field_width);
      double v = 42.0;
      EXPECT_FALSE(r.read(field, v)) << r.name << " '" << std::string(field, 14) << "'";
      EXPECT_EQ(v, 42.0) << r.name << ": a refused field leaves the value alone";
    }
  }
}

// Right-aligned texts the writer does not make but the table's characters
// allow are still numbers, read exactly.
TEST(BandsFieldRead, OtherNumberTextsOfTheTablesCharacters) {
  struct {
    const char* field;
    double value;
  } cases[] = {
      {"           1.5", 1.5},    {"        1.5E-3", 0.0015},
      {"         15+02", 1500.0}, {"  0.100000E+01", 1.0},
      {"   1.00000E+01", 10.0},   {"           Inf", std::numeric_limits<double>::infinity()},
  };
  for (const auto& r : both) {
    for (const auto& c : cases) {
      double v = 0.0;
      ASSERT_TRUE(r.read(c.field, v)) << r.name << " '" << c.field << "'";
      EXPECT_EQ(bits_of(v), bits_of(c.value)) << r.name << " '" << c.field << "'";
    }
  }
}

// ------------------------------------------------------------ record.json

TEST(BandsRecordFacts, UnitsAndCorners) {
  struct {
    const char* json;
    const char* unit;
    double metres_per_s2;  // 0: none
    double highpass;       // 0: unknown
    double lowpass;
  } cases[] = {
      {R"({"units_normalised": "g", "highpass_hz": "0.2", "lowpass_hz": "15.0"})", "g", 9.80665,
       0.2, 15.0},
      {R"({"units_normalised": "cm/s^2", "highpass_hz": 0.05, "lowpass_hz": 25})", "cm/s^2", 0.01,
       0.05, 25.0},
      {R"({"units_normalised": "mm/s^2", "highpass_hz": null, "lowpass_hz": null})", "mm/s^2",
       0.001, 0, 0},
      {R"({"units_normalised": "m/s^2"})", "m/s^2", 1.0, 0, 0},
      {R"({"units_normalised": "counts", "lowpass_hz": "40"})", "counts", 0, 0, 40.0},
      {R"({"units_normalised": null, "units": "gal"})", "", 0, 0, 0},
      {R"({"units_normalised": "furlongs/fortnight^2"})", "", 0, 0, 0},
      // Corners that say nothing: zero, negative, not a number.
      {R"({"highpass_hz": "0", "lowpass_hz": "-3"})", "", 0, 0, 0},
      {R"({"highpass_hz": "0.1 Hz", "lowpass_hz": true})", "", 0, 0, 0},
      // Transition bands: the end where the filter passes in full.
      {R"({"highpass_hz": ".10-.25", "lowpass_hz": "24.50-25.50"})", "", 0, 0.25, 24.5},
      {R"({"highpass_hz": ".25-.10", "lowpass_hz": "1-2-3"})", "", 0, 0, 0},
      // As quendrel-import writes them: two numbers.
      {R"({"highpass_hz": [0.1, 0.25], "lowpass_hz": [24.5, 25.5]})", "", 0, 0.25, 24.5},
      {R"({"highpass_hz": [0.25, 0.1], "lowpass_hz": [1, 2, 3]})", "", 0, 0, 0},
      {R"({"highpass_hz": [0.1, "x"], "lowpass_hz": [[1, 2]]})", "", 0, 0, 0},
      // Nested values and other keys are passed over; only the top level counts.
      {R"({"format": "x", "nested": {"units_normalised": "g", "highpass_hz": 1}, "list": [1, "a", {"b": []}],
           "highpass_hz": 0.1, "warnings": []})",
       "", 0, 0.1, 0},
      // Escapes and UTF-8 in strings, numbers in every JSON form.
      {"{\"station\": \"A\\\"B\\u00e9 \xc3\xa9 \\ud83d\\ude00\", \"units_normalised\": \"g\", "
       "\"lowpass_hz\": 2.5E1}",
       "g", 9.80665, 0, 25.0},
      // The last of a key given twice, as every JSON reader takes it.
      {R"({"units_normalised": "m/s^2", "units_normalised": "g"})", "g", 9.80665, 0, 0},
      {R"({})", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    record_facts f;
    EXPECT_EQ(read_record_facts(c.json, f), "") << c.json;
    EXPECT_EQ(f.unit, c.unit) << c.json;
    EXPECT_EQ(f.metres_per_s2.value_or(0.0), c.metres_per_s2) << c.json;
    EXPECT_EQ(f.highpass_hz.value_or(0.0), c.highpass) << c.json;
    EXPECT_EQ(f.lowpass_hz.value_or(0.0), c.lowpass) << c.json;
  }
}

TEST(BandsRecordFacts, DamagedFilesSayWhereAndTellNothing) {
  struct {
    std::string json;
    const char* error;
  } cases[] = {
      {"", "byte 1: unexpected end of input; expected '[', '{', or a literal"},
      {R"(["units_normalised", "g"])", "byte 1: expected '{' at the start"},
      {R"({"units_normalised": "g")", "byte 25: unexpected end of input; expected '}'"},
      {R"({"units_normalised" "g"})", "byte 23: unexpected string literal; expected ':'"},
      {R"({"units_normalised": "g})", "byte 25: invalid string: missing closing quote"},
      {R"({"units_normalised": g})", "byte 22: invalid literal"},
      {R"({"highpass_hz": 0.1.2})", "byte 20: invalid literal; expected '}'"},
      {R"({"units_normalised": "g"} x)", "byte 27: invalid literal; expected end of input"},
      {R"({"a": "\q"})", "byte 9: invalid string: forbidden character after backslash"},
      // What a hand edit may leave, and what no JSON text holds.
      {R"({"units_normalised": "g",})", "byte 26: unexpected '}'; expected string literal"},
      {R"({"list": [1, 2,], "units_normalised": "g"})",
       "byte 16: unexpected ']'; expected '[', '{', or a literal"},
      {"\xEF\xBB\xBF{\"units_normalised\": \"g\"}", "byte 1: a byte-order mark before the text"},
      {R"({"units_normalised": "g", "peak": NaN})", "byte 35: invalid literal"},
      {R"({"units_normalised": "g", "peak": -Infinity})",
       "byte 36: invalid number; expected digit after '-'"},
      {R"({"units_normalised": "g", "peak": 1e400})", "number overflow parsing '1e400'"},
      {"{\"units_normalised\": \"g\", \"station\": \"A\tB\"}",
       "byte 40: invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t"},
      {"{\"units_normalised\": \"g\", \"station\": \"\xe9\"}",
       "byte 40: invalid string: ill-formed UTF-8 byte"},
      {R"({"units_normalised": "g", "station": "\ud800"})",
       "byte 45: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {R"({"units_normalised": "g", /* a comment */ "lowpass_hz": 20})",
       "byte 27: invalid literal; expected string literal"},
      {R"({'units_normalised': 'g'})", "byte 2: invalid literal; expected string literal"},
  };
  for (const auto& c : cases) {
    record_facts f;
    EXPECT_EQ(read_record_facts(c.json, f), c.error) << c.json;
    EXPECT_EQ(f.unit, "") << c.json;
    EXPECT_FALSE(f.metres_per_s2 || f.highpass_hz || f.lowpass_hz) << c.json;
  }
  // Nesting past any sensible depth is refused without running out of stack.
  const std::string deep = "{\"a\": " + std::string(100000, '[');
  record_facts f;
  EXPECT_EQ(read_record_facts(deep, f), "values nested more than 64 deep");
}

}  // namespace
}  // namespace quendrel::bands
