// SPDX-License-Identifier: Apache-2.0
// The table writer called in-process: the rows it leaves whatever stood
// before, and the rights of a new file. Whole runs of the tool are in
// tool_test.cpp.
#include "textio/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "tests/support.h"
#include "textio/field.h"

namespace quendrel {
namespace {

using testing::read_file;
using testing::write_file;

// The writer works in the current directory: each case runs in a fresh one.
using in_scratch_folder = testing::scratch_folder;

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
    in_scratch_folder folder(true);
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
  in_scratch_folder folder(true);
  const mode_t old_mask = ::umask(022);
  write_rows(1);
  ::umask(old_mask);
  struct stat s;
  ASSERT_EQ(::stat("accelerogram.decom", &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace quendrel
