// SPDX-License-Identifier: Apache-2.0
// A file the batch writes at its end (the summary, the band lines), checked
// before any record runs. A regular file (or a name that does not exist yet)
// is written under a temporary name in its folder and renamed over the old
// one, so that the old file stays whole until the new one is complete. Any
// other kind of file (a FIFO, a terminal, /dev/stdout, /dev/fd/N as a shell's
// process substitution gives it) is written in place, through the
// descriptor the batch already holds where the name is one of its own.
#pragma once

#include <string>
#include <string_view>

namespace quendrel::batch {

// The folder of a path: "." for a name without a slash, "/" for a name in
// the root.
std::string folder_of(const std::string& path);

class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Checks that `path` can be written (and opens it, when it is written in
  // place). False with `error` set when it cannot.
  bool prepare(const std::string& path, std::string& error);
  // Writes `bytes` as the file's whole content. False with `error` set; the
  // old file is then as it was (when it is replaced by renaming).
  bool commit(std::string_view bytes, std::string& error);

  // The folder a file beside this one goes into ("." for a file written in
  // place).
  const std::string& folder() const { return folder_; }
  // The file a regular one is renamed onto, its folder's links resolved
  // (two names of one file give the same), after prepare.
  std::string where() const;
  // Whether it is written in place (not a regular file).
  bool in_place() const { return fd_ >= 0; }
  // Whether it was a regular file that exists (before commit).
  bool exists() const { return exists_; }

 private:
  std::string target_;  // the name renamed onto (symbolic links resolved)
  std::string folder_;
  int fd_ = -1;  // the descriptor written in place, or -1
  bool exists_ = false;
};

}  // namespace quendrel::batch
