#include "textio/writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/tool_run.h"
#include "textio/field.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::report_lines;
using testing::run_tool;
using testing::run_tool_on;
using testing::tool_result;
using testing::tool_setup;
using testing::write_file;

// The writer works in the current directory: each case runs in a fresh one.
class in_scratch_folder {
 public:
  in_scratch_folder() : home_(fs::current_path()) {
    char templ[] = "/tmp/quendrel-writer-XXXXXX";
    if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    fs::current_path(dir_);
  }
  ~in_scratch_folder() {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  in_scratch_folder(const in_scratch_folder&) = delete;
  in_scratch_folder& operator=(const in_scratch_folder&) = delete;

 private:
  fs::path home_;
  fs::path dir_;
};

// Row i of a table whose values vary in sign, size and kind, the special
// values among them.
void make_row(int i, double (&row)[row_fields]) {
  row[0] = static_cast<double>(i) * 0.005;
  for (int f = 1; f < row_fields; ++f) row[f] = std::sin(i * 0.37 + f) * std::pow(10.0, f % 11 - 6);
  if (i % 7 == 3) row[5] = std::numeric_limits<double>::quiet_NaN();
  if (i % 11 == 5) row[9] = -std::numeric_limits<double>::infinity();
  if (i % 13 == 1) row[32] = -0.0;
}

// What the rows must read as: the fields in order, then CR LF.
std::string expected_table(int rows) {
  std::string table;
  double row[row_fields];
  char field[field_width];
  for (int i = 0; i < rows; ++i) {
    make_row(i, row);
    for (double x : row) {
      format_field_general(x, field);
      table.append(field, field_width);
    }
    table += "\r\n";
  }
  return table;
}

void write_rows(int rows) {
  decom_open();
  double row[row_fields];
  for (int i = 0; i < rows; ++i) {
    make_row(i, row);
    decom_write(row);
  }
  decom_close();
}

struct old_content_case {
  const char* name;
  std::optional<std::string> old_table;
  int rows;
};

// However long the old table was, what stands afterwards is exactly this
// run's rows; the file is rewritten in place, not replaced by a new one.
TEST(Writer, LeavesExactlyTheNewRowsWhateverStoodBefore) {
  const std::string old_rows(5000 * row_bytes + 17, 'x');
  const old_content_case cases[] = {
      {"new file, no row", std::nullopt, 0},
      {"new file", std::nullopt, 3},
      {"new file, one full buffer", std::nullopt, buffered_rows},
      {"new file, buffers and a rest", std::nullopt, 2 * buffered_rows + 7},
      {"old empty file", std::string(), 3},
      {"old empty file, no row", std::string(), 0},
      {"old shorter file", std::string(100, 'x'), 3},
      {"old file of one row", std::string(row_bytes, 'x'), 1},
      {"old longer file", old_rows, 3},
      {"old longer file, buffers", old_rows, 3 * buffered_rows + 1},
      // A run without rows must not leave the old table behind.
      {"old file, no row", old_rows, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_scratch_folder folder;
    ino_t old_inode = 0;
    if (c.old_table) {
      write_file("accelerogram.decom", *c.old_table);
      struct stat s;
      ASSERT_EQ(::stat("accelerogram.decom", &s), 0);
      old_inode = s.st_ino;
    }
    write_rows(c.rows);
    const std::string table = read_file("accelerogram.decom");
    ASSERT_EQ(table.size(), static_cast<size_t>(c.rows) * row_bytes);
    EXPECT_TRUE(table == expected_table(c.rows)) << "rows differ from their fields";
    struct stat s;
    ASSERT_EQ(::stat("accelerogram.decom", &s), 0);
    EXPECT_TRUE(S_ISREG(s.st_mode));
    if (c.old_table) {
      EXPECT_EQ(s.st_ino, old_inode) << "the old file was replaced instead of rewritten";
    }
  }
}

TEST(Writer, NewFileIsReadableAndWritableAsTheUmaskAllows) {
  in_scratch_folder folder;
  const mode_t old_mask = ::umask(022);
  write_rows(1);
  ::umask(old_mask);
  struct stat s;
  ASSERT_EQ(::stat("accelerogram.decom", &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0644u);
}

// ---- Whole runs of the tool ----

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

// The report up to its backtrace header; the frame list is another unit's.
std::vector<std::string> report_head(const std::string& err) {
  auto lines = report_lines(err);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "Error termination. Backtrace:") {
      lines.resize(i + 1);
      break;
    }
  }
  return lines;
}

std::vector<std::string> report(int statement, bool file_named, const std::string& reason) {
  std::string locator = "At line " + std::to_string(statement) + " of file quendrel (unit = 110";
  locator += file_named ? ", file = 'accelerogram.decom')" : ")";
  return {locator, "Runtime error: " + reason, "", "Error termination. Backtrace:"};
}

bool well_formed_field(const std::string& f) {
  if (f == "           NaN" || f == "      Infinity" || f == "     -Infinity") return true;
  if (f.size() != 14 || (f.compare(0, 5, "   0.") != 0 && f.compare(0, 5, "  -0.") != 0)) return false;
  for (int i = 5; i < 10; ++i) {
    if (f[i] < '0' || f[i] > '9') return false;
  }
  // Only a zero has the digits 00000, and its exponent part is E+00.
  const bool digits_zero = f.compare(5, 5, "00000") == 0;
  if (digits_zero && f.compare(10, 4, "E+00") != 0) return false;
  int q;
  if (f[10] == 'E') {
    if ((f[11] != '+' && f[11] != '-') || !std::isdigit(f[12]) || !std::isdigit(f[13])) return false;
    q = (f[12] - '0') * 10 + (f[13] - '0');
    if (q > 99) return false;
  } else {
    if ((f[10] != '+' && f[10] != '-') || !std::isdigit(f[11]) || !std::isdigit(f[12]) || !std::isdigit(f[13])) {
      return false;
    }
    q = (f[11] - '0') * 100 + (f[12] - '0') * 10 + (f[13] - '0');
    if (q < 100) return false;
  }
  return digits_zero || f[5] != '0';
}

// Rows of 464 bytes ending CR LF and nothing else, every field well formed.
// Returns the fields row by row.
std::vector<std::vector<std::string>> table_fields(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  EXPECT_EQ(table.size() % row_bytes, 0u) << "size " << table.size();
  for (size_t at = 0; at + row_bytes <= table.size(); at += row_bytes) {
    const std::string row = table.substr(at, row_bytes);
    EXPECT_EQ(row.substr(row_bytes - 2), "\r\n") << "row " << at / row_bytes + 1;
    std::vector<std::string> fields;
    for (int f = 0; f < row_fields; ++f) {
      fields.push_back(row.substr(static_cast<size_t>(f) * field_width, field_width));
      if (!well_formed_field(fields.back())) {
        ADD_FAILURE() << "row " << at / row_bytes + 1 << " field " << f + 1 << ": \"" << fields.back() << "\"";
        return rows;
      }
    }
    rows.push_back(std::move(fields));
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
void as_nobody() {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
}
constexpr int could_not_drop_root = 125;

struct failure_case {
  const char* name;
  int samples;
  std::optional<std::string> old_table;
  std::function<void(const std::string& dir)> prepare;
  std::function<void()> in_child;
  std::vector<std::string> head;
  // What must stand in the file afterwards (nullopt: no regular file).
  std::function<std::optional<std::string>(const tool_setup&)> table_after;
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
  auto rows_up_to_the_limit = [](const tool_setup& s) {
    const tool_result full = run_tool_on(*s.input);
    return std::optional<std::string>(full.table->substr(0, size_limit));
  };
  const std::string cannot_open = "Cannot open file 'accelerogram.decom': ";
  const failure_case cases[] = {
      {"read-only old table", 5, old_table,
       [](const std::string& dir) { ::chmod((dir + "/accelerogram.decom").c_str(), 0444); }, as_nobody,
       report(31, false, cannot_open + "Permission denied"), same_as_before},
      {"directory of that name", 5, std::nullopt,
       [](const std::string& dir) { std::filesystem::create_directory(dir + "/accelerogram.decom"); }, nullptr,
       report(31, false, cannot_open + "Is a directory"), no_file},
      {"folder where no file may be created", 5, std::nullopt,
       [](const std::string& dir) { ::chmod(dir.c_str(), 0555); }, as_nobody,
       report(31, false, cannot_open + "Permission denied"), no_file},
      {"full disk for the last rows", 5, std::nullopt, link_to_dev_full, nullptr,
       report(35, true, "No space left on device"), no_file},
      {"full disk while rows are written", buffered_rows + 5, std::nullopt, link_to_dev_full, nullptr,
       report(33, true, "No space left on device"), no_file},
      {"file-size limit", 3 * buffered_rows, old_table, nullptr, limit_file_size,
       report(33, true, "File too large"), rows_up_to_the_limit},
  };
  std::string not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tool_setup s;
    s.input = record("0.01", c.samples);
    s.old_table = c.old_table;
    s.prepare = c.prepare;
    s.in_child = c.in_child;
    const tool_result r = run_tool(s);
    if (r.exit_status == could_not_drop_root) {
      not_run += std::string(" '") + c.name + "'";
      continue;
    }
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(report_head(r.err), c.head);
    EXPECT_EQ(r.table, c.table_after(s));
    EXPECT_EQ(r.input_after, s.input);
  }
  if (!not_run.empty()) GTEST_SKIP() << "cannot switch to an unprivileged user, not run:" << not_run;
}

}  // namespace
}  // namespace quendrel
