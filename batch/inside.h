// SPDX-License-Identifier: Apache-2.0
// Records decomposed inside the worker, by the tool's own code linked into
// it, where the tool is this build's (see front.cpp). The memory of the
// decomposition then stays warm from one record to the next, and no process
// is started per record: about a third of what a record costs on its own.
//
// Tables, reports and exit statuses are those of a separate run (see
// run_returning in driver/run.h). What differs is what a signal meets: a
// separate run is a process of its own, ended alone. Here
//   - a stop signal (SIGTERM, SIGINT, SIGHUP) during the record ends the
//     worker as the worker would have ended the tool: the record's row says
//     SIGTERM, "ended by SIGTERM (the batch was stopped)";
//   - a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) ends the record as it
//     would have ended the tool: the row says the signal and the first line
//     of the tool's signal report; the worker then starts again on the rest
//     of its job.
// Such a row is written from the signal handler, so everything it needs is
// made before the record starts.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quendrel::batch {

// Once per worker, before its first record: the handlers, and where their
// rows go. `last` is the job's last record, `home_fd` the folder the worker
// started in.
void prepare_inside(int rows_fd, int done_fd, int home_fd, std::size_t last,
                    const sigset_t& stop_signals);

// What a signal's row needs of the record about to run.
struct inside_record {
  std::size_t index = 0;
  std::string folder;
  std::int64_t start_us = 0;  // CLOCK_MONOTONIC
  bool had_table = false;
  struct stat before{};
};

// Decomposes the record in the current folder, the report into `report_fd`;
// returns the exit status a separate run would have ended with.
int decompose_inside(const inside_record& record, int report_fd);

// Whether a stop signal came in between two records (it was taken by the
// handler, so it is no longer pending): the worker then starts no other.
bool stop_seen_inside();

}  // namespace quendrel::batch
