// SPDX-License-Identifier: Apache-2.0
#include "batch/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "batch/record.h"
#include "crash/crash.h"
#include "driver/run.h"
#include "textio/tsv.h"
#include "textio/write_all.h"

extern char** environ;

namespace quendrel::batch {

namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Set by prepare_inside.
int g_rows_fd = -1;
int g_done_fd = -1;
int g_home_fd = -1;
std::size_t g_last = 0;
sigset_t g_stop_signals;
std::string g_self;

// Made before each record, read by the handler.
std::string g_row_head;            // "INDEX<TAB>folder<TAB>"
std::vector<char> g_line;          // room for the whole row
std::string g_next_range;          // "INDEX+1-LAST"
inside_record g_record;
volatile sig_atomic_t g_running = 0;

// Bytes appended to a buffer of known room, in a signal handler.
struct line_out {
  char* at;
  void text(std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    at += s.size();
  }
  void number(std::uint64_t n, int min_digits = 1) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0 || k < min_digits);
    while (k > 0) *at++ = digits[--k];
  }
};

// A stop that comes when no record is running (the record has just ended)
// is kept for the worker's loop, which stops before the next one.
volatile sig_atomic_t g_stop_seen = 0;

extern "C" void on_record_signal(int sig, siginfo_t*, void*) {
  const bool stop = sig == SIGTERM || sig == SIGINT || sig == SIGHUP;
  if (g_running == 0) {
    if (stop) {
      g_stop_seen = 1;
      return;
    }
    end_by_signal(sig);
  }
  g_running = 0;

  // The row, as the worker writes it for a tool ended by this signal: a
  // stop ends the tool with SIGTERM; a fault is the tool's own signal (each
  // of fault_signals has a name).
  char status_text[32] = "SIG";
  line_out status{status_text + 3};
  const signal_text reported = reported_signal_text(sig);
  status.text(stop ? "TERM" : sigabbrev_np(sig));
  const std::string_view status_view(status_text, static_cast<std::size_t>(status.at - status_text));

  line_out out{g_line.data()};
  out.text(g_row_head);
  out.text(status_view);
  out.text("\t");
  out.number(static_cast<std::uint64_t>(rows_after(false, g_record.had_table, g_record.before)));
  out.text("\t");
  const std::int64_t micros = now_us() - g_record.start_us;
  out.number(static_cast<std::uint64_t>(micros / 1000000));
  out.text(".");
  out.number(static_cast<std::uint64_t>(micros % 1000000 / 1000), 3);
  out.text("\t\t");
  if (!stop && !reported.name.empty()) {
    out.text("Program received signal ");
    out.text(reported.name);
    out.text(": ");
    out.text(reported.description);
    out.text(".");
  } else {
    out.text("ended by ");
    out.text(status_view);
    if (stop) out.text(" (the batch was stopped)");
  }
  out.text("\n");
  write_all(g_rows_fd, std::string_view(g_line.data(), static_cast<std::size_t>(out.at - g_line.data())));
  if (g_done_fd >= 0) write_all(g_done_fd, "+");

  // After a stop the worker leaves; after a fault its process is not to be
  // trusted with another record, so a fresh one takes the rest of the job.
  if (stop || g_record.index >= g_last || ::fchdir(g_home_fd) != 0) ::_exit(0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  char worker_word[] = "__worker";
  char* argv[] = {g_self.data(), worker_word, g_next_range.data(), nullptr};
  ::execve(g_self.c_str(), argv, environ);
  ::_exit(0);
}

}  // namespace

void prepare_inside(int rows_fd, int done_fd, int home_fd, std::size_t last,
                    const sigset_t& stop_signals) {
  g_rows_fd = rows_fd;
  g_done_fd = done_fd;
  g_home_fd = home_fd;
  g_last = last;
  g_stop_signals = stop_signals;
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) g_self.assign(buffer, static_cast<std::size_t>(n));

  // As the tool's start-up has them: a broken pipe or a file-size limit is
  // a failed write, reported, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);

  use_alternate_signal_stack();
  struct sigaction action{};
  action.sa_sigaction = on_record_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : fault_signals) ::sigaction(sig, &action, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

int decompose_inside(const inside_record& record, int report_fd) {
  g_row_head = std::to_string(record.index);
  g_row_head += '\t';
  append_tsv_field(g_row_head, record.folder);
  g_row_head += '\t';
  g_line.resize(g_row_head.size() + 512);
  g_next_range = std::to_string(record.index + 1) + "-" + std::to_string(g_last);
  g_record = record;

  g_running = 1;
  ::sigprocmask(SIG_UNBLOCK, &g_stop_signals, nullptr);
  const int status = run_returning(report_fd);
  g_running = 0;
  ::sigprocmask(SIG_BLOCK, &g_stop_signals, nullptr);
  return status;
}

bool stop_seen_inside() { return g_stop_seen != 0; }

}  // namespace quendrel::batch
