// SPDX-License-Identifier: Apache-2.0
#include "batch/list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "batch/fail.h"

namespace quendrel::batch {

// Reads until end of file and splits on the chosen terminator. A name is built byte by byte across
// reads, so a name cut by a buffer boundary is joined again. An empty line gives an empty name,
// which distinct_folders later drops.
std::vector<std::string> read_list(int fd, bool null, bool (*stop_asked)()) {
  std::vector<std::string> names;
  std::string pending;
  char buffer[65536];
  const char end = null ? '\0' : '\n';
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried unless stop_asked reports true; the names read so far are
    // then returned, the unfinished one included.
    if (n < 0 && errno == EINTR) {
      if (stop_asked()) break;
      continue;
    }
    if (n < 0) bad_start(std::string("cannot read the list: ") + std::strerror(errno));
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == end) {
        names.push_back(std::move(pending));
        pending.clear();
      } else {
        pending += buffer[i];
      }
    }
  }
  // A last name without a terminator still counts: "a\nb" gives two names, "a\n" one.
  if (!pending.empty()) names.push_back(std::move(pending));
  return names;
}

// Folders that stat as one are keyed by device and inode, so two paths to one folder match. Any
// other name is keyed by its text. Each key maps to its position in kept, so the warning names the
// first listing.
std::vector<std::string> distinct_folders(std::vector<std::string> given) {
  std::vector<std::string> kept;
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen_folders;
  std::map<std::string, std::size_t> seen_names;
  for (auto& name : given) {
    if (name.empty()) continue;
    struct stat st {};
    std::size_t* first = nullptr;
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto [it, added] = seen_folders.emplace(std::make_pair(st.st_dev, st.st_ino), kept.size());
      if (!added) first = &it->second;
    } else {
      auto [it, added] = seen_names.emplace(name, kept.size());
      if (!added) first = &it->second;
    }
    if (first) {
      const std::string& before = kept[*first];
      message(quoted(name) +
              (before == name ? " is listed more than once"
                              : " is the same folder as " + quoted(before)) +
              ": it is run once");
      continue;
    }
    kept.push_back(std::move(name));
  }
  return kept;
}

}  // namespace quendrel::batch
