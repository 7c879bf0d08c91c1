// SPDX-License-Identifier: Apache-2.0
#include "batch/record.h"

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/row.h"
#include "textio/cli.h"

// The environment each spawned program inherits, passed unchanged to posix_spawn.
extern char** environ;

namespace quendrel::batch {

// Seconds are scaled to microseconds and nanoseconds cut down to them: {3, 250000999} gives
// 3250000. The clock is monotonic, so differences between two readings are unaffected by changes
// to the wall clock.
std::int64_t now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Both times are compared to the nanosecond, so a rewrite that leaves the same size within the
// same second still counts as a change.
bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A missing table, or something there that is not a regular file, counts as zero rows. The integer
// division drops a trailing partial row.
std::int64_t rows_after(bool succeeded, bool had_table, const struct stat& before) {
  struct stat after {};
  if (::stat(table_name, &after) != 0 || !S_ISREG(after.st_mode)) return 0;
  // Anything else the run did to the table is what it holds now.
  if (succeeded || !had_table || !same_file_state(before, after)) return after.st_size / row_bytes;
  // Only a failed run that left an older table exactly as it was lands here: it wrote none of
  // those rows, so none are credited to this record.
  return 0;
}

namespace {

// How long a program asked to end with SIGTERM gets before SIGKILL.
constexpr std::int64_t grace_us = 2000000;

// "5" for 5000 ms, "2.5" for 2500.
std::string seconds_text(std::int64_t ms) {
  // The whole seconds come first. The fraction is padded to three digits and then loses its
  // trailing zeros: 2500 ms gives "2" and ".500", trimmed to ".5", while 5000 ms adds nothing. The
  // eight-byte buffer fits the dot, three digits and the NUL.
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms % 1000));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return text;
}

}  // namespace

namespace {

// Null until note_programs_in sets it. While it is null, start_program records no process id.
std::atomic<pid_t>* g_program_slot = nullptr;

}  // namespace

void note_programs_in(std::atomic<pid_t>* slot) { g_program_slot = slot; }

// The argv entries point into `program` and `args`, so both must stay alive until posix_spawn
// returns. The vector ends with the null entry that exec expects.
pid_t start_program(const std::string& program, const std::vector<std::string>& args, int out_fd,
                    int err_fd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child performs these actions in order: standard input opened on /dev/null, then standard
  // output, then standard error replaced.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The worker blocks the signals it waits for; the program must not inherit
  // that, nor any signal the engine may have set to be ignored.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  // An empty mask with SETSIGMASK leaves nothing blocked in the child. SETSIGDEF resets the listed
  // signals to their default action, which undoes an inherited SIG_IGN that exec alone would keep.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn reports failure through its return value rather than errno. It is copied into
  // errno for callers such as process_runner::run, which read it from there.
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  // The slot is written only after a successful spawn, so it holds the id of the latest program
  // started.
  if (g_program_slot) g_program_slot->store(pid);
  return pid;
}

ending wait_program(pid_t pid, std::int64_t timeout_ms, const sigset_t& stop_signals) {
  ending end;
  // SIGCHLD joins the stop signals so that sigtimedwait wakes when the child ends, and the next
  // waitpid then reaps it.
  sigset_t waited = stop_signals;
  sigaddset(&waited, SIGCHLD);
  // A deadline of -1 means no limit: sigtimedwait is then given a null timeout and waits for a
  // signal.
  std::int64_t deadline = timeout_ms > 0 ? now_us() + timeout_ms * 1000 : -1;
  bool term_sent = false;
  for (;;) {
    int status = 0;
    // WNOHANG polls before each wait, so an exit that happened before this call, or while a signal
    // was being handled, is still seen.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) end.term_signal = WTERMSIG(status);
      return end;
    }
    if (r < 0 && errno != EINTR) {
      // Not ours to wait for any more (nothing else reaps it): say so plainly.
      end.term_signal = SIGKILL;
      return end;
    }
    timespec wait_for{1, 0};
    timespec* limit = nullptr;
    if (deadline >= 0) {
      std::int64_t left = deadline - now_us();
      // The first expiry sends SIGTERM and grants grace_us more. The second sends SIGKILL and
      // drops the deadline, leaving the loop to wait for the child's SIGCHLD.
      if (left <= 0) {
        if (!term_sent) {
          // A stop signal sets term_sent itself, so reaching here means the time limit, not a
          // stop, ran out first.
          end.timed_out = !end.stopped;
          ::kill(pid, SIGTERM);
          term_sent = true;
          deadline = now_us() + grace_us;
        } else {
          ::kill(pid, SIGKILL);
          deadline = -1;
        }
        continue;
      }
      // The time left is split into the timespec: 1500000 us gives 1 s and 500000000 ns.
      wait_for.tv_sec = static_cast<time_t>(left / 1000000);
      wait_for.tv_nsec = static_cast<long>(left % 1000000 * 1000);
      limit = &wait_for;
    }
    // sigtimedwait consumes the signal it returns. A timeout or an interruption returns -1, and
    // the loop simply polls again.
    int sig = sigtimedwait(&waited, nullptr, limit);
    // Only the first stop signal sends SIGTERM and starts the grace time. Later ones only keep
    // `stopped` true.
    if (sig > 0 && sig != SIGCHLD && sigismember(&stop_signals, sig)) {
      end.stopped = true;
      if (!term_sent) {
        ::kill(pid, SIGTERM);
        term_sent = true;
        deadline = now_us() + grace_us;
      }
    }
  }
}

// memfd_create gives a file held in memory. O_TMPFILE gives a file with no name in the directory,
// gone once it is closed. If both fail, fd_ stays negative and ok() returns false.
capture::capture() {
  fd_ = memfd_create("quendrel-batch", MFD_CLOEXEC);
  if (fd_ < 0) {
    // Where there are no memory files, an unnamed file in the scratch space.
    const char* tmp = getenv("TMPDIR");
    fd_ = ::open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
}

capture::~capture() {
  if (fd_ >= 0) ::close(fd_);
}

// Truncating alone would leave the shared offset where the last program stopped. Seeking back
// makes the next program's writes start at 0.
void capture::reset() {
  if (fd_ < 0) return;
  if (::ftruncate(fd_, 0) == 0) ::lseek(fd_, 0, SEEK_SET);
}

std::string capture::read(std::size_t limit) const {
  // As much as was written, never the whole limit: a program's output is
  // a few kilobytes where the limit is far above it.
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size <= 0) return {};
  // The size read is the smaller of the limit and the file: a 3000-byte report with a 65536 limit
  // reads 3000.
  const std::size_t size = std::min(limit, static_cast<std::size_t>(st.st_size));
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    // pread leaves the file offset alone, so reading does not move where a later writer starts. A
    // short read ends the loop, and the string is trimmed to what arrived.
    ssize_t n = ::pread(fd_, bytes.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

report_lines first_report_lines(std::string_view report) {
  // The report as a shell's command substitution sees it: NUL bytes dropped
  // and the trailing line ends removed.
  std::string text;
  for (char c : report) {
    if (c != '\0') text += c;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The lines are views into `text`, which lives until the call returns; the result copies them
  // into strings.
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  // Only the first 16 lines are split off; anything after them is ignored.
  while (lines.size() < 16) {
    auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  report_lines out;
  std::size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  // A report that is empty, or holds only empty lines, leaves both fields empty.
  if (i == lines.size()) return out;
  if (lines[i].starts_with("At line ")) {
    out.locator = lines[i];
    if (i + 1 < lines.size()) out.reason = lines[i + 1];
  } else {
    out.reason = lines[i];
  }
  return out;
}

// sigabbrev_np gives the name without "SIG", or null for a signal it has no name for. A real-time
// signal two above SIGRTMIN then becomes "SIGRTMIN+2".
std::string signal_name(int sig) {
  if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  return "SIG" + std::to_string(sig);
}

// The record is unused here: the tool runs with no arguments in the current folder, its output
// discarded and its standard error written into the report.
ending process_runner::run(const record_start&, int report_fd) {
  ending end;
  const pid_t pid = start_program(tool_, {}, -1, report_fd);
  if (pid < 0) {
    end.start_error = errno;
    return end;
  }
  return wait_program(pid, timeout_ms_, stop_signals_);
}

record_result run_record(std::size_t index, const std::string& folder, record_runner& runner,
                         int home_fd, capture& report, record_started started) {
  // Status "-" remains for records that never reach the tool: not a folder, a folder that cannot
  // be entered, or a tool that cannot be started.
  record_result r;
  r.status = '-';
  record_start record;
  record.index = index;
  record.folder = folder;
  record.start_us = now_us();
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    r.reason = "not a folder";
    r.micros = now_us() - record.start_us;
    return r;
  }
  if (::chdir(folder.c_str()) != 0) {
    r.reason = "cannot enter the folder";
    r.micros = now_us() - record.start_us;
    return r;
  }
  // The table is looked at after entering the folder and before the run, so rows_after can tell
  // whether a failed run touched it.
  record.had_table = ::stat(table_name, &record.before) == 0;
  report.reset();
  if (started) started(record);
  const ending end = runner.run(record, report.fd());
  r.micros = now_us() - record.start_us;
  r.stopped = end.stopped;

  // Rows are counted before leaving the folder, since table_name is relative. On a start failure
  // nothing ran, so rows stay 0.
  if (end.start_error == 0) {
    r.rows = rows_after(end.exit_status == 0 && !end.timed_out, record.had_table, record.before);
  }
  if (::fchdir(home_fd) != 0) {
    // Without its starting folder the worker cannot find the next record.
    cli::message("quendrel-batch",
                 std::string("cannot come back to the starting folder: ") + std::strerror(errno));
    std::_Exit(1);
  }
  if (end.start_error != 0) {
    r.reason = std::string("cannot start the tool: ") + strerror(end.start_error);
    return r;
  }
  // A timeout takes precedence over whatever exit status or signal ending the program produced.
  if (end.timed_out) {
    r.status = "timeout";
    r.reason = "stopped after the time limit of " + seconds_text(runner.timeout_ms()) + " s";
    return r;
  }
  if (end.term_signal == 0 && end.exit_status == 0) {
    r.status = '0';
    r.succeeded = true;
    return r;
  }
  // Only a failure reads the report, and only its first 65536 bytes.
  report_lines lines = first_report_lines(report.read(65536));
  r.locator = std::move(lines.locator);
  r.reason = std::move(lines.reason);
  // A signal ending uses the signal's name as the status, and the report's reason wins over the
  // generic text. An exit status becomes decimal text: exit 2 gives "2".
  if (end.term_signal != 0) {
    r.status = signal_name(end.term_signal);
    if (r.reason.empty()) {
      r.reason = "ended by " + r.status;
      if (end.stopped) r.reason += " (the batch was stopped)";
    }
  } else {
    r.status = std::to_string(end.exit_status);
  }
  return r;
}

// The row is sized with row_room and then shrunk to the length format_row returns. The fields only
// view `folder` and `r`, which outlive the call.
std::string summary_row(std::size_t index, std::string_view folder, const record_result& r) {
  const row_fields fields{index, folder, r.status, r.rows, r.micros, r.locator, r.reason};
  std::string row(row_room(fields), '\0');
  row.resize(format_row(row.data(), fields));
  return row;
}

}  // namespace quendrel::batch
