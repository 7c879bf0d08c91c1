// SPDX-License-Identifier: Apache-2.0
// The one failure path of the tool. A file operation that fails calls
// file_failure, which writes the failure report to the standard error stream
// and ends the process; no operation ever returns an error to its caller.
//
// A report, line by line (each line ends in a single LF):
//   At line <statement> of file quendrel (unit = <unit>[, file = '<name>'])
//   Runtime error: <reason>
//   <empty line>
//   Error termination. Backtrace:
//   <frame list>
// The file name appears only while that unit's file is open. Exit status 2.
#pragma once

#include <string_view>

#include "textio/error_output.h"

namespace quendrel {

// The numbers a report shows for each file operation and each file.
inline constexpr int stmt_open_input = 8;
inline constexpr int stmt_read_dt = 9;
inline constexpr int stmt_read_sample = 12;
inline constexpr int stmt_close_input = 15;
inline constexpr int stmt_open_output = 31;
inline constexpr int stmt_write_row = 33;
inline constexpr int stmt_close_output = 35;

inline constexpr int unit_input = 100;
inline constexpr int unit_output = 110;

inline constexpr int exit_failure_report = 2;
inline constexpr int exit_memory_failure = 1;

// Writes the failure report and ends the process with exit status 2, after
// the exit-time closing of the files still open.
[[noreturn]] void file_failure(int statement, int unit, std::string_view reason);

// Memory for a file's buffer or bookkeeping could not be obtained (errno
// tells why): "Operating system error: <text>", then the failed request, then
// the backtrace block. Exit status 1.
[[noreturn]] void memory_failure(std::string_view request);

// An open that failed: file_failure with the reason
// "Cannot open file '<file_name>': <why>", why usually platform_reason(errno).
[[noreturn]] void open_failure(int statement, int unit, std::string_view file_name,
                               std::string_view why);

// Open-file bookkeeping for the locator line and the exit-time closing. While
// a unit is open its file name is shown in the locator line, and when the
// process ends after a report its closer runs: it writes the file's buffered
// output and closes it, reporting nothing.
using exit_closer = void (*)();
void unit_opened(int unit, const char* file_name, exit_closer closer);
void unit_closed(int unit);

// A job run inside a process that goes on after it (see run_returning in
// driver/run.h). Between begin_returning_job and end_returning_job, the end
// of a report does everything it does otherwise (the report written, the
// closers of the open files run) but, instead of ending the process, throws
// job_ended with the exit status the process would have ended with.
// end_returning_job forgets every open unit and the report of the job, so the
// next job starts as a fresh process would.
struct job_ended {
  int status;
};
void begin_returning_job();
void end_returning_job();

// Forgets every open unit and the report of a job that has ended (its files
// already closed), as end_returning_job does; see begin_job in driver/run.h.
void forget_open_units_and_report();

}  // namespace quendrel
