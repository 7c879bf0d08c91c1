// SPDX-License-Identifier: Apache-2.0
#include "import/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quendrel::import {

source_file source_file::load(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw import_error(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw import_error("is a folder, not a file");
  }
  // Straight into the string: the file's size, then more room if it grew.
  std::string bytes;
  std::size_t size = 0;
  // Starting one byte past the reported size lets the read after the last byte return 0 without a
  // doubling. A 1000-byte file gets 1001 bytes, reads 1000, then a 1-byte read returns 0 and ends
  // the loop. A reported size of 0 starts at 64 KiB instead.
  bytes.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16);
  for (;;) {
    // A full buffer is doubled before each read, so each read asks for at least one byte and a 0
    // result can only mean end of file.
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (n == 0) break;
    if (n < 0) {
      // A read cut short by a signal is retried, not reported.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int e = errno;
      ::close(fd);
      throw import_error(std::string("cannot read: ") + std::strerror(e));
    }
    size += static_cast<std::size_t>(n);
  }
  // Shrinks the string to the bytes actually read, dropping the unused room.
  bytes.resize(size);
  ::close(fd);
  return from_bytes(path, std::move(bytes));
}

source_file source_file::from_bytes(std::string name, std::string bytes) {
  source_file f;
  f.path_ = name;
  const std::size_t slash = name.find_last_of('/');
  f.name_ = slash == std::string::npos ? name : name.substr(slash + 1);
  f.bytes_ = std::move(bytes);
  f.cut_lines();
  return f;
}

void source_file::cut_lines() {
  lines_.clear();
  std::string_view all(bytes_);
  std::size_t start = 0;
  // A UTF-8 byte-order mark; DOS end-of-file bytes after the last line end
  // the text there.
  if (all.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
  // The run of CR, LF and 0x1A bytes at the end marks where the text can stop, and the first 0x1A
  // in that run cuts it. For "a\r\n\x1A", last is 0, tail is 1 and eof is 3, so the text kept is
  // "a\r\n".
  const std::size_t last = all.find_last_not_of("\r\n\x1A");
  const std::size_t tail = last == std::string_view::npos ? start : last + 1;
  const std::size_t eof = all.find('\x1A', tail);
  const std::size_t size = eof == std::string_view::npos ? all.size() : eof;
  all = all.substr(0, size);
  // Lines end at LF; a file without a single LF ends them at CR.
  const char end_byte = all.find('\n', start) == std::string_view::npos &&
                                all.find('\r', start) != std::string_view::npos
                            ? '\r'
                            : '\n';
  while (start < all.size()) {
    std::size_t end = all.find(end_byte, start);
    const std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
    if (end == std::string_view::npos) end = all.size();
    // Carriage returns before the end byte are dropped, so LF, CR LF and CR CR LF lines read
    // alike. After a final end byte, start equals the size, so no empty last line follows it.
    std::size_t stop = end;
    while (stop > start && all[stop - 1] == '\r') --stop;
    lines_.push_back({start, stop - start});
    start = next;
  }
}

}  // namespace quendrel::import
