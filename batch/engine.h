// SPDX-License-Identifier: Apache-2.0
// The engine that schedules the jobs (xargs -P or GNU parallel), the
// signals that stop the batch, and the counter of finished records.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace quendrel::batch {

// Signals come in through a pipe, read by the engine's loop; the handlers
// are put in place before anything else is done, so that a Ctrl-C at any
// moment is seen.
void install_stop_handlers();

// How many stops were asked (Ctrl-C, SIGTERM), and the last one's signal.
int stop_requests();
int last_stop_signal();
bool stop_asked();

struct engine_run {
  pid_t pid = -1;
  int status = 0;
};

struct engine_setup {
  std::string name;     // "xargs" or "parallel"
  std::string program;  // its path
  std::string self;     // this program, each job's command
  std::string dir;      // the scratch folder, with its jobs file
  std::size_t slots = 1;
  std::size_t count = 0;  // records, for the counter
};

// Runs the engine on the jobs of the scratch folder until it and every
// process of its jobs has ended. A first stop lets the running records
// finish and starts no others, a second ends the running records, a third
// ends every process of the jobs.
engine_run run_engine(const engine_setup& e);

}  // namespace quendrel::batch
