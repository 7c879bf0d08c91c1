// SPDX-License-Identifier: Apache-2.0
// Whole runs of the tool: what a user sees of each run (exit status, both
// standard streams, the report's lines) and what the files hold afterwards,
// for failures of reading, tables written whole or cut short by a fault, and
// the real records.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spectral/fft.h"
#include "tests/support.h"
#include "textio/field.h"
#include "textio/writer.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::report_head;
using testing::report_lines;
using testing::run_tool;
using testing::run_tool_on;
using testing::tool_result;
using testing::tool_setup;

// A record of n samples after the time step, one per line.
std::string record(const char* dt, int n) {
  std::string text = std::string(dt) + "\n";
  char line[40];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%.7E\n", std::sin(i * 0.13) + 0.3 * std::sin(i * 0.011));
    text += line;
  }
  return text;
}

std::vector<std::string> report(const std::string& locator, const std::string& reason) {
  return {locator, "Runtime error: " + reason, "", "Error termination. Backtrace:"};
}

// A report on the table: the file is named from the moment its open succeeded.
std::vector<std::string> table_report(int statement, bool file_named, const std::string& reason) {
  std::string locator = "At line " + std::to_string(statement) + " of file quendrel (unit = 110";
  locator += file_named ? ", file = 'accelerogram.decom')" : ")";
  return report(locator, reason);
}

// ---- Reading the record ----

const std::string old_table_of_reads = "an older table that a failed run must leave alone\r\n";

const std::string open_input_line = "At line 8 of file quendrel (unit = 100)";
const std::string dt_line = "At line 9 of file quendrel (unit = 100, file = 'accelerogram.dat')";
const std::string sample_line =
    "At line 12 of file quendrel (unit = 100, file = 'accelerogram.dat')";

void expect_failed_run_left_files_alone(const tool_result& r, const tool_setup& s) {
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.table, s.old_table);
  EXPECT_EQ(r.input_after, s.input);
}

TEST(ReadFailures, ReportLinesAndNothingChanged) {
  struct row {
    const char* what;
    std::string input;
    std::vector<std::string> head;
  };
  const std::vector<row> rows = {
      {"empty file", "", report(dt_line, "End of file")},
      {"blank lines only", "\n  \t\r\n\r\n", report(dt_line, "End of file")},
      {"time step cut off in its exponent", "1.5e", report(dt_line, "End of file")},
      {"time step before a slash ending the file", "0.01/", report(dt_line, "End of file")},
      {"bad time step", "abc\n1.0\n", report(dt_line, "Bad real number in item 1 of list input")},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "0.01\n1.0\n",
       report(dt_line, "Bad real number in item 1 of list input")},
      {"time step without a digit", ".\n1.0\n",
       report(dt_line, "Error during floating point read")},
      {"zero repeat count", "0*0.01\n",
       report(dt_line, "Zero repeat count in item 1 of list input")},
      {"repeat count overflow", "200000001*0.01\n",
       report(dt_line, "Repeat count overflow in item 1 of list input")},
      {"empty time step", ",\n1.0\n", report(dt_line, "Empty value for the time step")},
      {"empty time step by a bare count", "3*\n1.0\n",
       report(dt_line, "Empty value for the time step")},
      {"bad sample", "0.01\n1.0\nabc\n2.0\n",
       report(sample_line, "Bad real number in item 1 of list input")},
      {"NUL where a sample starts", std::string("0.01\n1.0\n\0\n", 11),
       report(sample_line, "Bad real number in item 1 of list input")},
      {"sample without a digit", "0.01\n+.\n",
       report(sample_line, "Error during floating point read")},
      {"zero repeat count in a sample", "0.01\n1.0\n0*5\n",
       report(sample_line, "Zero repeat count in item 1 of list input")},
      {"repeat count overflow in a sample", "0.01\n99999999999999999999*5\n",
       report(sample_line, "Repeat count overflow in item 1 of list input")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    tool_setup s;
    s.input = r.input;
    s.old_table = old_table_of_reads;
    auto got = run_tool(s);
    expect_failed_run_left_files_alone(got, s);
    EXPECT_EQ(report_head(got.err), r.head);
  }
}

TEST(ReadFailures, MissingInput) {
  tool_setup s;
  s.old_table = old_table_of_reads;
  auto got = run_tool(s);
  expect_failed_run_left_files_alone(got, s);
  EXPECT_EQ(
      report_head(got.err),
      report(open_input_line, "Cannot open file 'accelerogram.dat': No such file or directory"));
}

TEST(ReadFailures, MissingInputWithoutAnOldTableCreatesNothing) {
  auto got = run_tool(tool_setup{});
  EXPECT_EQ(got.exit_status, 2);
  EXPECT_FALSE(got.table.has_value());
}

// The directory opens but cannot be read: a failing read must not pose as
// the end of the file.
TEST(ReadFailures, InputIsADirectory) {
  tool_setup s;
  s.old_table = old_table_of_reads;
  s.prepare = [](const std::string& dir) {
    std::filesystem::create_directory(dir + "/accelerogram.dat");
  };
  auto got = run_tool(s);
  EXPECT_EQ(got.exit_status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.table, old_table_of_reads);
  EXPECT_EQ(report_head(got.err), report(dt_line, "Is a directory"));
}

TEST(ReadFailures, UnreadableInput) {
  tool_setup s;
  s.input = "0.01\n1.0\n";
  s.old_table = old_table_of_reads;
  s.prepare = [](const std::string& dir) { ::chmod((dir + "/accelerogram.dat").c_str(), 0200); };
  s.unprivileged = true;  // root reads anything
  auto got = run_tool(s);
  if (got.exit_status == testing::could_not_drop_root)
    GTEST_SKIP() << "cannot switch to an unprivileged user";
  expect_failed_run_left_files_alone(got, s);
  EXPECT_EQ(report_head(got.err),
            report(open_input_line, "Cannot open file 'accelerogram.dat': Permission denied"));
}

TEST(ReadFailures, ClosedStandardErrorKeepsTheExitStatus) {
  tool_setup s;
  s.input = "0.01\nabc\n";
  s.old_table = old_table_of_reads;
  s.in_child = [] { ::close(2); };
  auto got = run_tool(s);
  EXPECT_EQ(got.exit_status, 2);
  EXPECT_EQ(got.table, old_table_of_reads);
}

TEST(SuccessfulRun, WritesNothingToEitherStream) {
  for (const char* input : {"0.01\n1.0\n2.0\n", "0.01\n", "0.01\r\n1.0\r\n\r\n"}) {
    SCOPED_TRACE(input);
    auto got = testing::run_tool_on(input);
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
  }
}

// The tool takes no arguments and ignores any: `quendrel --help` in a record
// folder decomposes it like a plain run, silently, over the table there.
TEST(SuccessfulRun, ArgumentsAreIgnored) {
  testing::scratch_folder dir;
  testing::write_file(dir.path() + "/accelerogram.dat", "0.01\n1.0\n-2.0\n0.5\n");
  const testing::process_result plain = testing::run_program(testing::tool_path(), {}, dir.path());
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  const std::string table = read_file(dir.path() + "/accelerogram.decom");
  ASSERT_EQ(table.size(), 3u * 464);
  const std::vector<std::string> argument_lists[] = {
      {"--help"}, {"--version"}, {"-h", "-o", "elsewhere.decom", "other.dat"}, {""}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(args[0]);
    testing::write_file(dir.path() + "/accelerogram.decom", "an older table\r\n");
    const testing::process_result r = testing::run_program(testing::tool_path(), args, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path() + "/accelerogram.decom"), table);
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/elsewhere.decom"));
}

// The most samples a record may hold: the 100000th value is read, the line
// after it never is, whatever it holds (a value, or text that would end the
// run with a report). Values as the CR LF lines of another program.
TEST(RecordLimit, ReadsOneHundredThousandSamplesAndNoMore) {
  constexpr int most = 100000;
  std::string full = "0.01\n";
  for (int i = 1; i <= most; ++i) full += "  " + std::to_string(i % 977) + ".25e-2\r\n";
  const struct {
    const char* what;
    std::string after;
  } cases[] = {{"a value after the last sample", "7.5\n8.5\n"},
               {"a bad value after the last sample", "abc\n"}};
  std::optional<std::string> first_table;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tool_result r = run_tool_on(full + c.after);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.table.has_value());
    ASSERT_EQ(r.table->size(), static_cast<std::size_t>(most) * row_bytes);
    EXPECT_EQ(r.table->substr(static_cast<std::size_t>(most - 1) * row_bytes, field_width),
              "   0.99999E+03");
    // What follows the last sample changes nothing at all.
    if (first_table) {
      EXPECT_TRUE(*r.table == *first_table) << "the line after the last sample changed the table";
    } else {
      first_table = r.table;
    }
  }
}

// ---- Tables of successful and failed writes ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool well_formed_field(std::string_view f) {
  if (f == "           NaN" || f == "      Infinity" || f == "     -Infinity") return true;
  if (f.size() != 14 || (f.substr(0, 5) != "   0." && f.substr(0, 5) != "  -0.")) return false;
  for (int i = 5; i < 10; ++i) {
    if (!is_digit(f[i])) return false;
  }
  // Only a zero has the digits 00000, and its exponent part is E+00.
  const bool digits_zero = f.substr(5, 5) == "00000";
  if (digits_zero && f.substr(10) != "E+00") return false;
  const bool letter = f[10] == 'E';
  const std::string_view q = f.substr(letter ? 12 : 11);
  const char q_sign = f[letter ? 11 : 10];
  if ((q_sign != '+' && q_sign != '-') || !is_digit(q[0]) || !is_digit(q[1]) ||
      (!letter && !is_digit(q[2]))) {
    return false;
  }
  // Two digits with the letter up to |q| = 99, three without it beyond.
  if (!letter && q[0] == '0') return false;
  return digits_zero || f[5] != '0';
}

using table_row = std::array<std::string_view, row_fields>;

// Rows of 464 bytes ending CR LF and nothing else, every field well formed.
// Returns the fields row by row, as views into `table`.
std::vector<table_row> table_fields(const std::string& table) {
  std::vector<table_row> rows;
  EXPECT_EQ(table.size() % row_bytes, 0u) << "size " << table.size();
  const std::string_view all(table);
  for (size_t at = 0; at + row_bytes <= table.size(); at += row_bytes) {
    const std::string_view row = all.substr(at, row_bytes);
    EXPECT_EQ(row.substr(row_bytes - 2), "\r\n") << "row " << at / row_bytes + 1;
    table_row fields;
    for (int f = 0; f < row_fields; ++f) {
      fields[f] = row.substr(static_cast<size_t>(f) * field_width, field_width);
      if (!well_formed_field(fields[f])) {
        ADD_FAILURE() << "row " << at / row_bytes + 1 << " field " << f + 1 << ": \"" << fields[f]
                      << "\"";
        return rows;
      }
    }
    rows.push_back(fields);
  }
  return rows;
}

std::string field(double x) {
  char f[field_width];
  format_field_general(x, f);
  return std::string(f, field_width);
}

struct table_run_case {
  const char* name;
  const char* dt;
  int samples;
  std::optional<std::string> old_table;
};

TEST(TableRuns, RowsAndTimeColumnWhateverStoodBefore) {
  const table_run_case cases[] = {
      {"new file", "0.01", 40, std::nullopt},
      {"old longer file", "0.01", 40, std::string(100 * row_bytes + 3, 'x')},
      {"old empty file", "0.01", 40, std::string()},
      {"no sample, no file", "0.01", 0, std::nullopt},
      {"no sample, old file", "0.01", 0, std::string(3 * row_bytes, 'x')},
      {"more rows than one buffer", "0.005", 2 * buffered_rows + 5, std::string(10, 'x')},
      {"negative time step", "-0.01", 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tool_setup s;
    s.input = record(c.dt, c.samples);
    s.old_table = c.old_table;
    const tool_result r = run_tool(s);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.table.has_value());
    ASSERT_EQ(r.table->size(), static_cast<size_t>(c.samples) * row_bytes);
    const auto rows = table_fields(*r.table);
    const double dt = std::strtod(c.dt, nullptr);
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i][0], field(static_cast<double>(i) * dt)) << "time of row " << i + 1;
    }
  }
}

TEST(TableRuns, TimeOfTheFirstRowsAsWritten) {
  const tool_result negative = run_tool_on(record("-0.01", 2));
  ASSERT_TRUE(negative.table.has_value());
  EXPECT_EQ(negative.table->substr(0, field_width), "  -0.00000E+00");
  EXPECT_EQ(negative.table->substr(row_bytes, field_width), "  -0.10000E-01");
  const tool_result positive = run_tool_on(record("0.01", 2));
  ASSERT_TRUE(positive.table.has_value());
  EXPECT_EQ(positive.table->substr(0, field_width), "   0.00000E+00");
  EXPECT_EQ(positive.table->substr(row_bytes, field_width), "   0.10000E-01");
}

// Runs the tool as an unprivileged user, for whom file rights count.

struct failure_case {
  const char* name;
  int samples;
  std::optional<std::string> old_table;
  std::function<void(const std::string& dir)> prepare;
  std::function<void()> in_child;
  std::vector<std::string> head;
  // What must stand in the file afterwards (nullopt: no regular file).
  std::function<std::optional<std::string>(const tool_setup&)> table_after;
  bool unprivileged = false;  // root may write anything
};

TEST(TableRuns, FailuresReportAndKeepWhatWasWritten) {
  const std::string old_table = "an older table\r\n";
  auto same_as_before = [](const tool_setup& s) { return s.old_table; };
  auto no_file = [](const tool_setup&) { return std::optional<std::string>(); };
  auto link_to_dev_full = [](const std::string& dir) {
    std::filesystem::create_symlink("/dev/full", dir + "/accelerogram.decom");
  };
  // A limit between the first and the second buffer of rows.
  constexpr rlim_t size_limit = (buffered_rows + 100) * row_bytes + 77;
  auto limit_file_size = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{size_limit, size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  };
  // The tool itself keeps a file-size limit from killing it without a report.
  auto limit_file_size_signal_default = [] {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{size_limit, size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  };
  // The rows that fit whole; the part of a row beyond them is cut off.
  auto rows_up_to_the_limit = [](const tool_setup& s) {
    const tool_result full = run_tool_on(*s.input);
    return std::optional<std::string>(full.table->substr(0, size_limit / row_bytes * row_bytes));
  };
  const std::string cannot_open = "Cannot open file 'accelerogram.decom': ";
  const failure_case cases[] = {
      {"read-only old table", 5, old_table,
       [](const std::string& dir) { ::chmod((dir + "/accelerogram.decom").c_str(), 0444); },
       nullptr, table_report(31, false, cannot_open + "Permission denied"), same_as_before, true},
      {"directory of that name", 5, std::nullopt,
       [](const std::string& dir) {
         std::filesystem::create_directory(dir + "/accelerogram.decom");
       },
       nullptr, table_report(31, false, cannot_open + "Is a directory"), no_file},
      {"folder where no file may be created", 5, std::nullopt,
       [](const std::string& dir) { ::chmod(dir.c_str(), 0555); }, nullptr,
       table_report(31, false, cannot_open + "Permission denied"), no_file, true},
      {"full disk for the last rows", 5, std::nullopt, link_to_dev_full, nullptr,
       table_report(35, true, "No space left on device"), no_file},
      {"full disk while rows are written", buffered_rows + 5, std::nullopt, link_to_dev_full,
       nullptr, table_report(33, true, "No space left on device"), no_file},
      {"file-size limit", 3 * buffered_rows, old_table, nullptr, limit_file_size,
       table_report(33, true, "File too large"), rows_up_to_the_limit},
      {"file-size limit, its signal at the default action", 3 * buffered_rows, old_table, nullptr,
       limit_file_size_signal_default, table_report(33, true, "File too large"),
       rows_up_to_the_limit},
  };
  std::string not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tool_setup s;
    s.input = record("0.01", c.samples);
    s.old_table = c.old_table;
    s.prepare = c.prepare;
    s.in_child = c.in_child;
    s.unprivileged = c.unprivileged;
    const tool_result r = run_tool(s);
    if (r.exit_status == testing::could_not_drop_root) {
      not_run += std::string(" '") + c.name + "'";
      continue;
    }
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(report_head(r.err), c.head);
    EXPECT_EQ(r.table, c.table_after(s));
    EXPECT_EQ(r.input_after, s.input);
  }
  if (!not_run.empty())
    GTEST_SKIP() << "cannot switch to an unprivileged user, not run:" << not_run;
}

// With dt = 0.05 s the Nyquist line lies near 62.8 rad/s, below bands 1 to 4:
// those bands hold no line and their columns are NaN from the first row to
// the last; every other column holds numbers.
TEST(TableRuns, EmptyBandsShowNaNInEveryRow) {
  const tool_result r = run_tool_on(record("0.05", 300));
  ASSERT_EQ(r.exit_status, 0);
  ASSERT_TRUE(r.table.has_value());
  const auto rows = table_fields(*r.table);
  ASSERT_EQ(rows.size(), 300u);
  for (size_t i = 0; i < rows.size(); ++i) {
    for (int band = 1; band <= 32; ++band) {
      const bool nan = rows[i][band] == "           NaN";
      ASSERT_EQ(nan, band <= 4) << "row " << i + 1 << " band " << band << ": \"" << rows[i][band]
                                << "\"";
    }
  }
}

// ---- Faults while the table is written ----

// An older table of this many whole rows, each row telling its number, so
// that any byte of it found in a new table stands out.
std::string older_table(int rows) {
  std::string t;
  for (int i = 0; i < rows; ++i) {
    std::string row = "old row " + std::to_string(i + 1);
    row.resize(row_bytes - 2, '#');
    t += row + "\r\n";
  }
  return t;
}

// Why the runs under strace cannot be made here; empty when they can.
std::string strace_missing() {
  static const std::string why = [] {
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
      return std::string("strace is not installed");
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
      return std::string("strace cannot trace a process here");
    }
    return std::string();
  }();
  return why;
}

// Runs the tool under strace, the first call of `syscalls` on the table that
// counts as number `when` failing with `error`.
std::vector<std::string> inject(const std::string& syscalls, const char* error, int when) {
  return {"strace",
          "-o",
          "/dev/null",
          "-P",
          "{dir}/accelerogram.decom",
          "-e",
          "trace=" + syscalls,
          "-e",
          "inject=" + syscalls + ":error=" + error + ":when=" + std::to_string(when)};
}

std::function<void()> file_size_limit(rlim_t bytes) {
  return [bytes] {
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  };
}

struct fault_case {
  const char* name;
  int samples;
  std::optional<std::string> old_table;
  std::vector<std::string> run_under;  // under strace when not empty
  std::function<void()> in_child;
  std::optional<std::size_t> tmpfs_bytes;
  std::vector<std::string> head;
  // The table afterwards, from the whole table that a run without the fault
  // writes; nullopt for no file.
  std::function<std::optional<std::string>(const std::string& whole)> table_after;
};

// Runs each case and checks the exit status, the report and the files; the
// cases that cannot be made here are named in one skip at the end.
void run_fault_cases(const std::vector<fault_case>& cases) {
  std::string not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.run_under.empty() && !strace_missing().empty()) {
      not_run += std::string(" '") + c.name + "' (" + strace_missing() + ")";
      continue;
    }
    tool_setup s;
    s.input = record("0.01", c.samples);
    s.old_table = c.old_table;
    s.run_under = c.run_under;
    s.in_child = c.in_child;
    s.tmpfs_bytes = c.tmpfs_bytes;
    const tool_result r = run_tool(s);
    if (!r.not_run.empty()) {
      not_run += std::string(" '") + c.name + "' (" + r.not_run + ")";
      continue;
    }
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(report_head(r.err), c.head);
    const tool_result whole = run_tool_on(*s.input);
    ASSERT_EQ(whole.exit_status, 0);
    const auto want = c.table_after(*whole.table);
    EXPECT_EQ(r.table.has_value(), want.has_value());
    if (r.table && want) {
      EXPECT_EQ(r.table->size(), want->size());
      EXPECT_TRUE(*r.table == *want) << "the table differs from the one expected";
    }
    EXPECT_EQ(r.input_after, s.input);
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run:" << not_run;
}

auto unchanged(const std::string& old) {
  return [old](const std::string&) { return std::optional<std::string>(old); };
}

auto first_rows(std::size_t rows) {
  return [rows](const std::string& whole) {
    return std::optional<std::string>(whole.substr(0, rows * row_bytes));
  };
}

// A first row that does not go through whole, or whose old content cannot
// be cut behind it, leaves the old table byte for byte as it was, and the
// exit writes nothing again.
TEST(TableFaults, FailedFirstRowLeavesTheOldTableAsItWas) {
  const std::string old = older_table(600);
  const std::string short_old = "an older table, shorter than a row\r\n";
  const std::vector<fault_case> cases = {
      {"file-size limit inside the first row",
       40,
       old,
       {},
       file_size_limit(100),
       std::nullopt,
       table_report(33, true, "File too large"),
       unchanged(old)},
      {"file-size limit past a short old table",
       40,
       short_old,
       {},
       file_size_limit(300),
       std::nullopt,
       table_report(33, true, "File too large"),
       unchanged(short_old)},
      {"file-size limit at 0",
       40,
       old,
       {},
       file_size_limit(0),
       std::nullopt,
       table_report(33, true, "File too large"),
       unchanged(old)},
      {"I/O error on the first write", 40, old, inject("write", "EIO", 1), nullptr, std::nullopt,
       table_report(33, true, "Input/output error"), unchanged(old)},
      {"I/O error on the cut behind the first row", 40, old, inject("ftruncate", "EIO", 1), nullptr,
       std::nullopt, table_report(33, true, "Input/output error"), unchanged(old)},
      {"cut behind the first row of a short old table refused", 40, short_old,
       inject("ftruncate", "EPERM", 1), nullptr, std::nullopt,
       table_report(33, true, "Operation not permitted"), unchanged(short_old)},
  };
  run_fault_cases(cases);
}

// A write refused part-way leaves exactly the whole rows stored before it:
// no partial row, nothing of an old table behind them.
TEST(TableFaults, RefusedWriteLeavesWholeRowsOnly) {
  const std::string old = older_table(3000);
  constexpr std::size_t whole_rows = 2 * buffered_rows + 17;
  const rlim_t mid_row = whole_rows * row_bytes + 368;
  const std::vector<fault_case> cases = {
      {"file-size limit mid-row, new file",
       3 * buffered_rows + 10,
       std::nullopt,
       {},
       file_size_limit(mid_row),
       std::nullopt,
       table_report(33, true, "File too large"),
       first_rows(whole_rows)},
      {"file-size limit mid-row, longer old table",
       3 * buffered_rows + 10,
       old,
       {},
       file_size_limit(mid_row),
       std::nullopt,
       table_report(33, true, "File too large"),
       first_rows(whole_rows)},
      {"file-size limit mid-row in the last rows",
       2 * buffered_rows + 40,
       old,
       {},
       file_size_limit(mid_row),
       std::nullopt,
       table_report(35, true, "File too large"),
       first_rows(whole_rows)},
      // The first row and the first full buffer go through.
      {"I/O error on the third write", 3 * buffered_rows, old, inject("write", "EIO", 3), nullptr,
       std::nullopt, table_report(33, true, "Input/output error"), first_rows(buffered_rows + 1)},
      {"I/O error on the last rows", 100, std::nullopt, inject("write", "EIO", 1), nullptr,
       std::nullopt, table_report(35, true, "Input/output error"), first_rows(0)},
  };
  run_fault_cases(cases);
}

// A small tmpfs that fills up while rows are written: whatever part of a row
// it took is cut off again.
TEST(TableFaults, FullDiskLeavesWholeRowsOnly) {
  constexpr std::size_t disk = 64 * 1024;
  auto whole_rows_of = [](const std::string& whole) { return std::optional<std::string>(whole); };
  std::vector<fault_case> cases = {
      {"disk full while rows are written",
       2 * buffered_rows,
       std::nullopt,
       {},
       nullptr,
       disk,
       table_report(33, true, "No space left on device"),
       whole_rows_of},
      {"disk full for the last rows",
       300,
       std::nullopt,
       {},
       nullptr,
       disk,
       table_report(35, true, "No space left on device"),
       whole_rows_of},
  };
  // How many rows fit depends on the page size and on the input's share of
  // the disk: the table must be some whole rows of the new table, fewer than
  // all of them.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tool_setup s;
    s.input = record("0.01", c.samples);
    s.tmpfs_bytes = c.tmpfs_bytes;
    const tool_result r = run_tool(s);
    if (!r.not_run.empty()) GTEST_SKIP() << r.not_run;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(report_head(r.err), c.head);
    ASSERT_TRUE(r.table.has_value());
    EXPECT_EQ(r.table->size() % row_bytes, 0u)
        << "a partial row is left: " << r.table->size() << " bytes";
    EXPECT_GT(r.table->size(), 0u);
    const tool_result whole = run_tool_on(*s.input);
    ASSERT_LT(r.table->size(), whole.table->size());
    EXPECT_TRUE(*r.table == whole.table->substr(0, r.table->size()))
        << "the rows differ from the new table's";
    EXPECT_EQ(r.input_after, s.input);
  }
}

// A table that is the record itself, by a hard or a symbolic link, is
// refused before anything is written.
TEST(TableFaults, TableThatIsTheInputIsRefused) {
  const struct {
    const char* name;
    bool symbolic;
  } links[] = {{"hard link", false}, {"symbolic link", true}};
  for (const auto& l : links) {
    SCOPED_TRACE(l.name);
    tool_setup s;
    s.input = record("0.01", 50);
    s.prepare = [&](const std::string& dir) {
      namespace fs = std::filesystem;
      if (l.symbolic) {
        fs::create_symlink("accelerogram.dat", dir + "/accelerogram.decom");
      } else {
        fs::create_hard_link(dir + "/accelerogram.dat", dir + "/accelerogram.decom");
      }
    };
    const tool_result r = run_tool(s);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        report_head(r.err),
        table_report(
            31, false,
            "Cannot open file 'accelerogram.decom': Same file as the input 'accelerogram.dat'"));
    EXPECT_EQ(r.input_after, s.input);
    EXPECT_EQ(r.table, s.input);
  }
}

// The open step fails after the open itself: a file this run created is
// removed, one that stood before is left as it was.
TEST(TableFaults, FailedOpenRemovesOnlyTheFileItCreated) {
  const std::string old = older_table(10);
  const std::vector<fault_case> cases = {
      {"status of a new file refused", 40, std::nullopt, inject("%fstat", "EIO", 1), nullptr,
       std::nullopt,
       table_report(31, false, "Cannot open file 'accelerogram.decom': Input/output error"),
       [](const std::string&) { return std::optional<std::string>(); }},
      {"status of an old empty file refused", 40, std::string(), inject("%fstat", "EIO", 1),
       nullptr, std::nullopt,
       table_report(31, false, "Cannot open file 'accelerogram.decom': Input/output error"),
       unchanged("")},
      {"status of an old table refused", 40, old, inject("%fstat", "EIO", 1), nullptr, std::nullopt,
       table_report(31, false, "Cannot open file 'accelerogram.decom': Input/output error"),
       unchanged(old)},
  };
  run_fault_cases(cases);
}

// ---- Real records ----

// A field's value; both exponent forms, NaN as itself.
double field_value(std::string_view f) {
  if (f == "           NaN") return std::numeric_limits<double>::quiet_NaN();
  const double mantissa = std::strtod(std::string(f.substr(0, 10)).c_str(), nullptr);
  const int exponent = std::atoi(std::string(f.substr(f[10] == 'E' ? 11 : 10)).c_str());
  return mantissa * std::pow(10.0, exponent);
}

struct accelerogram {
  double dt = 0;
  std::vector<double> values;
};

// The records are plain decimal numbers, the time step and then one sample
// per line, each line ended by LF.
accelerogram read_record(const std::string& text) {
  accelerogram a;
  const char* p = text.c_str();
  char* end = nullptr;
  a.dt = std::strtod(p, &end);
  for (p = end; *p != '\0'; p = end) {
    const double v = std::strtod(p, &end);
    if (end == p) break;
    a.values.push_back(v);
  }
  return a;
}

// The record with its spectral lines outside the 32 bands removed: an ideal
// band pass by the tool's own zero-padded transform of the same length, the
// lines on the frequency axis the tool lays out.
std::vector<double> band_passed(const accelerogram& a) {
  const int npts = static_cast<int>(a.values.size());
  int m = 14;
  while ((1 << m) < npts + 1) ++m;
  const int n = 1 << m, h = n / 2;
  std::vector<double> x(2 * static_cast<size_t>(n), 0.0);
  for (int j = 0; j < npts; ++j) x[2 * j] = a.values[j];
  fft(x.data(), m, n, 1);
  const double pi = 3.141592653589793;
  const double d_omega = (pi + pi) * ((0.5 / a.dt) / h);
  const double lowest = 0.555360367269796,
               highest = 0.1421722540210676e3;  // band 32's lo, band 1's hi
  for (int k = 0; k < n; ++k) {
    const double w = std::fabs(static_cast<double>(k < h ? k : k - n) * d_omega);
    if (!(w >= lowest && w <= highest)) x[2 * k] = x[2 * k + 1] = 0.0;
  }
  fft(x.data(), m, n, 0);
  std::vector<double> y(static_cast<size_t>(npts));
  for (int j = 0; j < npts; ++j) y[j] = x[2 * j];
  return y;
}

TEST(RealRecords, ColumnsAddUpToTheBandPassedRecord) {
  const std::string records = testing::records_dir();
  if (records.empty())
    GTEST_SKIP() << "no records: the shared data folder is not configured or holds none";
  std::error_code ec;
  int runs = 0;
  for (const auto& entry : fs::directory_iterator(records)) {
    const fs::path path = entry.path() / "accelerogram.dat";
    if (!fs::is_regular_file(path, ec)) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++runs;
    const std::string input = read_file(path.string());
    const accelerogram a = read_record(input);
    ASSERT_GT(a.values.size(), 0u);
    const tool_result r = run_tool_on(input);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_TRUE(r.table.has_value());
    ASSERT_EQ(r.table->size(), a.values.size() * row_bytes);
    const auto rows = table_fields(*r.table);
    ASSERT_EQ(rows.size(), a.values.size());

    // A column is all NaN (a band without lines, counted as zero) or has none.
    int nan_columns = 0;
    std::vector<bool> column_nan(row_fields);
    for (int f = 1; f < row_fields; ++f) {
      column_nan[f] = rows[0][f] == "           NaN";
      nan_columns += column_nan[f];
    }
    const std::vector<double> want = band_passed(a);
    double diff_squares = 0, record_squares = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i][0], field(static_cast<double>(i) * a.dt)) << "time of row " << i + 1;
      double sum = 0;
      for (int f = 1; f < row_fields; ++f) {
        const double v = field_value(rows[i][f]);
        ASSERT_EQ(std::isnan(v), column_nan[f]) << "row " << i + 1 << " band " << f;
        if (!column_nan[f]) sum += v;
      }
      diff_squares += (sum - want[i]) * (sum - want[i]);
      record_squares += a.values[i] * a.values[i];
    }
    const double relative = std::sqrt(diff_squares / record_squares);
    EXPECT_LT(relative, 1e-4);
    std::printf("  %-24s %6zu rows, %d empty bands, RMS difference / RMS of record %.2e\n",
                entry.path().filename().c_str(), rows.size(), nan_columns, relative);
  }
  if (runs == 0) GTEST_SKIP() << "no records in " << records;
}

// This machine's C library picks variants of sin, cos and atan2 built on
// fused multiply-add at run time; they differ from the plain ones in the last
// bit for a few arguments in 10000. The tables of the real records must not
// depend on which variants the processor gets.
TEST(RealRecords, SameTablesWithThePlainVariantsOfTheMathLibrary) {
  const std::string records = testing::records_dir();
  if (records.empty())
    GTEST_SKIP() << "no records: the shared data folder is not configured or holds none";
  int runs = 0;
  for (const auto& entry : fs::directory_iterator(records)) {
    const fs::path path = entry.path() / "accelerogram.dat";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++runs;
    tool_setup s;
    s.input = read_file(path.string());
    const tool_result chosen = run_tool(s);
    s.environment = {"GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA"};
    const tool_result plain = run_tool(s);
    ASSERT_EQ(chosen.exit_status, 0) << chosen.err;
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    ASSERT_TRUE(chosen.table && plain.table);
    ASSERT_EQ(chosen.table->size(), plain.table->size());
    const auto at =
        std::mismatch(chosen.table->begin(), chosen.table->end(), plain.table->begin()).first -
        chosen.table->begin();
    EXPECT_TRUE(*chosen.table == *plain.table)
        << "the tables differ first in row " << at / row_bytes + 1 << ", field "
        << at % row_bytes / field_width + 1;
  }
  if (runs == 0) GTEST_SKIP() << "no records in " << records;
}

}  // namespace
}  // namespace quendrel
