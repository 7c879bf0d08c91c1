// SPDX-License-Identifier: Apache-2.0
#include "textio/report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "crash/backtrace.h"

namespace quendrel {

namespace {

// Same for every reason, so batch jobs can grep for it.
constexpr std::string_view reason_prefix = "Runtime error: ";
constexpr std::string_view source_name = "quendrel";

struct open_unit {
  int unit;
  const char* file_name;  // null while the unit has no open file
  exit_closer closer;
};

// The tool has exactly two files, never open together; a slot for each.
open_unit units[] = {{unit_input, nullptr, nullptr}, {unit_output, nullptr, nullptr}};

open_unit* find_unit(int unit) {
  for (auto& u : units) {
    if (u.unit == unit) return &u;
  }
  return nullptr;
}

// Set when a report begins, never cleared: a failure met while a report is
// being written takes the abort path instead of starting a second report.
bool report_in_progress = false;

[[noreturn]] void abort_report() {
  report_write("\n");
  report_write("Program aborted. Backtrace:\n");
  write_frame_list();
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void begin_report() {
  if (report_in_progress) abort_report();
  report_in_progress = true;
}

void write_backtrace_block() {
  report_write("\n");
  report_write("Error termination. Backtrace:\n");
  write_frame_list();
}

// Set while a job runs that hands its end back to the process (see
// begin_returning_job).
bool returning_job = false;

// Every file still open is closed, its buffered output written first;
// failures here are not reported and do not change the exit status.
[[noreturn]] void end_process(int status) {
  for (auto& u : units) {
    if (u.file_name != nullptr && u.closer != nullptr) {
      exit_closer closer = u.closer;
      u.closer = nullptr;
      closer();
    }
  }
  if (returning_job) throw job_ended{status};
  std::_Exit(status);
}

}  // namespace

void file_failure(int statement, int unit, std::string_view reason) {
  begin_report();
  char locator[160];
  const open_unit* u = find_unit(unit);
  if (u != nullptr && u->file_name != nullptr) {
    std::snprintf(locator, sizeof locator, "At line %d of file %.*s (unit = %d, file = '%s')\n",
                  statement, static_cast<int>(source_name.size()), source_name.data(), unit,
                  u->file_name);
  } else {
    std::snprintf(locator, sizeof locator, "At line %d of file %.*s (unit = %d)\n", statement,
                  static_cast<int>(source_name.size()), source_name.data(), unit);
  }
  report_write(locator);
  report_write(reason_prefix);
  report_write(reason);
  report_write("\n");
  write_backtrace_block();
  end_process(exit_failure_report);
}

void open_failure(int statement, int unit, std::string_view file_name, std::string_view why) {
  char reason[320];
  std::snprintf(reason, sizeof reason, "Cannot open file '%.*s': %.*s",
                static_cast<int>(file_name.size()), file_name.data(), static_cast<int>(why.size()),
                why.data());
  file_failure(statement, unit, reason);
}

void memory_failure(std::string_view request) {
  int error_number = errno;
  begin_report();
  report_write("Operating system error: ");
  report_write(platform_reason(error_number));
  report_write("\n");
  report_write(request);
  report_write("\n");
  write_backtrace_block();
  end_process(exit_memory_failure);
}

void unit_opened(int unit, const char* file_name, exit_closer closer) {
  if (open_unit* u = find_unit(unit)) {
    u->file_name = file_name;
    u->closer = closer;
  }
}

void unit_closed(int unit) {
  if (open_unit* u = find_unit(unit)) {
    u->file_name = nullptr;
    u->closer = nullptr;
  }
}

void begin_returning_job() { returning_job = true; }

void forget_open_units_and_report() {
  for (auto& u : units) {
    u.file_name = nullptr;
    u.closer = nullptr;
  }
  report_in_progress = false;
}

void end_returning_job() {
  forget_open_units_and_report();
  returning_job = false;
}

}  // namespace quendrel
