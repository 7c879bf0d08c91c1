// SPDX-License-Identifier: Apache-2.0
// What the tests share: scratch folders, a child process with its output
// collected, whole runs of the built quendrel in a fresh folder (exit status,
// both standard streams, the files afterwards) and the lines of a report.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quendrel::testing {

// ---- Files and folders

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A fresh folder under /tmp, removed with all it holds when the object goes
// (rights a test took away are given back first). With `enter`, the process
// works in it meanwhile and returns to where it was afterwards.
class scratch_folder {
 public:
  explicit scratch_folder(bool enter = false);
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string home_;  // where to return to; empty when not entered
};

// Path of the built tool; the shared data folder ("" when not configured).
const char* tool_path();
std::string shared_dir();

// The folder of the real records, "" when the shared data folder is not
// configured or holds none: the tests that need it skip then.
std::string records_dir();

// ---- A child process

// A child with both output streams on pipes.
struct child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

struct process_result {
  int exit_status = -1;  // -1 when the process ended by a signal
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// Forks a child that runs `body` (which should exec or end the process;
// returning exits 127) with standard output and error on pipes.
child spawn(const std::function<void()>& body);

// Collects both streams until the child ends and waits for it. A child still
// running after a minute is killed and the test fails, so a hang fails the
// test instead of the run.
process_result finish(child& c);

process_result run_in_child(const std::function<void()>& body);

// Runs `program` with `args` in folder `cwd`, standard input /dev/null;
// in_child runs in the child just before the program starts (limits).
process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::function<void()>& in_child = {});

// ---- Whole runs of the tool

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
  // A command the tool is run under (strace, prlimit ...): its words come
  // before the tool's path, each "{dir}" in them replaced by the folder's
  // path. Looked up on PATH.
  std::vector<std::string> run_under;
  // Mounts a tmpfs of this many bytes as the folder, for a disk that fills
  // up (needs the right to mount; the run is not made when it is missing).
  std::optional<std::size_t> tmpfs_bytes;
  // Environment settings for the tool, "NAME=value".
  std::vector<std::string> environment;
};

inline constexpr int could_not_drop_root = 125;

struct tool_result {
  // Why the run could not be made as asked (no tmpfs ...); empty when it was.
  std::string not_run;
  int exit_status = -1;  // -1 when the tool ended by a signal
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
  std::optional<std::string> table;        // bytes of "accelerogram.decom" afterwards
  std::optional<std::string> input_after;  // bytes of "accelerogram.dat" afterwards
};

tool_result run_tool(const tool_setup& setup);

// Shorthand: run on these input bytes, no old table.
tool_result run_tool_on(const std::string& input);

// ---- Reports

// Splits a report into its lines; every line must end in a single LF, and a
// trailing fragment without LF comes back as a last line ending in "<no LF>".
std::vector<std::string> report_lines(const std::string& err);

// The report's lines up to its backtrace header; the frame list after it is
// checked by the frame-list tests.
std::vector<std::string> report_head(const std::string& err);

// Control bytes in a program's messages (ESC, CR ...), the line ends excepted:
// none may reach the terminal raw.
std::size_t raw_control_bytes(const std::string& err);

}  // namespace quendrel::testing
