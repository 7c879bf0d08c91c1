// SPDX-License-Identifier: Apache-2.0
#include "batch/work_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "textio/write_all.h"

namespace quendrel::batch {

std::vector<job_range> plan_jobs(std::size_t count, std::size_t slots, std::size_t least_per_job) {
  std::vector<job_range> jobs;
  std::size_t next = 1;
  while (next <= count) {
    std::size_t left = count - next + 1;
    std::size_t share = (left + 2 * slots - 1) / (2 * slots);
    std::size_t size = std::min(std::max(share, least_per_job), left);
    // Until every slot has a job, none takes more than its fair part of
    // what is left: a short list is still spread over every slot. After
    // that, a job below the least size would cost more than it saves.
    if (jobs.size() < slots) {
      std::size_t fair = (left + (slots - jobs.size()) - 1) / (slots - jobs.size());
      size = std::min(size, fair);
    }
    jobs.push_back({next, next + size - 1});
    next += size;
  }
  return jobs;
}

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
  if (::close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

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
      return n == 0;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string encode_settings(const settings& s) {
  std::string bytes = s.tool;
  bytes += '\0';
  bytes += s.bands_tool;
  bytes += '\0';
  bytes += std::to_string(s.timeout_ms);
  bytes += '\0';
  bytes += s.in_process ? '1' : '0';
  bytes += '\0';
  return bytes;
}

bool decode_settings(std::string_view bytes, settings& s) {
  std::string_view field[4];
  for (auto& f : field) {
    auto end = bytes.find('\0');
    if (end == std::string_view::npos) return false;
    f = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
  }
  s.tool = field[0];
  s.bands_tool = field[1];
  s.in_process = field[3] == "1";
  auto [ptr, ec] = std::from_chars(field[2].data(), field[2].data() + field[2].size(), s.timeout_ms);
  return ec == std::errc() && ptr == field[2].data() + field[2].size() && !s.tool.empty() &&
         (field[3] == "0" || field[3] == "1");
}

void encode_list(const std::vector<std::string>& folders, std::string& names,
                 std::string& offsets) {
  names.clear();
  offsets.clear();
  auto put = [&offsets](std::uint64_t offset) {
    char bytes[sizeof offset];
    std::memcpy(bytes, &offset, sizeof offset);
    offsets.append(bytes, sizeof bytes);
  };
  put(0);
  for (const auto& folder : folders) {
    names += folder;
    names += '\0';
    put(names.size());
  }
}

namespace {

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

bool read_list_range(const std::string& dir, job_range range, std::vector<std::string>& folders) {
  folders.clear();
  std::size_t n = range.last - range.first + 1;
  std::vector<std::uint64_t> offsets(n + 1);
  int off_fd = ::open((dir + "/offsets").c_str(), O_RDONLY | O_CLOEXEC);
  if (off_fd < 0) return false;
  bool ok = pread_all(off_fd, reinterpret_cast<char*>(offsets.data()), (n + 1) * sizeof(std::uint64_t),
                      (range.first - 1) * sizeof(std::uint64_t));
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
    if (end <= begin || end > names.size()) {
      errno = EINVAL;
      return false;
    }
    folders.emplace_back(names, begin, end - begin - 1);
  }
  return true;
}

}  // namespace quendrel::batch
