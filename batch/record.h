// SPDX-License-Identifier: Apache-2.0
// One record of a batch: the tool run in the record's folder, and what the
// summary row says of it.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textio/fixed.h"

namespace quendrel::batch {

inline constexpr auto& table_name = table_file_name;
inline constexpr std::int64_t row_bytes = quendrel::row_bytes;

// CLOCK_MONOTONIC in microseconds. Safe inside a signal handler.
std::int64_t now_us();

// Whether two states of a file (device, inode, size, modification and change
// times) are the same: a run that left them so did nothing to the file. Safe
// inside a signal handler.
bool same_file_state(const struct stat& a, const struct stat& b);

// The whole rows in the table of the current folder after a run: 0 when a
// failed run left an older table (`before`, when `had_table`) exactly as it
// was, since it then wrote none of them. Safe inside a signal handler.
std::int64_t rows_after(bool succeeded, bool had_table, const struct stat& before);

// How a record's run, or a started program, ended.
struct ending {
  int exit_status = -1;    // when it exited
  int term_signal = 0;     // the signal that ended it, 0 when it exited
  bool timed_out = false;  // the time limit was reached (it was then ended)
  bool stopped = false;    // the batch was asked to stop while it ran
  int start_error = 0;     // errno when the program could not be started
};

// A program started with standard input from /dev/null, standard output to
// `out_fd` (-1: /dev/null) and standard error to `err_fd`, with the default
// handling of every signal and none blocked. Returns the process id, or -1
// with errno set.
pid_t start_program(const std::string& program, const std::vector<std::string>& args, int out_fd,
                    int err_fd);

// Where start_program notes each process it starts, for whatever must end
// them should this process die (batch/job.h); null: nowhere.
void note_programs_in(std::atomic<pid_t>* slot);

// Waits for `pid` to end. The caller has blocked SIGCHLD and the signals in
// `stop_signals`; one of those arriving ends the program (SIGTERM, and SIGKILL
// after a grace time) and sets `stopped`. A positive `timeout_ms` ends it the
// same way when it runs longer.
ending wait_program(pid_t pid, std::int64_t timeout_ms, const sigset_t& stop_signals);

// A memory file for a program's standard stream, read back afterwards.
class capture {
 public:
  capture();
  ~capture();
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Empties it for the next program.
  void reset();
  // What was written into it, up to `limit` bytes.
  std::string read(std::size_t limit) const;

 private:
  int fd_ = -1;
};

// The locator and reason of a failure report: the first line that is not
// empty among its first 16, and the line after it when that first line is an
// "At line ..." locator (else that line is the reason).
struct report_lines {
  std::string locator;
  std::string reason;
};
report_lines first_report_lines(std::string_view report);

// "SIGSEGV" for SIGSEGV and so on; "SIG<n>" for a signal without a name.
std::string signal_name(int sig);

struct record_result {
  std::string status;  // "0", "2", "SIGSEGV", "timeout", "-"
  std::int64_t rows = 0;
  std::int64_t micros = 0;
  std::string locator;
  std::string reason;
  bool succeeded = false;
  bool stopped = false;  // the batch was asked to stop during the run
};

// A record about to run, its folder entered: what a runner, and whatever
// must list the record should its run never end, know of it.
struct record_start {
  std::size_t index = 0;
  std::string_view folder;
  std::int64_t start_us = 0;  // CLOCK_MONOTONIC
  bool had_table = false;
  struct stat before {};  // the table before the run, when had_table
};

// How a record is run: by a process of the tool, or inside the worker.
class record_runner {
 public:
  virtual ~record_runner() = default;
  // Runs the record in the current folder, its report into `report_fd`.
  virtual ending run(const record_start& record, int report_fd) = 0;
  // The time limit it keeps (0: none), for the reason of a timeout.
  virtual std::int64_t timeout_ms() const { return 0; }
};

// Each record by a process of `tool`, ended at `timeout_ms` (0: never) or
// when one of `stop_signals` comes.
class process_runner final : public record_runner {
 public:
  process_runner(std::string tool, std::int64_t timeout_ms, const sigset_t& stop_signals)
      : tool_(std::move(tool)), timeout_ms_(timeout_ms), stop_signals_(stop_signals) {}
  ending run(const record_start& record, int report_fd) override;
  std::int64_t timeout_ms() const override { return timeout_ms_; }

 private:
  std::string tool_;
  std::int64_t timeout_ms_;
  sigset_t stop_signals_;
};

// Told of each record as it starts (after the folder is entered and the
// table looked at), before the runner runs it.
using record_started = void (*)(const record_start& record);

// Runs record `index` in `folder` (relative names from the current folder,
// to which the call returns through `home_fd`) with `runner`, its report
// into `report`; `started` (when not null) is told first.
record_result run_record(std::size_t index, const std::string& folder, record_runner& runner,
                         int home_fd, capture& report, record_started started);

// The row of a record as the rows file holds it (batch/row.h).
std::string summary_row(std::size_t index, std::string_view folder, const record_result& r);

}  // namespace quendrel::batch
