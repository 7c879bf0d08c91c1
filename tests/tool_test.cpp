// SPDX-License-Identifier: Apache-2.0
// Whole runs of the tool: what a user sees of each run and what the files
// hold afterwards.
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tool_run.h"
#include "textio/writer.h"

namespace quendrel {
namespace {

using testing::report_head;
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

std::vector<std::string> table_report(int statement, bool file_named, const std::string& reason) {
  std::string locator = "At line " + std::to_string(statement) + " of file quendrel (unit = 110";
  locator += file_named ? ", file = 'accelerogram.decom')" : ")";
  return {locator, "Runtime error: " + reason, "", "Error termination. Backtrace:"};
}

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
    if (std::system("command -v strace >/dev/null 2>&1") != 0) return std::string("strace is not installed");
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
  return {"strace", "-o", "/dev/null", "-P", "{dir}/accelerogram.decom", "-e", "trace=" + syscalls,
          "-e", "inject=" + syscalls + ":error=" + error + ":when=" + std::to_string(when)};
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
  return [rows](const std::string& whole) { return std::optional<std::string>(whole.substr(0, rows * row_bytes)); };
}

// A first row that does not go through whole, or whose old content cannot
// be cut behind it, leaves the old table byte for byte as it was, and the
// exit writes nothing again.
TEST(TableFaults, FailedFirstRowLeavesTheOldTableAsItWas) {
  const std::string old = older_table(600);
  const std::string short_old = "an older table, shorter than a row\r\n";
  const std::vector<fault_case> cases = {
      {"file-size limit inside the first row", 40, old, {}, file_size_limit(100), std::nullopt,
       table_report(33, true, "File too large"), unchanged(old)},
      {"file-size limit past a short old table", 40, short_old, {}, file_size_limit(300), std::nullopt,
       table_report(33, true, "File too large"), unchanged(short_old)},
      {"file-size limit at 0", 40, old, {}, file_size_limit(0), std::nullopt,
       table_report(33, true, "File too large"), unchanged(old)},
      {"I/O error on the first write", 40, old, inject("write", "EIO", 1), nullptr, std::nullopt,
       table_report(33, true, "Input/output error"), unchanged(old)},
      {"I/O error on the cut behind the first row", 40, old, inject("ftruncate", "EIO", 1), nullptr, std::nullopt,
       table_report(33, true, "Input/output error"), unchanged(old)},
      {"cut behind the first row of a short old table refused", 40, short_old, inject("ftruncate", "EPERM", 1),
       nullptr, std::nullopt, table_report(33, true, "Operation not permitted"), unchanged(short_old)},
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
      {"file-size limit mid-row, new file", 3 * buffered_rows + 10, std::nullopt, {}, file_size_limit(mid_row),
       std::nullopt, table_report(33, true, "File too large"), first_rows(whole_rows)},
      {"file-size limit mid-row, longer old table", 3 * buffered_rows + 10, old, {}, file_size_limit(mid_row),
       std::nullopt, table_report(33, true, "File too large"), first_rows(whole_rows)},
      {"file-size limit mid-row in the last rows", 2 * buffered_rows + 40, old, {}, file_size_limit(mid_row),
       std::nullopt, table_report(35, true, "File too large"), first_rows(whole_rows)},
      // The first row and the first full buffer go through.
      {"I/O error on the third write", 3 * buffered_rows, old, inject("write", "EIO", 3), nullptr, std::nullopt,
       table_report(33, true, "Input/output error"), first_rows(buffered_rows + 1)},
      {"I/O error on the last rows", 100, std::nullopt, inject("write", "EIO", 1), nullptr, std::nullopt,
       table_report(35, true, "Input/output error"), first_rows(0)},
  };
  run_fault_cases(cases);
}

// A small tmpfs that fills up while rows are written: whatever part of a row
// it took is cut off again.
TEST(TableFaults, FullDiskLeavesWholeRowsOnly) {
  constexpr std::size_t disk = 64 * 1024;
  auto whole_rows_of = [](const std::string& whole) { return std::optional<std::string>(whole); };
  std::vector<fault_case> cases = {
      {"disk full while rows are written", 2 * buffered_rows, std::nullopt, {}, nullptr, disk,
       table_report(33, true, "No space left on device"), whole_rows_of},
      {"disk full for the last rows", 300, std::nullopt, {}, nullptr, disk,
       table_report(35, true, "No space left on device"), whole_rows_of},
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
    EXPECT_EQ(r.table->size() % row_bytes, 0u) << "a partial row is left: " << r.table->size() << " bytes";
    EXPECT_GT(r.table->size(), 0u);
    const tool_result whole = run_tool_on(*s.input);
    ASSERT_LT(r.table->size(), whole.table->size());
    EXPECT_TRUE(*r.table == whole.table->substr(0, r.table->size())) << "the rows differ from the new table's";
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
    EXPECT_EQ(report_head(r.err),
              table_report(31, false,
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
      {"status of a new file refused", 40, std::nullopt, inject("%fstat", "EIO", 1), nullptr, std::nullopt,
       table_report(31, false, "Cannot open file 'accelerogram.decom': Input/output error"),
       [](const std::string&) { return std::optional<std::string>(); }},
      {"status of an old empty file refused", 40, std::string(), inject("%fstat", "EIO", 1), nullptr,
       std::nullopt, table_report(31, false, "Cannot open file 'accelerogram.decom': Input/output error"),
       unchanged("")},
      {"status of an old table refused", 40, old, inject("%fstat", "EIO", 1), nullptr, std::nullopt,
       table_report(31, false, "Cannot open file 'accelerogram.decom': Input/output error"), unchanged(old)},
  };
  run_fault_cases(cases);
}

}  // namespace
}  // namespace quendrel
