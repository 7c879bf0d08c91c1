// SPDX-License-Identifier: Apache-2.0
#include "batch/inside.h"

#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "batch/row.h"
#include "crash/crash.h"
#include "driver/run.h"
#include "textio/write_all.h"

namespace quendrel::batch {

namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Set when the runner is made.
int g_rows_fd = -1;
int g_done_fd = -1;
sigset_t g_stop_signals;

// Made before each record, read by the handler.
record_start g_record;
std::vector<char> g_line;  // room for the whole row
volatile sig_atomic_t g_running = 0;

// A stop that comes when no record is running (the record has just ended)
// is kept for the worker's loop, which stops before the next one.
volatile sig_atomic_t g_stop_seen = 0;

// The longest reason a handler writes.
constexpr std::size_t reason_room = 256;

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
  char status[32] = "SIG";
  const char* abbrev = stop ? "TERM" : sigabbrev_np(sig);
  const std::size_t abbrev_size = std::strlen(abbrev);
  std::memcpy(status + 3, abbrev, abbrev_size);
  const std::string_view status_view(status, 3 + abbrev_size);

  char reason[reason_room];
  std::size_t n = 0;
  auto add = [&](std::string_view s) {
    std::memcpy(reason + n, s.data(), s.size());
    n += s.size();
  };
  const signal_text reported = reported_signal_text(sig);
  if (!stop && !reported.name.empty()) {
    add("Program received signal ");
    add(reported.name);
    add(": ");
    add(reported.description);
    add(".");
  } else {
    add("ended by ");
    add(status_view);
    if (stop) add(" (the batch was stopped)");
  }
  const row_fields fields{g_record.index,
                          g_record.folder,
                          status_view,
                          rows_after(false, g_record.had_table, g_record.before),
                          now_us() - g_record.start_us,
                          {},
                          std::string_view(reason, n)};
  write_all(g_rows_fd, std::string_view(g_line.data(), format_row(g_line.data(), fields)));
  if (g_done_fd >= 0) write_all(g_done_fd, "+");

  // After a stop the worker leaves; after a fault its process is not to be
  // trusted with another record, so a fresh one takes the rest of the job.
  ::_exit(stop ? 0 : worker_fault_status);
}

}  // namespace

inside_runner::inside_runner(int rows_fd, int done_fd, const sigset_t& stop_signals) {
  g_rows_fd = rows_fd;
  g_done_fd = done_fd;
  g_stop_signals = stop_signals;

  // As the tool's start-up has them: a broken pipe or a file-size limit is
  // a failed write, reported, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);

  use_alternate_signal_stack();
  struct sigaction action {};
  action.sa_sigaction = on_record_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : fault_signals) ::sigaction(sig, &action, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

ending inside_runner::run(const record_start& record, int report_fd) {
  g_record = record;
  g_line.resize(
      row_room({record.index, record.folder, "SIGTERM", 0, 0, {}, std::string_view(nullptr, 0)}) +
      2 * reason_room);
  ending end;
  g_running = 1;
  ::sigprocmask(SIG_UNBLOCK, &g_stop_signals, nullptr);
  end.exit_status = run_returning(report_fd);
  g_running = 0;
  ::sigprocmask(SIG_BLOCK, &g_stop_signals, nullptr);
  return end;
}

bool stop_seen_inside() { return g_stop_seen != 0; }

}  // namespace quendrel::batch
