// SPDX-License-Identifier: Apache-2.0
// The record reader: the scanner through its seam (bytes in memory, a source
// that fails), and the file wrapper in a scratch folder.
#include "textio/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support.h"
#include "textio/scan.h"

namespace quendrel {
namespace {

using namespace std::string_literals;

constexpr double inf = std::numeric_limits<double>::infinity();

// Chunk sizes every table runs with: the whole input at once, and one byte
// at a time so that every byte sits on a chunk boundary.
constexpr std::size_t chunkings[] = {memory_source::whole, 1};

std::string show(double v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (0x%016llx)", v,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buf;
}

// One read in words: "1.5", "empty", "end", "end(1.5)" (a number stored before
// the end of the file), or the reason text of a failure.
// clang-format off
std::string describe(const read_result& r) {
  switch (r.outcome) {
    case scan_outcome::number:      return show(r.value);
    case scan_outcome::empty:       return "empty";
    case scan_outcome::end_of_file: return r.stored ? "end(" + show(r.value) + ")" : "end";
    case scan_outcome::failure:     return std::string(reason_text(r.failure, r.error_number));
  }
  return "?";
}
// clang-format on

// The reads the driver makes, in words, up to the first end or failure.
std::string transcript(std::string_view bytes, std::size_t chunk = memory_source::whole,
                       std::size_t fail_at = memory_source::whole) {
  memory_source source(bytes, chunk, fail_at);
  record_reader reader(source);
  std::string words;
  for (int i = 0; i < 50; ++i) {
    const read_result r = reader.read_one();
    if (!words.empty()) words += ' ';
    words += describe(r);
    if (r.outcome == scan_outcome::end_of_file || r.outcome == scan_outcome::failure) break;
  }
  return words;
}

read_result read_text(const std::string& bytes, std::size_t chunk = memory_source::whole) {
  memory_source source(bytes, chunk);
  record_reader reader(source);
  return reader.read_one();
}

constexpr const char* bad = "Bad real number in item 1 of list input";
constexpr const char* no_digit = "Error during floating point read";
constexpr const char* zero_count = "Zero repeat count in item 1 of list input";
constexpr const char* count_overflow = "Repeat count overflow in item 1 of list input";

// ------------------------------------------------------------ examples

struct line_case {
  std::string line;
  std::string result;       // the line followed by a line feed
  std::string at_end = "";  // the line cut off by the end of the file, when it differs
};

// Every line of the format's examples, and the same texts cut off by the end
// of the file.
// clang-format off
const line_case examples[] = {
    {"0.02", "0.02"},
    {"   -1.25e-3   ", "-0.00125"},
    {"5.", "5"},
    {".5", "0.5"},
    {"+.5", "0.5"},
    {"1.5d-3", "0.0015"},
    {"1.5D-3", "0.0015"},
    {"1.5q-3", "0.0015"},
    {"1.5E-3", "0.0015"},
    {"1.5-3", "0.0015"},
    {"5.-3", "0.005"},
    {"15+2", "1500"},
    {"1.5E3", "1500"},
    {"1.5e+03", "1500"},
    {"007", "7"},
    {"-0", "-0"},
    {"1e400", "inf"},
    {"-1e-400", "-0"},
    {"inf", "inf"},
    {"+Inf", "inf"},
    {"INFINITY", "inf"},
    {"-infinity", "-inf"},
    {"nan", "nan"},
    {"NaN(0x7ff)", "nan"},
    {"-nan", "-nan"},
    {"3*2.5", "2.5"},
    {"2*-1", "-1"},
    {"3*", "empty", "end"},
    {"1.5 2.5", "1.5"},
    {"1.5,2.5", "1.5"},
    {"1.5;2.5", "1.5"},
    {"1.5/", "1.5", "end(1.5)"},
    {"1.5 abc", "1.5"},
    {",", "empty"},
    {", 7", "empty"},
    {";", "empty"},
    {"/", "empty", "end"},
    {"1.5x", bad},
    {"1.5.2", bad},
    {"1.5e", bad, "end"},
    {"1.5e+", bad, "end"},
    {"1.5e5.0", bad},
    {"+", bad, "end"},
    {"-", bad, "end"},
    {"- 5", bad},
    {"e5", bad},
    {"*5", bad},
    {"1.5*2", bad},
    {"0x10", bad},
    {"infinite", bad},
    {"nan(a b)", bad},
    {"in", bad, "end"},
    {"infin", bad, "end"},
    {"na", bad, "end"},
    {".", no_digit},
    {"+.", no_digit},
    {".e5", no_digit},
    {"-.-3", no_digit},
    {"0*5", zero_count},
    {"200000001*5", count_overflow},
};
// clang-format on

TEST(ReaderExamples, LineFollowedByLineFeed) {
  for (std::size_t chunk : chunkings) {
    for (const auto& c : examples) {
      // The next read must start on the following line, whatever the first
      // read left of its own.
      const std::string words = transcript(c.line + "\n7\n", chunk);
      const bool goes_on = c.result.find(' ') == std::string::npos;  // not a reason text
      EXPECT_EQ(words, goes_on ? c.result + " 7 end" : c.result)
          << "line \"" << c.line << "\", chunk " << chunk;
    }
  }
}

TEST(ReaderExamples, LineCutOffByEndOfFile) {
  for (std::size_t chunk : chunkings) {
    for (const auto& c : examples) {
      const std::string& expected = c.at_end.empty() ? c.result : c.at_end;
      const read_result r = read_text(c.line, chunk);
      EXPECT_EQ(describe(r), expected) << "text \"" << c.line << "\", chunk " << chunk;
    }
  }
}

// ------------------------------------------------------- lines and files

struct file_case {
  std::string bytes;
  std::string reads;  // dt, then each sample read, up to the end or a failure
};

// clang-format off
const file_case files[] = {
    {"0.01\n1.0\n2.0\n", "0.01 1 2 end"},
    {"0.01\n1.0\n2.0", "0.01 1 2 end"},
    {"0.01", "0.01 end"},
    {"", "end"},
    {"\n \t\r\n\n", "end"},
    // Blank lines are passed over wherever they stand and never count.
    {"\n \t\r\n0.01\n\n1\n   \n\t\t\n\r\n2\n\n\n", "0.01 1 2 end"},
    // A carriage return is a blank, never a line end.
    {"0.01\r\n1.0\r\n2.0\r\n", "0.01 1 2 end"},
    {"0.01\r1.0\r2.0\r", "0.01 end"},
    {"0.01\n1\r2\n3\n", "0.01 1 3 end"},
    // The rest of a value's line is discarded, however long.
    {"0.01 0.02\n1 2 3\n", "0.01 1 end"},
    {"0.01\n1" + std::string(100000, ' ') + "x\n2\n", "0.01 1 2 end"},
    {"0.01\n" + std::string(100000, '\t') + "3\n", "0.01 3 end"},
    // A separator first on the read's first line is an empty value...
    {"0.01\n,\n;\n/\n  ,x\n", "0.01 empty empty empty empty end"},
    {"0.01\n  ,  7 \n", "0.01 empty end"},
    // ... but after a blank line a comma only leads in to the value,
    {"0.01\n\n,5\n", "0.01 5 end"},
    {"0.01\n\n,\n5\n", "0.01 5 end"},
    {"0.01\n\n , \t\n\n,\n 5\n", "0.01 5 end"},
    {"0.01\n\n,,\n5\n", "0.01 empty 5 end"},
    {"0.01\n\n,;\n5\n", "0.01 empty 5 end"},
    {"0.01\n\n,", "0.01 end"},
    {"0.01\n\n, ", "0.01 end"},
    // ... a semicolon is read as ever,
    {"0.01\n\n;\n5\n", "0.01 empty 5 end"},
    {"0.01\n\n;5\n", "0.01 empty end"},
    // ... and the value starts right after a slash.
    {"0.01\n\n/5\n", "0.01 5 end"},
    {"0.01\n\n/\n5\n", "0.01 empty 5 end"},
    {"0.01\n\n/ 5\n6\n", "0.01 empty 6 end"},
    {"0.01\n\n/", "0.01 end"},
    // A slash as the last byte of the file ends the record; a number before
    // it is stored all the same.
    {"0.01\n/", "0.01 end"},
    {"0.01\n1.5/", "0.01 end(1.5)"},
    {"0.01\n1.5 /", "0.01 end(1.5)"},
    {"0.01\n\n//", "0.01 end"},
    {"0.01\n3*/", "0.01 end"},
    {"1.5/", "end(1.5)"},
    {"0.01\n1.5/\n", "0.01 1.5 end"},
    {"0.01\n1.5/ ", "0.01 1.5 end"},
    {"0.01\n1.5,/", "0.01 1.5 end"},
    // A bad value ends the reads; bytes that are no blank start a value.
    {"0.01\n1\n2\nabc\n", "0.01 1 2 "s + bad},
    {"\xEF\xBB\xBF" "0.01\n", bad},
    {"0.01\n\0" "1\n"s, "0.01 "s + bad},
    {"0.01\n\f1\n", "0.01 "s + bad},
    {"0.01\n1\f\n", "0.01 "s + bad},
    {"0.01\n\v1\n", "0.01 "s + bad},
    {"0.01\n\xA0" "1\n", "0.01 "s + bad},
    {"0.01\n1,5\n", "0.01 1 end"},  // a comma is never a decimal mark
};
// clang-format on

TEST(ReaderLines, BlankLinesSeparatorsAndLineEnds) {
  for (std::size_t chunk : chunkings) {
    for (const auto& f : files) {
      EXPECT_EQ(transcript(f.bytes, chunk), f.reads)
          << "file \"" << f.bytes.substr(0, 40) << "\", chunk " << chunk;
    }
  }
}

// ------------------------------------------------------------ conversion

struct bits_case {
  std::string text;
  double value;
};

const bits_case conversions[] = {
    {"0.1", 0x1.999999999999ap-4},
    {"0", 0.0},
    {"-0", -0.0},
    {"-000.000e-5", -0.0},
    {"-0e99999999999999999999", -0.0},
    // Halfway between two doubles: ties go to the even one, either way.
    {"1.00000000000000011102230246251565404236316680908203125", 1.0},
    {"1.00000000000000011102230246251565404236316680908203124", 1.0},
    {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p+0},
    {"1.000000000000000333066907387546962127089500427246093750", 0x1.0000000000002p+0},
    {"9007199254740993", 0x1p+53},
    {"9007199254740995", 0x1.0000000000002p+53},
    // The border to infinity.
    {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
    {"1.7976931348623158e308", 0x1.fffffffffffffp+1023},
    {"1.7976931348623159e308", inf},
    {"-1.7976931348623159e308", -inf},
    {"1e309", inf},
    // The border to zero: half the smallest subnormal is a tie to zero.
    {"4.9406564584124654e-324", 0x0.0000000000001p-1022},
    {"2.4703282292062328e-324", 0x0.0000000000001p-1022},
    {"2.4703282292062327e-324", 0.0},
    {"-2.4703282292062327e-324", -0.0},
    {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
    {"2.2250738585072014e-308", 0x1p-1022},
    {"1e-400", 0.0},
    // Exponents of any length.
    {"1e000000000000000000005", 1e5},
    {"1e+000000000000000000000000000000000000308", 1e308},
    {"1e99999999999999999999", inf},
    {"-1e99999999999999999999", -inf},
    {"1e-99999999999999999999", 0.0},
    {"0e99999999999999999999", 0.0},
    {"1" + std::string(400, '0') + "e-99999999999999999999", 0.0},
    {"0." + std::string(400, '0') + "1e99999999999999999999", inf},
    // Texts of 10000 digits.
    {"1" + std::string(9999, '0') + "e-9999", 1.0},
    {"0." + std::string(9999, '0') + "1e10000", 1.0},
    {std::string(10000, '9'), inf},
    {"0." + std::string(10000, '9'), 1.0},
    {"-0." + std::string(10000, '0'), -0.0},
    {"1.00000000000000011102230246251565404236316680908203125" + std::string(9940, '0'), 1.0},
    {"1.00000000000000011102230246251565404236316680908203125" + std::string(9940, '0') + "1",
     0x1.0000000000001p+0},
    {"0.3" + std::string(10000, '3') + "e1", 0x1.aaaaaaaaaaaabp+1},
};

::testing::AssertionResult same_bits(const std::string& text, double got, double want) {
  if (std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "text \"" << text.substr(0, 60) << (text.size() > 60 ? "...\"" : "\"") << " ("
         << text.size() << " bytes): got " << hex(got) << ", want " << hex(want);
}

// Reads the text as a whole line and checks the exact bits stored.
void expect_reads_as(const std::string& text, double want,
                     std::size_t chunk = memory_source::whole) {
  const read_result r = read_text(text + "\n", chunk);
  ASSERT_EQ(r.outcome, scan_outcome::number) << text.substr(0, 60) << ": " << describe(r);
  EXPECT_TRUE(same_bits(text, r.value, want));
}

TEST(ReaderConversion, ExactBitPatterns) {
  for (std::size_t chunk : {memory_source::whole, std::size_t{7}}) {
    for (const auto& c : conversions) expect_reads_as(c.text, c.value, chunk);
  }
}

TEST(ReaderConversion, WordsGiveInfinitiesAndTheQuietNan) {
  const struct {
    std::string text;
    std::uint64_t bits;
  } words[] = {
      {"inf", 0x7FF0000000000000},
      {"-INF", 0xFFF0000000000000},
      {"Infinity", 0x7FF0000000000000},
      {"-iNfInItY", 0xFFF0000000000000},
      {"nan", 0x7FF8000000000000},
      {"+NaN", 0x7FF8000000000000},
      {"-nan", 0xFFF8000000000000},
      {"nan()", 0x7FF8000000000000},
      {"-nan(0x7ff0000000001)", 0xFFF8000000000000},
      {"nan(()", 0x7FF8000000000000},
      {"nan(" + std::string(10000, 'x') + ")", 0x7FF8000000000000},
      {"4*-nan", 0xFFF8000000000000},
      {"4*inf", 0x7FF0000000000000},
  };
  for (const auto& w : words) expect_reads_as(w.text, std::bit_cast<double>(w.bits));
}

// Decimal digits of m x 2^e, exactly, in positional form.
std::string exact_decimal(std::uint64_t m, int e) {
  constexpr std::uint64_t base = 1'000'000'000;
  std::vector<std::uint64_t> limbs{m % base, m / base % base, m / base / base};  // little-endian
  auto multiply = [&](std::uint64_t f) {
    std::uint64_t carry = 0;
    for (auto& l : limbs) {
      const std::uint64_t x = l * f + carry;
      l = x % base;
      carry = x / base;
    }
    while (carry != 0) {
      limbs.push_back(carry % base);
      carry /= base;
    }
  };
  for (int k = e; k > 0; k -= std::min(k, 29)) multiply(std::uint64_t{1} << std::min(k, 29));
  for (int k = -e; k > 0; k -= std::min(k, 12)) {
    std::uint64_t f = 1;
    for (int i = 0; i < std::min(k, 12); ++i) f *= 5;
    multiply(f);
  }
  std::string digits;
  for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09llu", static_cast<unsigned long long>(*it));
    digits += buf;
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (e >= 0) return digits;
  const std::size_t fraction = static_cast<std::size_t>(-e);
  if (digits.size() <= fraction) digits = std::string(fraction + 1 - digits.size(), '0') + digits;
  const std::size_t point = digits.size() - fraction;
  std::string text(digits, 0, point);
  text += '.';
  text.append(digits, point);
  return text;
}

// The same value minus a little: one unit less in the last place, then many
// nines.
std::string just_below(std::string exact) {
  for (auto it = exact.rbegin(); it != exact.rend(); ++it) {
    if (*it == '.') continue;
    if (*it != '0') {
      --*it;
      break;
    }
    *it = '9';
  }
  if (exact.find('.') == std::string::npos) exact += '.';
  return exact + std::string(5000, '9');
}

// The same value plus a little: many zeros, then a one.
std::string just_above(std::string exact) {
  if (exact.find('.') == std::string::npos) exact += '.';
  return exact + std::string(5000, '0') + "1";
}

TEST(ReaderConversion, ExactMidpointsOfHundredsOfDigits) {
  const double smallest = 0x0.0000000000001p-1022;
  const double largest_subnormal = 0x0.fffffffffffffp-1022;
  const double largest = 0x1.fffffffffffffp+1023;
  // Half the smallest subnormal: 2^-1075, 1075 digits after the point.
  const std::string half = exact_decimal(1, -1075);
  expect_reads_as(half, 0.0);
  expect_reads_as(just_above(half), smallest);
  expect_reads_as(just_below(half), 0.0);
  expect_reads_as(std::string("-").append(just_above(half)), -smallest);
  // Between the largest subnormal (odd) and 2^-1022 (even): the longest
  // midpoint of all, 768 significant digits.
  const std::string top = exact_decimal((std::uint64_t{1} << 53) - 1, -1075);
  expect_reads_as(top, 0x1p-1022);
  expect_reads_as(just_below(top), largest_subnormal);
  // Between the largest double and 2^1024: the tie goes to infinity.
  const std::string border = exact_decimal((std::uint64_t{1} << 54) - 1, 970);
  expect_reads_as(border, inf);
  expect_reads_as(just_below(border), largest);
  expect_reads_as(just_above(border), inf);
}

TEST(ReaderConversion, MidpointsOfRandomDoubles) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 300; ++i) {
    double x = std::bit_cast<double>(random() % 0x7FF0'0000'0000'0000);           // finite
    if (i % 3 == 0) x = std::ldexp(x, -1000 - static_cast<int>(random() % 200));  // many subnormals
    if (x == 0.0) continue;
    int e2 = 0;
    const double f = std::frexp(x, &e2);  // x = f * 2^e2, 0.5 <= f < 1
    int e = std::max(e2 - 53, -1074);
    const auto m = static_cast<std::uint64_t>(std::ldexp(f, e2 - e));  // x = m * 2^e exactly
    const double up = std::nextafter(x, inf);
    const std::string mid = exact_decimal(2 * m + 1, e - 1);
    expect_reads_as(mid, m % 2 == 0 ? x : up);
    expect_reads_as(just_below(mid), x);
    expect_reads_as(just_above(mid), up);
  }
}

// ---------------------------------------------------------- repeat counts

TEST(ReaderRepeatCounts, CountIsTestedThenIgnored) {
  const file_case counts[] = {
      {"0005*1", "1"},
      {"000000000000000000000000000001*5", "5"},
      {"200000000*5", "5"},
      {"200000001*5", count_overflow},
      {"100000000000000000000000000000*5", count_overflow},
      {std::string(10001, '9') + "*5", count_overflow},
      {"0*5", zero_count},
      {"000*5", zero_count},
      {"0*", zero_count},  // tested before the end of the file is looked at
      {"0*\n", zero_count},
      {"3*", "end"},
      {"3*\n", "empty"},
      {"3* 4\n", "empty"},
      {"3*,4\n", "empty"},
      {"2*.5\n", "0.5"},
      {"2*+.5e1\n", "5"},
      {"2*.\n", no_digit},
      {"2**\n", bad},
      {"2*e5\n", bad},
      {"2*3*4\n", bad},
      {"+3*2\n", bad},
      {"1e2*3\n", bad},
      {".*2\n", bad},
      {".5*2\n", bad},
      {"5.*2\n", bad},
  };
  for (std::size_t chunk : chunkings) {
    for (const auto& c : counts) {
      EXPECT_EQ(describe(read_text(c.bytes, chunk)), c.reads) << c.bytes.substr(0, 40);
    }
  }
  // One read stores one value: the next read is the next line.
  EXPECT_EQ(transcript("0.01\n3*2.5\n1\n"), "0.01 2.5 1 end");
}

// ------------------------------------------------------ the state machine

TEST(ReaderMachine, EndOfFileNeverMakesAValueBad) {
  for (int i = 0; i <= static_cast<int>(scan_state::rest_of_line); ++i) {
    const auto s = static_cast<scan_state>(i);
    EXPECT_NE(step(s, char_class::end_of_file).act, action::bad) << state_name(s);
    EXPECT_STRNE(state_name(s), "?");
  }
}

// -------------------------------------------------------- platform failure

TEST(ReaderPlatformFailure, IsReportedNotTakenForTheEnd) {
  const std::string record = "0.01\n1\n22\n3\n";
  const std::string io = "Input/output error";
  const struct {
    std::size_t fail_at;
    std::string reads;
  } cases[] = {
      {0, io},                    // before the first byte, as for a directory
      {3, io},                    // inside dt
      {7, "0.01 1 " + io},        // at the start of a line
      {8, "0.01 1 " + io},        // inside a sample
      {12, "0.01 1 22 3 " + io},  // where the file would have ended
  };
  for (std::size_t chunk : chunkings) {
    for (const auto& c : cases) {
      EXPECT_EQ(transcript(record, chunk, c.fail_at), c.reads) << "fail at " << c.fail_at;
    }
  }
  // Right after a slash that would have been the last byte: still a failure.
  EXPECT_EQ(transcript("0.01\n1.5/", memory_source::whole, 9), "0.01 " + io);
  // Inside a line being discarded.
  EXPECT_EQ(transcript("0.01 and more\n", memory_source::whole, 8), io);

  memory_source source("0.01\n", memory_source::whole, 2, EISDIR);
  record_reader reader(source);
  const read_result r = reader.read_one();
  EXPECT_EQ(r.outcome, scan_outcome::failure);
  EXPECT_EQ(r.failure, read_failure::platform);
  EXPECT_EQ(r.error_number, EISDIR);
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(reason_text(r.failure, r.error_number), "Is a directory");
}

// ------------------------------------------------------- the file wrapper

// Runs the wrapper on a real "accelerogram.dat" in a scratch folder.
class ReaderFile : public ::testing::Test {
 protected:
  static void write_input(const std::string& bytes) {
    testing::write_file("accelerogram.dat", bytes);
  }

  testing::scratch_folder folder_{true};
};

TEST_F(ReaderFile, ReadsLikeTheDriver) {
  write_input("0.01\n\n7\n,\n1.5/");
  double dt = -1;
  double samples[4] = {};
  int npts = 0;
  open_input();
  EXPECT_EQ(read_value(dt, 9, false), read_outcome::number);
  while (npts < 4 && read_value(samples[npts], 12, true) != read_outcome::end_of_file) ++npts;
  close_input();
  EXPECT_EQ(dt, 0.01);
  EXPECT_EQ(npts, 2);
  EXPECT_EQ(samples[0], 7.0);
  EXPECT_EQ(samples[1], 0.0);  // the empty value counts and stores nothing
  EXPECT_EQ(samples[2], 1.5);  // stored before the final slash, not counted
}

// A death-test pattern that matches the text literally.
std::string literally(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("()[]{}.*+?^$|\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

TEST_F(ReaderFile, FailuresEndTheRunAtTheirStatement) {
  using ::testing::ExitedWithCode;
  const std::string open_file = " (unit = 100, file = 'accelerogram.dat')\nRuntime error: ";
  double target = 0;

  write_input("");
  EXPECT_EXIT(
      {
        open_input();
        read_value(target, 9, false);
      },
      ExitedWithCode(2), literally("At line 9 of file quendrel" + open_file + "End of file\n"));

  write_input("0.01\n1\n 1.5e+ \n");
  EXPECT_EXIT(
      {
        open_input();
        read_value(target, 9, false);
        read_value(target, 12, true);
        read_value(target, 12, true);
      },
      ExitedWithCode(2), literally("At line 12 of file quendrel" + open_file + bad + "\n"));

  // A directory opens, but reading it fails: that is no end of file.
  std::filesystem::remove("accelerogram.dat");
  std::filesystem::create_directory("accelerogram.dat");
  EXPECT_EXIT(
      {
        open_input();
        read_value(target, 9, false);
      },
      ExitedWithCode(2), literally("At line 9 of file quendrel" + open_file + "Is a directory\n"));

  std::filesystem::remove("accelerogram.dat");
  EXPECT_EXIT(open_input(), ExitedWithCode(2),
              literally("At line 8 of file quendrel (unit = 100)\nRuntime error: Cannot open file "
                        "'accelerogram.dat': No such file or directory\n"));
}

}  // namespace
}  // namespace quendrel
