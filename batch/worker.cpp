// SPDX-License-Identifier: Apache-2.0
#include "batch/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch/inside.h"
#include "batch/record.h"
#include "batch/work_dir.h"
#include "textio/tsv.h"
#include "textio/write_all.h"

namespace quendrel::batch {

namespace {

[[noreturn]] void worker_failure(const std::string& what) {
  std::fprintf(stderr, "quendrel-batch: worker: %s: %s\n", what.c_str(), std::strerror(errno));
  // Not 255: the engine goes on with the other jobs.
  std::exit(1);
}

// The band summary of a record that succeeded, run from the batch's folder
// on the folder as given, so that its lines name the folder as the summary
// row does. Appends to `lines` in the bands file's form.
bool run_bands(std::size_t index, const std::string& folder, const settings& s,
               const sigset_t& stop_signals, capture& out, capture& err, std::string& lines) {
  out.reset();
  err.reset();
  std::string tag = std::to_string(index) + '\t';
  pid_t pid = start_program(s.bands_tool, {"--flat", "--", folder}, out.fd(), err.fd());
  ending end;
  std::string status;
  if (pid < 0) {
    status = "-";
  } else {
    end = wait_program(pid, s.timeout_ms, stop_signals);
    if (end.timed_out) {
      status = "timeout";
    } else if (end.term_signal != 0) {
      status = signal_name(end.term_signal);
    } else if (end.exit_status != 0) {
      status = std::to_string(end.exit_status);
    }
  }
  if (status.empty()) {
    std::string text = out.read(std::size_t{1} << 26);
    std::string_view rest = text;
    bool header = true;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      lines += tag;
      lines += header ? "H\t" : "D\t";
      lines += line;
      lines += '\n';
      header = false;
    }
    return !end.stopped;
  }
  std::string message = pid < 0 ? std::string("cannot start it: ") + std::strerror(errno)
                                : first_report_lines(err.read(65536)).reason;
  lines += tag + "F\t" + status + '\t';
  append_tsv_field(lines, message);
  lines += '\n';
  return !end.stopped;
}

}  // namespace

int worker_main(int argc, char** argv) {
  const char* dir_env = std::getenv(work_variable);
  job_range range;
  if (argc != 3 || !dir_env || !*dir_env || !parse_range(argv[2], range)) {
    std::fprintf(stderr, "quendrel-batch: the worker is started by quendrel-batch itself\n");
    return 2;
  }
  std::string dir = dir_env;

  // Every signal that asks the batch to end is taken in turn while waiting
  // for a record, so that the record is ended, its row written, and then the
  // worker leaves. SIGCHLD must not be ignored, or no status comes back.
  sigset_t stop_signals, blocked;
  sigemptyset(&stop_signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, sig);
  blocked = stop_signals;
  sigaddset(&blocked, SIGCHLD);
  signal(SIGCHLD, SIG_DFL);
  // The whole mask: a worker started again after a fault inside a record
  // must not inherit what its handler had blocked.
  sigprocmask(SIG_SETMASK, &blocked, nullptr);

  std::string bytes;
  settings s;
  if (!read_file(dir + "/settings", bytes)) worker_failure("cannot read " + dir + "/settings");
  if (!decode_settings(bytes, s)) {
    errno = EINVAL;
    worker_failure("cannot read " + dir + "/settings");
  }
  std::vector<std::string> folders;
  if (!read_list_range(dir, range, folders)) worker_failure("cannot read the work list");

  std::string first = std::to_string(range.first);
  int rows_fd = ::open((dir + "/rows." + first).c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0600);
  if (rows_fd < 0) worker_failure("cannot write the rows of job " + first);
  int done_fd = ::open((dir + "/done").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int bands_fd = -1;
  if (!s.bands_tool.empty()) {
    bands_fd = ::open((dir + "/bands." + first).c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0600);
    if (bands_fd < 0) worker_failure("cannot write the band lines of job " + first);
  }
  int home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home_fd < 0) worker_failure("cannot open the starting folder");
  capture report, bands_out;
  if (!report.ok() || (bands_fd >= 0 && !bands_out.ok())) worker_failure("cannot make a memory file");

  if (s.in_process) prepare_inside(rows_fd, done_fd, home_fd, range.last, stop_signals);

  std::string stop_file = dir + "/stop";
  for (std::size_t k = 0; k < folders.size(); ++k) {
    struct stat st{};
    sigset_t pending;
    sigpending(&pending);
    bool asked = false;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) asked = asked || sigismember(&pending, sig);
    if (asked || stop_seen_inside() || ::stat(stop_file.c_str(), &st) == 0) break;

    std::size_t index = range.first + k;
    record_result r = run_record(index, folders[k], s.tool, s.in_process, home_fd, s.timeout_ms,
                                 stop_signals, report);
    // The row goes out in one write as soon as the record has ended, so a
    // batch stopped at any point still lists every record that finished.
    if (!write_all(rows_fd, summary_row(index, folders[k], r))) worker_failure("cannot write a row");
    if (done_fd >= 0) write_all(done_fd, "+");
    if (r.stopped) break;
    if (bands_fd >= 0 && r.succeeded) {
      std::string lines;
      bool go_on = run_bands(index, folders[k], s, stop_signals, bands_out, report, lines);
      if (!write_all(bands_fd, lines)) worker_failure("cannot write the band lines");
      if (!go_on) break;
    }
  }
  return 0;
}

}  // namespace quendrel::batch
