// SPDX-License-Identifier: Apache-2.0
// Records decomposed inside the worker, by the tool's own code linked into
// it, where the tool is this build's (see batch/programs.h). The memory of
// the decomposition then stays warm from one record to the next, and no
// process is started per record: about a third of what a record costs on
// its own.
//
// Tables, reports and exit statuses are those of a separate run (see
// run_returning in driver/run.h). What differs is what a signal meets: a
// separate run is a process of its own, ended alone. Here
//   - a stop signal (SIGTERM, SIGINT, SIGHUP) during the record ends the
//     worker as the worker would have ended the tool: the record's row says
//     SIGTERM, "ended by SIGTERM (the batch was stopped)";
//   - a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) ends the record as it
//     would have ended the tool: the row says the signal and the first line
//     of the tool's signal report; the worker then ends with
//     worker_fault_status, and its job (batch/job.h) starts a fresh one on
//     the rest of its records.
// Such a row is written from the signal handler, so everything it needs is
// made before the record starts.
#pragma once

#include <signal.h>

#include <cstddef>

#include "batch/record.h"

namespace quendrel::batch {

// The status of a worker whose record met a fault, once that record's row
// is written.
inline constexpr int worker_fault_status = 3;

class inside_runner final : public record_runner {
 public:
  // Once per worker, before its first record: the handlers, and where their
  // rows go.
  inside_runner(int rows_fd, int done_fd, const sigset_t& stop_signals);
  ending run(const record_start& record, int report_fd) override;
};

// Whether a stop signal came in between two records (it was taken by the
// handler, so it is no longer pending): the worker then starts no other.
bool stop_seen_inside();

}  // namespace quendrel::batch
