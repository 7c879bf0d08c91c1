// SPDX-License-Identifier: Apache-2.0
#include "batch/work_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "textio/write_all.h"

namespace quendrel::batch {

// Each side must be a non-empty run of decimal digits; from_chars takes no sign or spaces here.
// "3-7" gives 3 and 7, while "0-4", "7-3", "3-" and "-5" are refused.
bool parse_range(std::string_view text, job_range& range) {
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  auto number = [](std::string_view digits, std::size_t& value) {
    auto end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    return !digits.empty() && ec == std::errc() && ptr == end;
  };
  return number(text.substr(0, dash), range.first) && number(text.substr(dash + 1), range.last) &&
         range.first >= 1 && range.first <= range.last;
}

bool write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  int saved = errno;
  // A close failure after a good write still fails the call. When the write failed, its errno is
  // kept over whatever close set.
  if (::close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

// Reads 64 KiB at a time until end of file. On a read error, `bytes` keeps what was read so far
// and the call returns false.
bool read_file(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      // A result of 0 is end of file and means success; a negative result is an error, with errno
      // restored after close.
      return n == 0;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Five NUL-terminated fields in a fixed order, which decode_settings reads back by position. For
// example, tool "q", no bands, 30000 ms, in process, bands not, gives "q\0\0" "30000\0" "1\0"
// "0\0".
std::string encode_settings(const settings& s) {
  std::string bytes = s.tool;
  bytes += '\0';
  bytes += s.bands_tool;
  bytes += '\0';
  bytes += std::to_string(s.timeout_ms);
  bytes += '\0';
  bytes += s.in_process ? '1' : '0';
  bytes += '\0';
  bytes += s.bands_in_process ? '1' : '0';
  bytes += '\0';
  return bytes;
}

// Each of the five fields must end in a NUL, and bytes after the fifth are ignored. The flags must
// be exactly "0" or "1", and the time limit whole decimal text (from_chars accepts a leading
// minus). The tool must not be empty.
bool decode_settings(std::string_view bytes, settings& s) {
  std::string_view field[5];
  for (auto& f : field) {
    auto end = bytes.find('\0');
    if (end == std::string_view::npos) return false;
    f = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
  }
  s.tool = field[0];
  s.bands_tool = field[1];
  s.in_process = field[3] == "1";
  s.bands_in_process = field[4] == "1";
  auto [ptr, ec] =
      std::from_chars(field[2].data(), field[2].data() + field[2].size(), s.timeout_ms);
  return ec == std::errc() && ptr == field[2].data() + field[2].size() && !s.tool.empty() &&
         (field[3] == "0" || field[3] == "1") && (field[4] == "0" || field[4] == "1");
}

namespace {

// Writes the raw native bytes of the number, which read_list_range reads straight back into 64-bit
// arrays.
void put_number(std::string& bytes, std::uint64_t n) {
  char raw[sizeof n];
  std::memcpy(raw, &n, sizeof n);
  bytes.append(raw, sizeof raw);
}

}  // namespace

// Offsets start at 0 and gain the end of each name, NUL included. For example, folders {"a","bc"}
// with order {2,1} give names "bc\0a\0", offsets 0,3,5 and numbers 2,1. Each entry of `order`
// counts from 1.
void encode_list(const std::vector<std::string>& folders, const std::vector<std::size_t>& order,
                 std::string& names, std::string& offsets, std::string& numbers) {
  names.clear();
  offsets.clear();
  numbers.clear();
  put_number(offsets, 0);
  for (std::size_t number : order) {
    names += folders[number - 1];
    names += '\0';
    put_number(offsets, names.size());
    put_number(numbers, number);
  }
}

namespace {

// Loops over short reads. End of file before `size` bytes fails with errno set to EIO.
bool pread_all(int fd, char* into, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pread(fd, into, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    into += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

// Relies on range.first being at least 1 and no greater than range.last, as parse_range requires.
// Numbers are read from slot first-1, and n+1 offsets from the same slot. Only the names between
// the first and last of those offsets are read, and each name is then sliced relative to
// offsets[0].
bool read_list_range(const std::string& dir, job_range range, std::vector<std::string>& folders,
                     std::vector<std::size_t>& numbers) {
  folders.clear();
  std::size_t n = range.last - range.first + 1;
  std::vector<std::uint64_t> raw(n);
  int numbers_fd = ::open((dir + "/numbers").c_str(), O_RDONLY | O_CLOEXEC);
  if (numbers_fd < 0) return false;
  bool read_numbers =
      pread_all(numbers_fd, reinterpret_cast<char*>(raw.data()), n * sizeof(std::uint64_t),
                (range.first - 1) * sizeof(std::uint64_t));
  ::close(numbers_fd);
  if (!read_numbers) return false;
  numbers.assign(raw.begin(), raw.end());
  std::vector<std::uint64_t> offsets(n + 1);
  int off_fd = ::open((dir + "/offsets").c_str(), O_RDONLY | O_CLOEXEC);
  if (off_fd < 0) return false;
  bool ok = pread_all(off_fd, reinterpret_cast<char*>(offsets.data()),
                      (n + 1) * sizeof(std::uint64_t), (range.first - 1) * sizeof(std::uint64_t));
  ::close(off_fd);
  if (!ok) return false;
  if (offsets[n] < offsets[0]) {
    errno = EINVAL;
    return false;
  }
  std::string names(offsets[n] - offsets[0], '\0');
  int names_fd = ::open((dir + "/names").c_str(), O_RDONLY | O_CLOEXEC);
  if (names_fd < 0) return false;
  ok = pread_all(names_fd, names.data(), names.size(), offsets[0]);
  ::close(names_fd);
  if (!ok) return false;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint64_t begin = offsets[k] - offsets[0], end = offsets[k + 1] - offsets[0];
    // Each name needs at least its NUL and must lie within the bytes read. The NUL is left out of
    // the folder string.
    if (end <= begin || end > names.size()) {
      errno = EINVAL;
      return false;
    }
    folders.emplace_back(names, begin, end - begin - 1);
  }
  return true;
}

}  // namespace quendrel::batch
