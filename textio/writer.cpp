// SPDX-License-Identifier: Apache-2.0
#include "textio/writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "textio/field.h"
#include "textio/reader.h"
#include "textio/report.h"

namespace quendrel {

static_assert(row_bytes == row_fields * field_width + 2, "a row is its fields and CR LF");

namespace {

constexpr const char* table_name = table_file_name;
// Why a table that is the record itself is refused.
constexpr const char* same_file_as_input = "Same file as the input 'accelerogram.dat'";
constexpr std::size_t buffer_bytes = static_cast<std::size_t>(buffered_rows) * row_bytes;
constexpr std::size_t buffer_page = std::size_t{1} << 21;  // a large page on x86-64
static_assert(buffer_bytes <= buffer_page);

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
  off_t in_file = 0;       // bytes this run has handed to the file, from byte 0
  // The old table's first bytes, as far as a row reaches, so that a first
  // row that does not go through whole can be taken back.
  off_t old_size = 0;
  char old_start[row_bytes];
  ssize_t old_start_bytes = -1;  // -1: they could not be read
};

table_file table;

// Hands the buffered bytes not yet stored to the file. Returns 0, or the
// error number of the call that refused them; `in_file` then tells how far
// the file got.
int write_buffered() {
  while (table.stored < table.filled) {
    const ssize_t n = ::write(table.fd, table.buffer + table.stored, table.filled - table.stored);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // No error and no progress: the platform gives no reason, and trying
    // again could go on for ever.
    if (n == 0) return EIO;
    table.stored += static_cast<std::size_t>(n);
    table.in_file += n;
  }
  table.filled = 0;
  table.stored = 0;
  return 0;
}

int cut(off_t length) {
  int result;
  do {
    result = ::ftruncate(table.fd, length);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// Cuts the file back to the whole rows this run stored: a partial row is
// not left for a reader to take for a short table. When even the cut is
// refused, the file stays as it is.
void cut_to_whole_rows() { cut(table.in_file / row_bytes * row_bytes); }

// Puts back the old table's first bytes over what this run wrote of its
// first row, so the old table stands byte for byte as it was found. When
// they cannot be put back, nothing of it is worth keeping behind a broken
// row: the file is cut back to no row at all.
void take_back_first_row() {
  if (table.in_file == 0) return;
  bool restored = table.old_start_bytes >= 0;
  const off_t overwritten = table.in_file < table.old_size ? table.in_file : table.old_size;
  for (off_t at = 0; restored && at < overwritten;) {
    const ssize_t n =
        ::pwrite(table.fd, table.old_start + at, static_cast<std::size_t>(overwritten - at), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      restored = false;
    else
      at += n;
  }
  if (restored && table.in_file > table.old_size) restored = cut(table.old_size) == 0;
  if (!restored) cut(0);
}

// A failure while rows go to the file: this run's bytes still in the buffer
// are dropped (the exit-time closing must not write them after the cut), the
// file is left with whole rows only, and the run ends with the report.
[[noreturn]] void table_failure(int statement, int error_number) {
  if (table.state == table_state::open_with_old_content) {
    take_back_first_row();
  } else {
    cut_to_whole_rows();
  }
  table.filled = 0;
  table.stored = 0;
  file_failure(statement, unit_output, platform_reason(error_number));
}

// At the end of a run that failed elsewhere: what is buffered is not
// written, since a failure has already settled what the file holds.
void close_at_exit() {
  if (table.fd < 0) return;
  ::close(table.fd);
  table.fd = -1;
}

[[noreturn]] void open_failure(const char* why) {
  quendrel::open_failure(stmt_open_output, unit_output, table_name, why);
}

// Reads the first bytes of the old table through a descriptor of its own
// (the table's is opened for writing only), when the name still leads to
// the file that is open.
void keep_old_start(const struct stat& status) {
  table.old_start_bytes = -1;
  if (!S_ISREG(status.st_mode)) return;
  const int fd = ::open(table_name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat again;
  if (::fstat(fd, &again) == 0 && again.st_dev == status.st_dev && again.st_ino == status.st_ino) {
    const std::size_t want =
        status.st_size < row_bytes ? static_cast<std::size_t>(status.st_size) : row_bytes;
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, table.old_start + got, want - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == want) table.old_start_bytes = static_cast<ssize_t>(got);
  }
  ::close(fd);
}

}  // namespace

void decom_open() {
  // The buffer is taken first: a run that cannot have it creates no file.
  // It is one whole large page, asked to be backed as such: its first touch
  // then costs one page fault instead of one per 4 KiB (nearly sixty, each
  // dearer than the arithmetic of the page it holds). A refusal of the
  // advice leaves ordinary pages. It is kept for the life of the process: a
  // process that runs one job after another writes every table through the
  // same warm page.
  if (table.buffer == nullptr) {
    void* buffer = nullptr;
    if (::posix_memalign(&buffer, buffer_page, buffer_page) != 0)
      memory_failure("Memory allocation failed");
    ::madvise(buffer, buffer_page, MADV_HUGEPAGE);
    table.buffer = static_cast<char*>(buffer);
  }

  // No O_TRUNC: an old table is replaced row by row and cut only once the
  // first new row stands in it (decom_write). O_EXCL first, to know whether
  // this run made the file; an existing name (a dangling link among them)
  // is then opened as it stands.
  bool created = true;
  int fd;
  do {
    fd = ::open(table_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    do {
      fd = ::open(table_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) open_failure(platform_reason(errno));

  // From here on a failure leaves no file this run created.
  auto give_up = [&](const char* why) {
    ::close(fd);
    if (created) ::unlink(table_name);
    open_failure(why);
  };
  struct stat status;
  if (::fstat(fd, &status) != 0) give_up(platform_reason(errno));
  // A table that is the record itself (a link of either kind) would be
  // overwritten by its own decomposition.
  if (is_input_file(status.st_dev, status.st_ino)) give_up(same_file_as_input);

  table.fd = fd;
  table.filled = 0;
  table.stored = 0;
  table.in_file = 0;
  table.old_size = status.st_size;
  table.state =
      status.st_size > 0 ? table_state::open_with_old_content : table_state::open_and_clean;
  if (table.state == table_state::open_with_old_content) keep_old_start(status);
  unit_opened(unit_output, table_name, close_at_exit);
}

void decom_write(const double (&row)[row_fields]) {
  char* out = table.buffer + table.filled;
  format_fields(row, row_fields, out);
  out[row_bytes - 2] = '\r';
  out[row_bytes - 1] = '\n';
  table.filled += row_bytes;

  if (table.state == table_state::open_with_old_content) {
    // The first row goes to the file at once and the old content is cut
    // right behind it, so a failure later leaves only this run's rows. If
    // either step fails, the old table is put back as it was.
    if (const int error = write_buffered(); error != 0) table_failure(stmt_write_row, error);
    if (const int error = cut(row_bytes); error != 0) table_failure(stmt_write_row, error);
    table.state = table_state::open_and_clean;
  } else if (table.filled == buffer_bytes) {
    if (const int error = write_buffered(); error != 0) table_failure(stmt_write_row, error);
  }
}

void decom_close() {
  if (const int error = write_buffered(); error != 0) table_failure(stmt_close_output, error);
  // Still old content: no row was written, and an old table must not stand
  // in for the empty result of this run.
  if (table.state == table_state::open_with_old_content) {
    if (const int error = cut(0); error != 0)
      file_failure(stmt_close_output, unit_output, platform_reason(error));
  }

  // The descriptor is gone even when close() reports a failure, and the
  // exit-time closing must not touch it again.
  const int fd = table.fd;
  table.fd = -1;
  if (::close(fd) != 0 && errno != EINTR)
    file_failure(stmt_close_output, unit_output, platform_reason(errno));

  unit_closed(unit_output);
  table.state = table_state::closed;
}

}  // namespace quendrel
