// SPDX-License-Identifier: Apache-2.0
#include "textio/writer.h"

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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "spectral/fft.h"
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
    const std::string want = expected_table(c.rows);
    const auto diff = std::mismatch(table.begin(), table.end(), want.begin()).first - table.begin();
    EXPECT_TRUE(table == want) << "rows differ from their fields at byte " << diff << " (row "
                               << diff / row_bytes + 1 << ")";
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
  if ((q_sign != '+' && q_sign != '-') || !is_digit(q[0]) || !is_digit(q[1]) || (!letter && !is_digit(q[2]))) {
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
        ADD_FAILURE() << "row " << at / row_bytes + 1 << " field " << f + 1 << ": \"" << fields[f] << "\"";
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
       [](const std::string& dir) { ::chmod((dir + "/accelerogram.decom").c_str(), 0444); }, nullptr,
       report(31, false, cannot_open + "Permission denied"), same_as_before, true},
      {"directory of that name", 5, std::nullopt,
       [](const std::string& dir) { std::filesystem::create_directory(dir + "/accelerogram.decom"); }, nullptr,
       report(31, false, cannot_open + "Is a directory"), no_file},
      {"folder where no file may be created", 5, std::nullopt,
       [](const std::string& dir) { ::chmod(dir.c_str(), 0555); }, nullptr,
       report(31, false, cannot_open + "Permission denied"), no_file, true},
      {"full disk for the last rows", 5, std::nullopt, link_to_dev_full, nullptr,
       report(35, true, "No space left on device"), no_file},
      {"full disk while rows are written", buffered_rows + 5, std::nullopt, link_to_dev_full, nullptr,
       report(33, true, "No space left on device"), no_file},
      {"file-size limit", 3 * buffered_rows, old_table, nullptr, limit_file_size,
       report(33, true, "File too large"), rows_up_to_the_limit},
      {"file-size limit, its signal at the default action", 3 * buffered_rows, old_table, nullptr,
       limit_file_size_signal_default, report(33, true, "File too large"), rows_up_to_the_limit},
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
  if (!not_run.empty()) GTEST_SKIP() << "cannot switch to an unprivileged user, not run:" << not_run;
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
      ASSERT_EQ(nan, band <= 4) << "row " << i + 1 << " band " << band << ": \"" << rows[i][band] << "\"";
    }
  }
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
  const double lowest = 0.555360367269796, highest = 0.1421722540210676e3;  // band 32's lo, band 1's hi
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
  const fs::path records = fs::path(testing::shared_dir()) / "data" / "records";
  std::error_code ec;
  if (!fs::is_directory(records, ec)) GTEST_SKIP() << "no records in " << records;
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

}  // namespace
}  // namespace quendrel
