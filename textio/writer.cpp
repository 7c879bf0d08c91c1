// SPDX-License-Identifier: Apache-2.0
#include "textio/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "textio/field.h"
#include "textio/report.h"

namespace quendrel {

static_assert(row_bytes == row_fields * field_width + 2, "a row is its fields and CR LF");

namespace {

constexpr const char* table_name = "accelerogram.decom";
constexpr std::size_t buffer_bytes = static_cast<std::size_t>(buffered_rows) * row_bytes;

enum class table_state {
  not_open,
  open_with_old_content,  // the file held bytes at the open; no row written yet
  open_and_clean,         // whatever stands in the file is this run's rows
  closed,
};

struct table_file {
  table_state state = table_state::not_open;
  int fd = -1;
  char* buffer = nullptr;
  std::size_t filled = 0;  // bytes of formatted rows in the buffer
  std::size_t stored = 0;  // of those, the bytes already handed to the file
};

table_file table;

// Hands the buffered bytes not yet stored to the file. Returns 0, or the
// error number of the call that refused them; `stored` then tells how far
// the file got, so a later attempt neither repeats nor skips a byte.
int write_buffered() {
  while (table.stored < table.filled) {
    const ssize_t n = ::write(table.fd, table.buffer + table.stored, table.filled - table.stored);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // No error and no progress: the platform gives no reason, and trying
    // again could go on for ever.
    if (n == 0) return EIO;
    table.stored += static_cast<std::size_t>(n);
  }
  table.filled = 0;
  table.stored = 0;
  return 0;
}

void write_buffered_or_fail(int statement) {
  if (const int error = write_buffered(); error != 0) {
    file_failure(statement, unit_output, platform_reason(error));
  }
}

void cut_or_fail(off_t length, int statement) {
  int result;
  do {
    result = ::ftruncate(table.fd, length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) file_failure(statement, unit_output, platform_reason(errno));
}

// At the end of a run that failed elsewhere: the rows formatted so far go to
// the file as far as the platform takes them, and nothing is reported.
void close_at_exit() {
  if (table.fd < 0) return;
  write_buffered();
  ::close(table.fd);
  table.fd = -1;
}

[[noreturn]] void open_failure(int error_number) {
  quendrel::open_failure(stmt_open_output, unit_output, table_name, platform_reason(error_number));
}

}  // namespace

void decom_open() {
  // The buffer is taken first: a run that cannot have it creates no file.
  table.buffer = static_cast<char*>(std::malloc(buffer_bytes));
  if (table.buffer == nullptr) memory_failure("Memory allocation failed");

  // No O_TRUNC: an old table is replaced row by row and cut only once the
  // first new row stands in it (decom_write).
  int fd;
  do {
    fd = ::open(table_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) open_failure(errno);
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    const int error_number = errno;
    ::close(fd);
    open_failure(error_number);
  }

  table.fd = fd;
  table.filled = 0;
  table.stored = 0;
  table.state = status.st_size > 0 ? table_state::open_with_old_content : table_state::open_and_clean;
  unit_opened(unit_output, table_name, close_at_exit);
}

void decom_write(const double (&row)[row_fields]) {
  char* out = table.buffer + table.filled;
  for (int f = 0; f < row_fields; ++f) format_field(row[f], out + f * field_width);
  out[row_bytes - 2] = '\r';
  out[row_bytes - 1] = '\n';
  table.filled += row_bytes;

  if (table.state == table_state::open_with_old_content) {
    // The first row goes to the file at once and the old content is cut
    // right behind it, so a failure later leaves only this run's rows.
    write_buffered_or_fail(stmt_write_row);
    cut_or_fail(row_bytes, stmt_write_row);
    table.state = table_state::open_and_clean;
  } else if (table.filled == buffer_bytes) {
    write_buffered_or_fail(stmt_write_row);
  }
}

void decom_close() {
  write_buffered_or_fail(stmt_close_output);
  // Still old content: no row was written, and an old table must not stand
  // in for the empty result of this run.
  if (table.state == table_state::open_with_old_content) cut_or_fail(0, stmt_close_output);

  // The descriptor is gone even when close() reports a failure, and the
  // exit-time closing must not touch it again.
  const int fd = table.fd;
  table.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) file_failure(stmt_close_output, unit_output, platform_reason(errno));

  unit_closed(unit_output);
  std::free(table.buffer);
  table.buffer = nullptr;
  table.state = table_state::closed;
}

}  // namespace quendrel
