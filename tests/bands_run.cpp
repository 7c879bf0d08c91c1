// SPDX-License-Identifier: Apache-2.0
#include "tests/bands_run.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <stdexcept>

namespace quendrel::testing {

namespace fs = std::filesystem;

// The path of the built quendrel-bands is fixed when the tests are compiled, from the
// QUENDREL_BANDS_EXE definition.
const char* bands_path() { return QUENDREL_BANDS_EXE; }

std::string subfolder(const scratch_folder& scratch, const std::string& name) {
  const fs::path p = fs::path(scratch.path()) / name;
  // create_directories also makes missing parents, and it does nothing if the folder already
  // exists, so asking twice for the same name gives the same folder.
  fs::create_directories(p);
  return p.string();
}

program_result run_bands(const std::vector<std::string>& args, const std::string& cwd,
                         const std::function<void()>& in_child) {
  return run_program(bands_path(), args, cwd, in_child);
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// for example 0.1 as "0.1". The time step comes first, then one sample per line, each ending in
// LF. 32 bytes hold any double's shortest form.
std::string record_text(double dt, const std::vector<double>& samples) {
  std::string text;
  char number[32];
  auto put = [&](double x) {
    // The buffer is not NUL-terminated, so the range up to the end pointer that to_chars returns
    // is appended, not a C string.
    text.append(number, std::to_chars(number, number + sizeof number, x).ptr);
    text += '\n';
  };
  put(dt);
  for (double x : samples) put(x);
  return text;
}

void decompose(const std::string& folder) {
  // quendrel runs with no arguments inside the folder itself. An ASSERT in a void helper ends only
  // this helper, so a caller goes on after a failure unless it checks for one.
  const program_result r = run_program(tool_path(), {}, folder);
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

void decompose(const std::string& folder, double dt, const std::vector<double>& samples) {
  write_file(folder + "/accelerogram.dat", record_text(dt, samples));
  decompose(folder);
}

// Text is split at each LF, then at each tab: "a\tb\n\nc\n" gives {{"a","b"},{""},{"c"}}. An empty
// line is one empty cell, and empty text gives no lines.
std::vector<std::vector<std::string>> tsv_lines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) throw std::runtime_error("last line without LF");
    std::vector<std::string> cells;
    std::size_t cell = start;
    for (;;) {
      const std::size_t tab = text.find('\t', cell);
      // A tab past this line's LF belongs to a later line, so it must not end a cell here.
      if (tab == std::string::npos || tab > lf) {
        cells.push_back(text.substr(cell, lf - cell));
        break;
      }
      cells.push_back(text.substr(cell, tab - cell));
      cell = tab + 1;
    }
    lines.push_back(std::move(cells));
    start = lf + 1;
  }
  return lines;
}

}  // namespace quendrel::testing
