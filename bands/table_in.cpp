// SPDX-License-Identifier: Apache-2.0
#include "bands/table_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "textio/field.h"
#include "textio/report.h"

namespace quendrel::bands {

namespace {

// The bytes of a field, quoted; the message they go into is shown
// terminal-safe as a whole (textio/cli.h).
std::string shown(const char* text) {
  // Copies exactly table_field_width bytes, because a field in p.text or p.expected carries no
  // terminating NUL.
  std::string s(1, '\'');
  s.append(text, table_field_width);
  s += '\'';
  return s;
}

std::string field_name(int field) {
  // Field 1 is the time and field f > 1 is band f - 1; field 5, for example, is band 4.
  if (field == 1) return "field 1 (time)";
  return "field " + std::to_string(field) + " (band " + std::to_string(field - 1) + ")";
}

// Checks one row and reads its fields into values; `available` bytes of the
// file start at row (fewer than row_bytes only at the end of the file).
table_fault check_row(const char* row, std::size_t available, std::int64_t index, double dt,
                      double* values, table_problem& p) {
  // The only proper line feed is a row's last byte, so the search covers the first row_bytes - 1
  // bytes. A line feed found there means the row ended early, and length counts that line feed.
  const std::size_t look = available < row_bytes - 1 ? available : row_bytes - 1;
  if (const void* lf = std::memchr(row, '\n', look)) {
    p.length = static_cast<int>(static_cast<const char*>(lf) - row) + 1;
    return table_fault::short_row;
  }
  // This runs after the line-feed search. A final row that is short but ends in LF is therefore
  // reported as short_row, not cut_row.
  if (available < row_bytes) {
    p.length = static_cast<int>(available);
    return table_fault::cut_row;
  }
  if (row[row_bytes - 2] != '\r' || row[row_bytes - 1] != '\n') return table_fault::no_row_end;
  for (int f = 0; f < fields_per_row; ++f) {
    const char* text = row + f * table_field_width;
    // Fields sit at fixed offsets of table_field_width. The first field that does not read stops
    // the check, and values before it have already been written.
    if (!read_field(text, values[f])) {
      p.field = f + 1;
      std::memcpy(p.text, text, table_field_width);
      return table_fault::bad_field;
    }
  }
  // The time field must be the very bytes the tool writes for (i-1)*dt, the
  // product as the tool forms it.
  char expected[table_field_width];
  // index is 0-based, so 1-based row i must hold (i-1)*dt. Comparing the written bytes rather than
  // the parsed numbers catches any difference the formatting would show.
  format_field(static_cast<double>(index) * dt, expected);
  if (std::memcmp(expected, row, table_field_width) != 0) {
    p.field = 1;
    std::memcpy(p.text, row, table_field_width);
    std::memcpy(p.expected, expected, table_field_width);
    return table_fault::bad_time;
  }
  return table_fault::none;
}

}  // namespace

std::string describe(const table_problem& p) {
  std::string s = table_file_name;
  s += ": ";
  const std::string row = "row " + std::to_string(p.row);
  switch (p.fault) {
    case table_fault::none:
      break;
    case table_fault::cannot_open:
    case table_fault::read_failed:
      s += platform_reason(p.error_number);
      break;
    case table_fault::cut_row:
      s += row + " is cut short: the file ends after " + std::to_string(p.length) + " of its " +
           std::to_string(row_bytes) + " bytes";
      break;
    case table_fault::short_row:
      s +=
          row + " is " + std::to_string(p.length) + " bytes long, not " + std::to_string(row_bytes);
      break;
    case table_fault::no_row_end:
      s += row + " does not end in CR LF at byte " + std::to_string(row_bytes);
      break;
    case table_fault::bad_field:
      s += row + ", " + field_name(p.field) + ": not a number: " + shown(p.text);
      break;
    case table_fault::bad_time:
      s += row + ", field 1 (time): " + shown(p.text) + " is not (i-1)*dt, which is written " +
           shown(p.expected);
      break;
    case table_fault::too_few_rows:
      s += std::to_string(p.rows) + " rows, but the record has " + std::to_string(p.samples) +
           " samples: row " + std::to_string(p.row) + " is missing";
      break;
    case table_fault::too_many_rows:
      s += std::to_string(p.rows) + " rows, but the record has " + std::to_string(p.samples) +
           " samples: row " + std::to_string(p.row) + " is one too many";
      break;
  }
  return s;
}

table_reader::~table_reader() {
  if (fd_ >= 0) ::close(fd_);
}

table_problem table_reader::open(int dir_fd) {
  table_problem p;
  // Calling open a second time closes the previous descriptor first.
  if (fd_ >= 0) ::close(fd_);
  // The open is retried when a signal interrupts it.
  do {
    fd_ = ::openat(dir_fd, table_file_name, O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    p.fault = table_fault::cannot_open;
    p.error_number = errno;
  }
  return p;
}

table_problem table_reader::pass(std::int64_t first, std::int64_t count, double dt, row_sink& sink,
                                 std::int64_t& rows_read) {
  table_problem p;
  rows_read = 0;
  char* const block = storage::work.rows;
  constexpr std::size_t block_size = sizeof storage::work.rows;
  // Rows have a fixed size, so row first starts at byte first * row_bytes. pread uses this
  // explicit offset and never moves the file position.
  auto offset = static_cast<off_t>(first * row_bytes);
  std::size_t held = 0;  // bytes at the start of block not yet handed on
  bool at_end = false;
  double values[fields_per_row];
  std::int64_t index = first;
  while (count < 0 || rows_read < count) {
    // Fill the block behind what it still holds, with no more rows than asked for.
    const std::size_t wanted =
        count < 0 ? block_size
                  : std::min(block_size, static_cast<std::size_t>((count - rows_read) * row_bytes));
    // Short reads keep filling until the block holds wanted bytes or the file ends.
    while (!at_end && held < wanted) {
      const ssize_t n = ::pread(fd_, block + held, wanted - held, offset);
      if (n > 0) {
        held += static_cast<std::size_t>(n);
        offset += n;
      } else if (n == 0) {
        at_end = true;
      } else if (errno != EINTR) {
        p.fault = table_fault::read_failed;
        p.error_number = errno;
        p.row = index + 1;
        return p;
      }
    }
    // Nothing is held and nothing more can be read, so every row has been handed on.
    if (held == 0) break;
    std::size_t used = 0;
    // Normally only whole rows are checked. At the end of the file, a trailing partial row is also
    // passed to check_row so that it reports cut_row or short_row.
    while (held - used >= row_bytes || (at_end && used < held)) {
      // Stops after count rows, even when the block holds more bytes.
      if (count >= 0 && rows_read == count) break;
      p.fault = check_row(block + used, held - used, index, dt, values, p);
      if (p.fault != table_fault::none) {
        p.row = index + 1;
        return p;
      }
      sink.row(index, values);
      used += row_bytes;
      ++index;
      ++rows_read;
    }
    // A partial row left over moves to the front of the block, so the next read continues behind
    // it.
    std::memmove(block, block + used, held - used);
    held -= used;
    // pass never sets too_few_rows or too_many_rows; rows_read carries the count of rows handed
    // on.
    if (at_end && held == 0) break;
  }
  return p;
}

}  // namespace quendrel::bands
