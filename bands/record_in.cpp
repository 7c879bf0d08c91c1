// SPDX-License-Identifier: Apache-2.0
#include "bands/record_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "bands/storage.h"
#include "textio/fixed.h"
#include "textio/report.h"

namespace quendrel::bands {

namespace {

// The file in blocks, counting the line feeds of every block handed out
// before the current one, so that a failure can name its line.
class counting_file_source final : public byte_source {
 public:
  explicit counting_file_source(int fd) : fd_(fd), buffer_(1 << 16) {}

  chunk next_chunk() override {
    line_feeds_before_ += static_cast<std::uint64_t>(std::count(current_, current_ + size_, '\n'));
    bytes_before_ += size_;
    size_ = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n > 0) {
        current_ = buffer_.data();
        size_ = static_cast<std::size_t>(n);
        return {current_, size_, 0};
      }
      if (n == 0) return {};
      if (errno != EINTR) return {nullptr, 0, errno};
    }
  }

  // The line (1-based) of the byte at `offset`, which lies in the current
  // block or just after it.
  std::uint64_t line_of(std::uint64_t offset) const {
    const std::size_t within =
        static_cast<std::size_t>(std::min<std::uint64_t>(offset - bytes_before_, size_));
    return 1 + line_feeds_before_ +
           static_cast<std::uint64_t>(std::count(current_, current_ + within, '\n'));
  }

 private:
  int fd_;
  std::vector<unsigned char> buffer_;
  const unsigned char* current_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t bytes_before_ = 0;
  std::uint64_t line_feeds_before_ = 0;
};

}  // namespace

record_problem read_record(int dir_fd, record& out) {
  record_problem p;
  int fd;
  do {
    fd = ::openat(dir_fd, record_file_name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    p.fault = record_fault::cannot_open;
    p.error_number = errno;
    return p;
  }
  counting_file_source source(fd);
  record_reader reader(source);
  auto bad = [&](const read_result& r) {
    p.fault = record_fault::bad_value;
    p.reason = r.failure;
    p.error_number = r.error_number;
    p.line = source.line_of(reader.offset());
  };

  out = record{};
  double* const samples = storage::work.samples;
  const read_result first = reader.read_one();
  switch (first.outcome) {
    case scan_outcome::number:
      out.dt = first.value;
      break;
    case scan_outcome::empty:
      p.fault = record_fault::empty_time_step;
      break;
    case scan_outcome::end_of_file:
      p.fault = record_fault::no_time_step;
      break;
    case scan_outcome::failure:
      bad(first);
      break;
  }
  // As the tool does: a read stores into the next slot, and only a read that
  // did not meet the end of the file counts.
  while (p.fault == record_fault::none && out.npts < max_samples) {
    const read_result r = reader.read_one();
    if (r.outcome == scan_outcome::failure) {
      bad(r);
      break;
    }
    samples[out.npts] = r.stored ? r.value : 0.0;
    if (r.outcome == scan_outcome::end_of_file) break;
    ++out.npts;
  }
  ::close(fd);
  // The entry after the last sample: 0.0 unless the read that met the end
  // stored a value there (then the loop wrote it already).
  if (out.npts == max_samples) samples[max_samples] = 0.0;
  out.samples = samples;
  return p;
}

std::string describe(const record_problem& p) {
  std::string s = record_file_name;
  switch (p.fault) {
    case record_fault::none:
      break;
    case record_fault::cannot_open:
      s += ": ";
      s += platform_reason(p.error_number);
      break;
    case record_fault::no_time_step:
      s += ": the file ends before its time step";
      break;
    case record_fault::empty_time_step:
      s += ": the time step is an empty value";
      break;
    case record_fault::bad_value:
      s += ": line " + std::to_string(p.line) + ": ";
      s += reason_text(p.reason, p.error_number);
      break;
  }
  return s;
}

}  // namespace quendrel::bands
