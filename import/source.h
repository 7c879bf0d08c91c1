// SPDX-License-Identifier: Apache-2.0
// A source file held whole in memory, cut into lines, and the one error type
// of the importer.
//
// A line ends at a line feed; the carriage returns before it are not part of
// the line (files here end their lines in LF, CR LF and even CR CR LF). A
// last line without a line end is still a line. Line numbers count from 1.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel::import {

// What went wrong with a source or a channel; `line` is the file line the
// message is about, 0 when it is about no line in particular.
class import_error : public std::runtime_error {
 public:
  explicit import_error(const std::string& message, std::size_t line_number = 0)
      : std::runtime_error(message), line_(line_number) {}
  std::size_t line() const { return line_; }

 private:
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
  // Offsets rather than views, so that a moved source stays valid.
  struct span {
    std::size_t start;
    std::size_t length;
  };
  std::vector<span> lines_;
};

}  // namespace quendrel::import
