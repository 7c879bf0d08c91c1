// SPDX-License-Identifier: Apache-2.0
// Whole runs of the tool: how each failure of reading shows to a user, and
// that a failed run leaves every file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tool_run.h"

namespace quendrel {
namespace {

using testing::report_lines;
using testing::run_tool;
using testing::tool_result;
using testing::tool_setup;

// The closing \r\n is part of the table, so any rewrite of the old table, even one that only
// changes line endings, fails the byte-for-byte comparisons below.
const std::string old_table = "an older table that a failed run must leave alone\r\n";

// The report up to its backtrace header; the frame list is checked elsewhere.
std::vector<std::string> report_head(const std::string& err) {
  // Cuts the lines just after the backtrace header and keeps the header itself, so the result
  // lines up with the four lines built by report().
  auto lines = report_lines(err);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "Error termination. Backtrace:") {
      lines.resize(i + 1);
      return lines;
    }
  }
  // Without a header, every line comes back, so the comparison fails and shows the whole report.
  return lines;
}

// Builds the expected head: locator, reason after "Runtime error: ", a blank line, then the
// header. For example, report(dt_line, "End of file") gives four lines.
std::vector<std::string> report(const std::string& locator, const std::string& reason) {
  return {locator, "Runtime error: " + reason, "", "Error termination. Backtrace:"};
}

const std::string open_input_line = "At line 8 of file quendrel (unit = 100)";
const std::string dt_line = "At line 9 of file quendrel (unit = 100, file = 'accelerogram.dat')";
const std::string sample_line = "At line 12 of file quendrel (unit = 100, file = 'accelerogram.dat')";

// Every failed read must end with status 2, print nothing on standard output, and leave both the
// table and the input file byte-identical.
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
  // Inputs that end before a whole time step is read all report End of file at the time-step
  // locator. Faults in a sample use the sample locator instead. The NUL row gives its length, 11,
  // so the \0 stays in the string.
  const std::vector<row> rows = {
      {"empty file", "", report(dt_line, "End of file")},
      {"blank lines only", "\n  \t\r\n\r\n", report(dt_line, "End of file")},
      {"time step cut off in its exponent", "1.5e", report(dt_line, "End of file")},
      {"time step before a slash ending the file", "0.01/", report(dt_line, "End of file")},
      {"bad time step", "abc\n1.0\n", report(dt_line, "Bad real number in item 1 of list input")},
      {"byte-order mark", "\xEF\xBB\xBF" "0.01\n1.0\n", report(dt_line, "Bad real number in item 1 of list input")},
      {"time step without a digit", ".\n1.0\n", report(dt_line, "Error during floating point read")},
      {"zero repeat count", "0*0.01\n", report(dt_line, "Zero repeat count in item 1 of list input")},
      {"repeat count overflow", "200000001*0.01\n", report(dt_line, "Repeat count overflow in item 1 of list input")},
      {"empty time step", ",\n1.0\n", report(dt_line, "Empty value for the time step")},
      {"empty time step by a bare count", "3*\n1.0\n", report(dt_line, "Empty value for the time step")},
      {"bad sample", "0.01\n1.0\nabc\n2.0\n", report(sample_line, "Bad real number in item 1 of list input")},
      {"NUL where a sample starts", std::string("0.01\n1.0\n\0\n", 11), report(sample_line, "Bad real number in item 1 of list input")},
      {"sample without a digit", "0.01\n+.\n", report(sample_line, "Error during floating point read")},
      {"zero repeat count in a sample", "0.01\n1.0\n0*5\n", report(sample_line, "Zero repeat count in item 1 of list input")},
      {"repeat count overflow in a sample", "0.01\n99999999999999999999*5\n", report(sample_line, "Repeat count overflow in item 1 of list input")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets its own setup, so files left by one row cannot reach the next.
    tool_setup s;
    s.input = r.input;
    s.old_table = old_table;
    auto got = run_tool(s);
    expect_failed_run_left_files_alone(got, s);
    EXPECT_EQ(report_head(got.err), r.head);
  }
}

TEST(ReadFailures, MissingInput) {
  tool_setup s;
  s.old_table = old_table;
  auto got = run_tool(s);
  expect_failed_run_left_files_alone(got, s);
  EXPECT_EQ(report_head(got.err),
            report(open_input_line, "Cannot open file 'accelerogram.dat': No such file or directory"));
}

TEST(ReadFailures, MissingInputWithoutAnOldTableCreatesNothing) {
  // With no old table to keep, a failed run must not leave a table behind.
  auto got = run_tool(tool_setup{});
  EXPECT_EQ(got.exit_status, 2);
  EXPECT_FALSE(got.table.has_value());
}

// The directory opens but cannot be read: a failing read must not pose as
// the end of the file.
TEST(ReadFailures, InputIsADirectory) {
  tool_setup s;
  s.old_table = old_table;
  // Opening succeeds here, so the failure comes from the first read and is reported at the
  // time-step locator, not the open locator.
  s.prepare = [](const std::string& dir) { std::filesystem::create_directory(dir + "/accelerogram.dat"); };
  auto got = run_tool(s);
  EXPECT_EQ(got.exit_status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.table, old_table);
  EXPECT_EQ(report_head(got.err), report(dt_line, "Is a directory"));
}

TEST(ReadFailures, UnreadableInput) {
  tool_setup s;
  s.input = "0.01\n1.0\n";
  s.old_table = old_table;
  // Mode 0200 lets the owner write but not read, so the open fails with Permission denied.
  s.prepare = [](const std::string& dir) { ::chmod((dir + "/accelerogram.dat").c_str(), 0200); };
  s.unprivileged = true;  // root reads anything
  auto got = run_tool(s);
  // A run that could not switch users signals it through this status, and the test is skipped
  // rather than failed.
  if (got.exit_status == testing::could_not_drop_root) GTEST_SKIP() << "cannot switch to an unprivileged user";
  expect_failed_run_left_files_alone(got, s);
  EXPECT_EQ(report_head(got.err),
            report(open_input_line, "Cannot open file 'accelerogram.dat': Permission denied"));
}

TEST(ReadFailures, ClosedStandardErrorKeepsTheExitStatus) {
  tool_setup s;
  s.input = "0.01\nabc\n";
  s.old_table = old_table;
  // With descriptor 2 closed in the child, the report has nowhere to go, yet the status and the
  // old table must still be as in any failed run.
  s.in_child = [] { ::close(2); };
  auto got = run_tool(s);
  EXPECT_EQ(got.exit_status, 2);
  EXPECT_EQ(got.table, old_table);
}

TEST(SuccessfulRun, WritesNothingToEitherStream) {
  // The three inputs cover samples, a time step alone, and CRLF lines with a trailing blank line;
  // none may print anything.
  for (const char* input : {"0.01\n1.0\n2.0\n", "0.01\n", "0.01\r\n1.0\r\n\r\n"}) {
    SCOPED_TRACE(input);
    auto got = testing::run_tool_on(input);
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
  }
}

}  // namespace
}  // namespace quendrel
