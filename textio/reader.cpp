// SPDX-License-Identifier: Apache-2.0
#include "textio/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "textio/fixed.h"
#include "textio/report.h"
#include "textio/scan.h"

namespace quendrel {

namespace {

constexpr const char* input_name = input_file_name;

// The input file, read in large blocks. The buffer is static rather than
// obtained at open, so opening needs no memory and cannot fail for want of it.
class file_source final : public byte_source {
 public:
  int fd = -1;

  chunk next_chunk() override {
    for (;;) {
      const ssize_t n = ::read(fd, buffer_, sizeof buffer_);
      if (n > 0) return {buffer_, static_cast<std::size_t>(n), 0};
      if (n == 0) return {};
      if (errno != EINTR) return {nullptr, 0, errno};
    }
  }

 private:
  unsigned char buffer_[1 << 16];
};

file_source input;
record_reader reader{input};

// Which file the input was, for the writer to refuse it as the table.
bool input_known = false;
dev_t input_device = 0;
ino_t input_inode = 0;

// Run at exit after a failure report while the input is open.
void close_at_exit() {
  if (input.fd >= 0) ::close(input.fd);
  input.fd = -1;
}

}  // namespace

void open_input() {
  int fd;
  do {
    fd = ::open(input_name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    open_failure(stmt_open_input, unit_input, input_name, platform_reason(errno));
  }
  input.fd = fd;
  struct stat status;
  input_known = ::fstat(fd, &status) == 0;
  if (input_known) {
    input_device = status.st_dev;
    input_inode = status.st_ino;
  }
  reader = record_reader{input};
  unit_opened(unit_input, input_name, close_at_exit);
}

read_outcome read_value(double& target, int statement, bool end_accepted) {
  const read_result r = reader.read_one();
  if (r.stored) target = r.value;
  switch (r.outcome) {
    case scan_outcome::number:
      return read_outcome::number;
    case scan_outcome::empty:
      return read_outcome::empty;
    case scan_outcome::end_of_file:
      if (!end_accepted) file_failure(statement, unit_input, "End of file");
      return read_outcome::end_of_file;
    case scan_outcome::failure:
      break;
  }
  file_failure(statement, unit_input, reason_text(r.failure, r.error_number));
}

bool is_input_file(dev_t device, ino_t inode) {
  return input_known && device == input_device && inode == input_inode;
}

void close_input() {
  if (input.fd >= 0) ::close(input.fd);  // a failing close reports nothing
  input.fd = -1;
  unit_closed(unit_input);
}

}  // namespace quendrel
