// SPDX-License-Identifier: Apache-2.0
#include "bands/csv_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "bands/summary.h"
#include "bands/table_in.h"
#include "textio/report.h"
#include "textio/write_all.h"

namespace quendrel::bands {

namespace {

// The buffer is written out once it holds at least 65536 bytes (1 << 16). Row checks this only
// after appending a whole row, so one write can pass this size by up to a row.
constexpr std::size_t flush_size = 1 << 16;

// Appends x in fixed notation with exactly three decimals. The header uses it for the band
// corners: a corner near 19.0274 Hz is written 19.027.
void append_fixed3(std::string& out, double x) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 3);
  out.append(text, r.ptr);
}

}  // namespace

std::string csv_header() {
  std::string h = "time_s";
  for (int b = 1; b <= nbands; ++b) {
    // Band numbers below 10 get a zero so every band name has two digits: b = 1 gives ",b01" and b
    // = 32 gives ",b32".
    h += b < 10 ? ",b0" : ",b";
    h += std::to_string(b);
    h += '_';
    append_fixed3(h, band_low_hz(b));
    h += '-';
    append_fixed3(h, band_high_hz(b));
    h += "Hz";
  }
  return h;
}

// std::to_chars with no format writes the shortest text that reads back as the same double. NaN is
// always written "nan", whatever its sign bit.
void append_shortest(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
  } else if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
  } else {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, x);
    out.append(text, r.ptr);
  }
}

// An uncommitted writer closes and unlinks its temporary file here. After a successful commit, fd_
// is -1 and temporary_ is empty, so nothing is touched.
csv_writer::~csv_writer() { abandon(); }

std::string csv_writer::failure(int error_number) const {
  return path_ + ": " + platform_reason(error_number);
}

// Any file already open is abandoned first. The temporary is the name with a leading dot and
// ".XXXXXX", in the same folder: "out/data.csv" gives "out/.data.csv.XXXXXX". mkostemp replaces
// the X's in temporary_ itself, and sharing the folder keeps the final rename on one filesystem.
std::string csv_writer::open(const std::string& path) {
  abandon();
  path_ = path;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  temporary_ = folder + "." + name + ".XXXXXX";
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    // errno is saved before anything else can change it.
    const int e = errno;
    temporary_.clear();
    return failure(e);
  }
  // The header is only buffered; nothing reaches the file until the first flush.
  buffer_ = csv_header();
  buffer_ += '\n';
  return {};
}

// values must hold fields_per_row doubles.
std::string csv_writer::row(const double* values) {
  for (int f = 0; f < fields_per_row; ++f) {
    if (f > 0) buffer_ += ',';
    append_shortest(buffer_, values[f]);
  }
  buffer_ += '\n';
  return buffer_.size() >= flush_size ? flush() : std::string{};
}

std::string csv_writer::flush() {
  // On a failed write the buffer keeps its contents.
  if (!write_all(fd_, buffer_)) return failure(errno);
  buffer_.clear();
  return {};
}

std::string csv_writer::commit() {
  std::string error = flush();
  if (error.empty()) {
    // The umask can only be read by setting it, so it is set to 0 and put straight back. mkostemp
    // creates the file with mode 0600; it is widened to 0666 less the umask, the rights a newly
    // created file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, static_cast<mode_t>(0666 & ~mask)) != 0) error = failure(errno);
  }
  // Whole on the disk before its name can replace the old file's.
  if (error.empty() && ::fsync(fd_) != 0) error = failure(errno);
  if (error.empty()) {
    // fd_ is cleared before close, so abandon never closes this descriptor a second time, whether
    // or not close fails.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) error = failure(errno);
  }
  if (error.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0) error = failure(errno);
  // On success the temporary name is forgotten, so abandon and the destructor cannot unlink the
  // renamed file. On any failure abandon removes the temporary and leaves the path as it was.
  if (error.empty()) {
    temporary_.clear();
  } else {
    abandon();
  }
  return error;
}

// Each step checks or resets its own member, so this can run any number of times.
void csv_writer::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  buffer_.clear();
}

}  // namespace quendrel::bands
