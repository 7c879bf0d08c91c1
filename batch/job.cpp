// SPDX-License-Identifier: Apache-2.0
#include "batch/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "batch/bands.h"
#include "batch/inside.h"
#include "batch/record.h"
#include "batch/work_dir.h"
#include "textio/cli.h"
#include "textio/write_all.h"

namespace quendrel::batch {

namespace {

// What the job's process must know of its worker should the worker die: in
// memory both share. Set by the worker before each step, read by the job
// once the worker has ended.
struct watch {
  std::atomic<std::uint64_t> running{0};  // the record begun last
  std::atomic<std::uint64_t> bands{0};    // the record whose band summary began last
  std::atomic<pid_t> program{0};          // the program it started last
  record_start record;                    // its state at the start (folder aside)
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

watch* g_watch = nullptr;

void note_started(const record_start& record) {
  g_watch->record.index = record.index;
  g_watch->record.start_us = record.start_us;
  g_watch->record.had_table = record.had_table;
  g_watch->record.before = record.before;
  g_watch->running.store(record.index, std::memory_order_release);
}

[[noreturn]] void worker_failure(const std::string& what) {
  cli::message("quendrel-batch", "worker: " + what + ": " + std::strerror(errno));
  std::exit(1);
}

// What the job's process holds open for its workers.
struct job_files {
  std::string dir;
  settings s;
  job_range range;                   // run positions
  std::vector<std::string> folders;  // by run position, from range.first
  std::vector<std::size_t> numbers;  // their record numbers
  int rows_fd = -1;
  int bands_fd = -1;  // -1: no band summaries
  int done_fd = -1;
  int home_fd = -1;
};

bool stop_asked(const std::string& stop_file) {
  sigset_t pending;
  sigpending(&pending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigismember(&pending, sig)) return true;
  }
  struct stat st {};
  return stop_seen_inside() || ::stat(stop_file.c_str(), &st) == 0;
}

// The worker: the records at run positions first..range.last, one after
// another. Returns its exit status: 0 once they are run or the batch is
// stopped.
int run_worker(const job_files& job, std::size_t first, const sigset_t& stop_signals) {
  std::unique_ptr<record_runner> runner;
  if (job.s.in_process) {
    runner = std::make_unique<inside_runner>(job.rows_fd, job.done_fd, stop_signals);
  } else {
    runner = std::make_unique<process_runner>(job.s.tool, job.s.timeout_ms, stop_signals);
  }
  std::unique_ptr<band_runner> bands;
  if (job.s.bands_in_process && job.s.in_process) {
    bands = std::make_unique<band_memory>();
  } else if (job.s.bands_in_process) {
    bands = std::make_unique<band_library>();
  } else if (!job.s.bands_tool.empty()) {
    bands = std::make_unique<band_process>(job.s.bands_tool, job.s.timeout_ms, stop_signals);
  }
  capture report;
  if (!report.ok()) worker_failure("cannot make a memory file");

  const std::string stop_file = job.dir + "/stop";
  for (std::size_t position = first; position <= job.range.last; ++position) {
    if (stop_asked(stop_file)) break;
    const std::string& folder = job.folders[position - job.range.first];
    const std::size_t index = job.numbers[position - job.range.first];
    record_result r = run_record(index, folder, *runner, job.home_fd, report, note_started);
    // The row goes out in one write as soon as the record has ended, so a
    // batch stopped at any point still lists every record that finished.
    if (!write_all(job.rows_fd, summary_row(index, folder, r)))
      worker_failure("cannot write a row");
    if (job.done_fd >= 0) write_all(job.done_fd, "+");
    if (r.stopped) break;
    if (bands && r.succeeded) {
      g_watch->bands.store(index, std::memory_order_release);
      std::string lines;
      bool go_on = bands->run(index, folder, lines);
      if (!write_all(job.bands_fd, lines)) worker_failure("cannot write the band lines");
      if (!go_on) break;
    }
  }
  return 0;
}

// The record number of the last whole line of a job's file
// ("NUMBER<TAB>..."), 0 when there is none. A part of a line that a dying worker left at the end
// is cut off, so that what is appended next starts a line of its own.
std::size_t last_whole_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return 0;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
  if (n <= 0) return 0;
  bytes.resize(static_cast<std::size_t>(n));
  const std::size_t end = bytes.rfind('\n');
  const std::size_t whole = end == std::string::npos ? 0 : end + 1;
  if (whole < bytes.size()) [[maybe_unused]]
    int rc = ::ftruncate(fd, static_cast<off_t>(whole));
  if (whole == 0) return 0;
  const std::size_t before = end == 0 ? std::string::npos : bytes.rfind('\n', end - 1);
  const std::size_t begin = before == std::string::npos ? 0 : before + 1;
  std::size_t index = 0;
  std::from_chars(bytes.data() + begin, bytes.data() + end, index);
  return index;
}

// Ends and waits for every process left to this one (the program a dead
// worker had started comes to it: it is the job's subreaper). The program
// the worker noted last is ended even where the kernel does not list a
// process's children, once it is known to be one of this process's (a
// program that ended before its number is used again is not).
void end_orphans() {
  if (const pid_t last = g_watch->program.load(); last > 0) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(last), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      ::kill(last, SIGKILL);
  }
  const std::string children = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  for (;;) {
    std::string list;
    if (read_file(children, list)) {
      const char* p = list.data();
      const char* end = p + list.size();
      while (p < end) {
        pid_t pid = 0;
        auto [next, ec] = std::from_chars(p, end, pid);
        if (ec != std::errc()) break;
        ::kill(pid, SIGKILL);
        p = next;
        while (p < end && *p == ' ') ++p;
      }
    }
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

// The row of a record that its worker was running when it died: the rows
// its table holds now.
void list_dead_record(const job_files& job, std::size_t position, const record_start& record,
                      const std::string& what, bool signalled) {
  record_result r;
  r.status = signalled ? what : "-";
  r.micros = now_us() - record.start_us;
  r.reason = signalled ? "the worker running it died (" + what + ")"
                       : "the worker running it ended with " + what;
  const std::string& folder = job.folders[position - job.range.first];
  if (::chdir(folder.c_str()) == 0) {
    r.rows = rows_after(false, record.had_table, record.before);
    [[maybe_unused]] int rc = ::fchdir(job.home_fd);
  }
  write_all(job.rows_fd, summary_row(record.index, folder, r));
  if (job.done_fd >= 0) write_all(job.done_fd, "+");
}

}  // namespace

int job_main(int argc, char** argv) {
  const char* dir_env = std::getenv(work_variable);
  job_files job;
  if (argc != 3 || !dir_env || !*dir_env || !parse_range(argv[2], job.range)) {
    cli::message("quendrel-batch", "the worker is started by quendrel-batch itself");
    return cli::exit_usage;
  }
  job.dir = dir_env;

  // Every signal that asks the batch to end is taken in turn while waiting
  // for a record, so that the record is ended, its row written, and then the
  // worker leaves. SIGCHLD must not be ignored, or no status comes back.
  sigset_t stop_signals, blocked;
  sigemptyset(&stop_signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, sig);
  blocked = stop_signals;
  sigaddset(&blocked, SIGCHLD);
  signal(SIGCHLD, SIG_DFL);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);

  std::string bytes;
  if (!read_file(job.dir + "/settings", bytes))
    worker_failure("cannot read " + job.dir + "/settings");
  if (!decode_settings(bytes, job.s)) {
    errno = EINVAL;
    worker_failure("cannot read " + job.dir + "/settings");
  }
  if (!read_list_range(job.dir, job.range, job.folders, job.numbers))
    worker_failure("cannot read the work list");

  const std::string first = std::to_string(job.range.first);
  job.rows_fd =
      ::open((job.dir + "/rows." + first).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (job.rows_fd < 0) worker_failure("cannot write the rows of job " + first);
  job.done_fd =
      ::open((job.dir + "/done").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (!job.s.bands_tool.empty() || job.s.bands_in_process) {
    job.bands_fd = ::open((job.dir + "/bands." + first).c_str(),
                          O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (job.bands_fd < 0) worker_failure("cannot write the band lines of job " + first);
  }
  job.home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (job.home_fd < 0) worker_failure("cannot open the starting folder");

  void* shared =
      ::mmap(nullptr, sizeof(watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) worker_failure("cannot share memory with the worker");
  g_watch = new (shared) watch;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  const std::string stop_file = job.dir + "/stop";
  std::size_t next = job.range.first;
  std::size_t charged = 0;  // the record a worker died before starting
  while (next <= job.range.last) {
    g_watch->running.store(0);
    g_watch->bands.store(0);
    g_watch->program.store(0);
    const pid_t pid = ::fork();
    if (pid < 0) worker_failure("cannot start a worker");
    if (pid == 0) {
      note_programs_in(&g_watch->program);
      std::_Exit(run_worker(job, next, stop_signals));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end_orphans();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;

    const bool signalled = WIFSIGNALED(status);
    const std::string what =
        signalled ? signal_name(WTERMSIG(status)) : "status " + std::to_string(WEXITSTATUS(status));
    // The records listed so far are those before the one after the last
    // row: a worker runs its records in the job's order.
    const std::size_t listed = last_whole_line(job.rows_fd);
    for (std::size_t p = next; listed != 0 && p <= job.range.last; ++p) {
      if (job.numbers[p - job.range.first] == listed) next = p + 1;
    }
    // Band lines of the last listed record, cut short by the death.
    if (job.bands_fd >= 0 && listed != 0 && g_watch->bands.load() == listed &&
        last_whole_line(job.bands_fd) != listed) {
      write_all(job.bands_fd, band_failure_line(listed, signalled ? what : "-",
                                                "the worker running it died (" + what + ")"));
    }
    if (next > job.range.last) break;
    const std::size_t number = job.numbers[next - job.range.first];
    if (g_watch->running.load(std::memory_order_acquire) == number) {
      list_dead_record(job, next, g_watch->record, what, signalled);
      ++next;
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == worker_fault_status)) {
      // Died between two records: charged with the next one.
      if (charged == next) {
        record_result r;
        r.status = '-';
        r.reason = "not run: its worker died twice before it started (" + what + ")";
        write_all(job.rows_fd, summary_row(number, job.folders[next - job.range.first], r));
        if (job.done_fd >= 0) write_all(job.done_fd, "+");
        ++next;
      } else {
        charged = next;
      }
    }
    if (stop_asked(stop_file)) break;
  }
  return 0;
}

}  // namespace quendrel::batch
