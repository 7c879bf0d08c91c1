// SPDX-License-Identifier: Apache-2.0
// A source file held whole in memory, cut into lines, and the one error type
// of the importer.
//
// A line ends at a line feed; the carriage returns before it are not part of
// the line (files here end their lines in LF, CR LF and even CR CR LF). A
// file without any line feed ends its lines in CR alone. A last line without
// a line end is still a line. A UTF-8 byte-order mark before line 1 and DOS
// end-of-file bytes (0x1A) after the last line are not part of any line (the
// bytes, and so their digest, stay as read). Line numbers count from 1.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendrel::import {

// What went wrong with a source or a channel; `line` is the file line the
// message is about, 0 when it is about no line in particular. The message is
// held with its length: a header text in it may hold a NUL byte, which
// what() would cut at.
class import_error : public std::runtime_error {
 public:
  explicit import_error(const std::string& message, std::size_t line_number = 0)
      : std::runtime_error(message), message_(message), line_(line_number) {}
  std::size_t line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  std::size_t line_;
};

class source_file {
 public:
  // Reads the whole file; throws import_error naming the system's reason.
  static source_file load(const std::string& path);
  // A source made from bytes in memory (tests, benchmarks).
  static source_file from_bytes(std::string name, std::string bytes);

  const std::string& path() const { return path_; }
  // The file name without its folders.
  const std::string& name() const { return name_; }
  const std::string& bytes() const { return bytes_; }
  // Where the file came from when it was a member of an archive or a
  // compressed file: the archive's path and the member's name in it (empty
  // otherwise), and the archive's digest.
  const std::string& archive() const { return archive_; }
  const std::string& member() const { return member_; }
  // Marks the file as member `member` of `archive`: its name becomes the
  // member's own name and its path, for messages, "archive(member)".
  void set_origin(std::string archive, std::string member) {
    archive_ = std::move(archive);
    member_ = std::move(member);
    path_ = archive_ + "(" + member_ + ")";
    const std::size_t slash = member_.find_last_of('/');
    name_ = slash == std::string::npos ? member_ : member_.substr(slash + 1);
  }

  std::size_t line_count() const { return lines_.size(); }
  // Line `number` (1-based) without its line end; empty past the last line.
  std::string_view line(std::size_t number) const {
    if (number < 1 || number > lines_.size()) return {};
    const span& s = lines_[number - 1];
    return std::string_view(bytes_).substr(s.start, s.length);
  }

 private:
  void cut_lines();

  std::string path_;
  std::string name_;
  std::string bytes_;
  std::string archive_;
  std::string member_;
  // Offsets rather than views, so that a moved source stays valid.
  struct span {
    std::size_t start;
    std::size_t length;
  };
  std::vector<span> lines_;
};

}  // namespace quendrel::import
