// SPDX-License-Identifier: Apache-2.0
#include "batch/output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "batch/work_dir.h"
#include "textio/write_all.h"

namespace quendrel::batch {

namespace {

// The descriptor a name stands for when it names one of this process's own
// open files: /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N. -1 else.
int own_descriptor(std::string_view path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.starts_with(prefix)) {
      // Only a whole decimal number after the prefix counts: "/dev/fd/" or "/dev/fd/3x" give -1.
      // The path is compared as text, so another name for the same open file is not recognised.
      std::string_view digits = path.substr(prefix.size());
      int fd = -1;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
      if (ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty()) return fd;
    }
  }
  return -1;
}

std::string base_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string folder_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Only the folder is resolved, keeping the base name of target_, so this works before the file
// exists. If realpath fails, the folder is used as stored.
std::string output_file::where() const {
  char resolved[PATH_MAX];
  const std::string folder =
      ::realpath(folder_.c_str(), resolved) ? std::string(resolved) : folder_;
  return folder + "/" + base_of(target_);
}

output_file::~output_file() {
  if (fd_ >= 0) ::close(fd_);
}

bool output_file::prepare(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "an empty file name";
    return false;
  }
  // The access mode of one of the process's own descriptors is checked with F_GETFL. It is then
  // duplicated at 3 or above with close-on-exec, so commit's close leaves the original open and
  // started programs do not inherit the copy.
  if (int own = own_descriptor(path); own >= 0) {
    int flags = ::fcntl(own, F_GETFL);
    if (flags < 0) {
      error = "no such open file";
      return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
      error = "not open for writing";
      return false;
    }
    fd_ = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
    folder_ = '.';
    // The comma expression sets error and yields false only when the duplication failed.
    return fd_ >= 0 || (error = std::strerror(errno), false);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = "it is a folder";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A FIFO waits here for its reader, before any record runs.
      fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
      }
      folder_ = '.';
      return true;
    }
    // A symbolic link to the file stays a link: the file itself is replaced.
    exists_ = true;
    char resolved[PATH_MAX];
    // Because stat follows links, resolving the path makes rename replace the file the link points
    // to, not the link.
    target_ = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  } else if (errno == ENOENT) {
    target_ = path;
  } else {
    error = std::strerror(errno);
    return false;
  }
  folder_ = folder_of(target_);
  // A probe file is made and removed right away. This shows, before any record runs, that the
  // folder accepts new files, which commit's rename needs.
  std::string probe = folder_ + "/.quendrel-batch.XXXXXX";
  int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    error = "cannot make a file in '" + folder_ + "': " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool output_file::commit(std::string_view bytes, std::string& error) {
  if (fd_ >= 0) {
    bool ok = write_all(fd_, bytes);
    int saved = errno;
    // A close error is kept only when the write succeeded, so the first failure is the one
    // reported. errno is saved first because close may change it.
    if (::close(fd_) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    fd_ = -1;
    if (!ok) error = std::strerror(saved);
    return ok;
  }
  // The temporary file sits in the target's own folder, so rename stays within one filesystem.
  std::string temp = folder_ + "/." + base_of(target_) + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // The umask can only be read by setting it, so it is set and restored at once. mkstemp creates
  // the file as 0600, and fchmod then gives it the mode a new file would get: umask 022 gives
  // 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // fsync runs before the rename, so the name only ever points at complete content.
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), target_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  // On failure the temporary file is removed and the target is left as it was.
  if (!ok) {
    ::unlink(temp.c_str());
    error = std::strerror(saved);
  }
  return ok;
}

}  // namespace quendrel::batch
