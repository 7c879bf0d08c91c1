// SPDX-License-Identifier: Apache-2.0
// Runs the built quendrel in a fresh temporary folder and collects everything
// a user would see: exit status, both standard streams and the table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quendrel::testing {

struct tool_setup {
  // Bytes of "accelerogram.dat"; no file when absent.
  std::optional<std::string> input;
  // Bytes of an "accelerogram.decom" that exists before the run.
  std::optional<std::string> old_table;
  // Runs in the parent after the files are made, with the folder's path
  // (to make a directory, a link, change rights ...).
  std::function<void(const std::string& dir)> prepare;
  // Runs in the child just before the tool starts (limits, streams).
  std::function<void()> in_child;
  // Runs the tool as the unprivileged user 65534 (root reads and writes
  // anything), from a copy that user may execute wherever the build lies.
  // When the switch is not possible the run ends with could_not_drop_root.
  bool unprivileged = false;
};

inline constexpr int could_not_drop_root = 125;

struct tool_result {
  int exit_status = -1;  // -1 when the tool ended by a signal
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
  std::optional<std::string> table;  // bytes of "accelerogram.decom" afterwards
  std::optional<std::string> input_after;  // bytes of "accelerogram.dat" afterwards
};

tool_result run_tool(const tool_setup& setup);

// Shorthand: run on these input bytes, no old table.
tool_result run_tool_on(const std::string& input);

// Splits a report into its lines; every line must end in a single LF, and a
// trailing fragment without LF comes back as a last line ending in "<no LF>".
std::vector<std::string> report_lines(const std::string& err);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Path of the built tool and of the shared data folder (may be absent).
const char* tool_path();
std::string shared_dir();

}  // namespace quendrel::testing
