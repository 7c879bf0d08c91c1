// SPDX-License-Identifier: Apache-2.0
#include "batch/bands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "bands/folder.h"
#include "bands/from_memory.h"
#include "bands/record_json.h"
#include "bands/tsv_out.h"
#include "batch/work_dir.h"
#include "driver/engine.h"
#include "textio/cli.h"
#include "textio/tsv.h"

namespace quendrel::batch {

namespace {

// The program's output as band lines: its first line the header, the others
// the record's.
void append_output(std::size_t index, std::string_view text, std::string& lines) {
  const std::string tag = std::to_string(index) + '\t';
  // Each line is tagged with the record index, the first marked H and the rest D: "h\na\n" for
  // record 3 gives "3\tH\th\n3\tD\ta\n".
  bool header = true;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A final newline leaves the view empty and ends the loop, so no empty D line is added; a last
    // line without one still gets a line end.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    lines += tag;
    lines += header ? "H\t" : "D\t";
    lines += line;
    lines += '\n';
    header = false;
  }
}

}  // namespace

std::string band_failure_line(std::size_t index, std::string_view status,
                              std::string_view message) {
  std::string line = std::to_string(index) + "\tF\t";
  line += status;
  line += '\t';
  // The message goes through append_tsv_field so it stays one field whatever it holds.
  append_tsv_field(line, message);
  line += '\n';
  return line;
}

band_process::band_process(std::string program, std::int64_t timeout_ms,
                           const sigset_t& stop_signals)
    : program_(std::move(program)), timeout_ms_(timeout_ms), stop_signals_(stop_signals) {}

bool band_process::run(std::size_t index, const std::string& folder, std::string& lines) {
  // Both captures are cleared before each start so that a record's output is not read together
  // with an earlier one's.
  out_.reset();
  err_.reset();
  pid_t pid = start_program(program_, {"--flat", "--", folder}, out_.fd(), err_.fd());
  ending end;
  std::string status;
  // A program that could not start gets status "-", and errno's text becomes its message.
  if (pid < 0) {
    status = "-";
  } else {
    end = wait_program(pid, timeout_ms_, stop_signals_);
    if (end.timed_out) {
      status = "timeout";
    } else if (end.term_signal != 0) {
      status = signal_name(end.term_signal);
    } else if (end.exit_status != 0) {
      status = std::to_string(end.exit_status);
    }
  }
  // Status stays empty only on a normal exit with status 0; then standard output, read up to 2^26
  // bytes, becomes the band lines, and otherwise the reason from the first 65536 bytes of standard
  // error makes one F line.
  if (status.empty()) {
    append_output(index, out_.read(std::size_t{1} << 26), lines);
  } else {
    lines += band_failure_line(index, status,
                               pid < 0 ? std::string("cannot start it: ") + std::strerror(errno)
                                       : first_report_lines(err_.read(65536)).reason);
  }
  // The record's lines are already written; the result tells the caller only whether the wait saw
  // the batch asked to stop.
  return !end.stopped;
}

bool band_library::run(std::size_t index, const std::string& folder, std::string& lines) {
  // Summarised in this process, with the header and flat lines the program prints under --flat;
  // there is no process to stop, so the result is true either way.
  const bands::folder_outcome r = bands::summarise_folder(folder, nullptr);
  if (r.error.empty()) {
    std::string text = bands::flat_header();
    text += '\n';
    bands::append_flat_lines(text, folder, r.summary);
    append_output(index, text, lines);
    return true;
  }
  // The program's first message: its first warning, else the failure.
  // The line as quendrel-bands writes it (terminal-safe once, textio/cli.h).
  std::string message = cli::message_line(
      "quendrel-bands", folder + ": " + (r.warnings.empty() ? r.error : r.warnings.front()));
  // The last character is dropped because band_failure_line ends the line itself after escaping
  // the message.
  message.pop_back();
  lines += band_failure_line(index, "1", message);
  return true;
}

bool band_memory::run(std::size_t index, const std::string& folder, std::string& lines) {
  auto regular = [&](const char* name) {
    struct stat st {};
    return ::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  bands::record_facts facts;
  bool facts_read = true;
  const std::string json_path = folder + "/" + bands::metadata_file_name;
  struct stat json_stat {};
  // lstat rather than stat, so a record.json that is a link is not a regular file and takes the
  // path through the files; an absent one leaves the default facts.
  if (::lstat(json_path.c_str(), &json_stat) == 0) {
    std::string json;
    facts_read = S_ISREG(json_stat.st_mode) && read_file(json_path, json) &&
                 bands::read_record_facts(json, facts).empty();
  }
  if (!facts_read || !regular("accelerogram.dat") || !regular("accelerogram.decom")) {
    // Any doubt about the folder sends it to the path that reads its files, as the program itself
    // would.
    return band_library::run(index, folder, lines);
  }
  const decomposition& d = tool_workspace().result();
  const bands::folder_summary summary =
      bands::summarise_in_memory(tool_workspace().record_slots(), d.npts, d.dt, d.bands, facts);
  std::string text = bands::flat_header();
  text += '\n';
  bands::append_flat_lines(text, folder, summary);
  append_output(index, text, lines);
  return true;
}

}  // namespace quendrel::batch
