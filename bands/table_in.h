// SPDX-License-Identifier: Apache-2.0
// The decomposition table of a folder, "accelerogram.decom", read back and
// checked row by row: every row 464 bytes ending in CR LF, every field a
// number, the time field exactly what the tool writes for (i-1)*dt.
//
// The table is read in blocks of rows (into storage::work.rows) and handed
// on one row at a time, so a pass needs no more memory than a block whatever
// the length of the record.
#pragma once

#include <cstdint>
#include <string>

#include "bands/field_read.h"
#include "bands/storage.h"
#include "spectral/bands.h"
#include "textio/fixed.h"

namespace quendrel::bands {

// The file's name and the row's size are the tool's (textio/fixed.h).
inline constexpr int fields_per_row = row_fields;
static_assert(fields_per_row == 1 + nbands);

enum class table_fault : std::uint8_t {
  none,
  cannot_open,    // the file cannot be opened (error_number says why)
  read_failed,    // the platform's read failed (error_number)
  cut_row,        // the file ends inside a row (length: the bytes there are)
  short_row,      // a line feed before the end of a row (length: the row with it)
  no_row_end,     // bytes 463 and 464 of a row are not CR LF
  bad_field,      // a field that is not a number (field, text)
  bad_time,       // a time field that is not the one written for (i-1)*dt (text, expected)
  too_few_rows,   // fewer rows than the record has samples (rows, samples)
  too_many_rows,  // more rows than the record has samples (rows, samples)
};

struct table_problem {
  table_fault fault = table_fault::none;
  std::int64_t row = 0;   // 1-based row the fault lies in
  int field = 0;          // 1-based field: 1 the time, b + 1 band b
  int length = 0;         // for cut_row and short_row
  int error_number = 0;   // for cannot_open and read_failed
  std::int64_t rows = 0;  // for too_few_rows and too_many_rows
  std::int64_t samples = 0;
  char text[table_field_width] = {};      // the field's bytes
  char expected[table_field_width] = {};  // for bad_time
};

// "accelerogram.decom: row 17, field 5 (band 4): not a number: '  0.1x000E+00'".
std::string describe(const table_problem& p);

// Receives the rows of a pass, values[0] the time and values[b] band b.
class row_sink {
 public:
  virtual void row(std::int64_t index, const double* values) = 0;

 protected:
  ~row_sink() = default;
};

class table_reader {
 public:
  ~table_reader();

  // Opens accelerogram.decom in the folder open as dir_fd.
  table_problem open(int dir_fd);

  // Reads, checks and hands on `count` rows from row `first` (0-based), or
  // every row from there to the end of the file when count is negative. The
  // first fault ends the pass; the rows before it have been handed on.
  // Returns the fault and, in rows_read, the rows handed on.
  table_problem pass(std::int64_t first, std::int64_t count, double dt, row_sink& sink,
                     std::int64_t& rows_read);

 private:
  int fd_ = -1;
};

}  // namespace quendrel::bands
