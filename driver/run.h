// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace quendrel {

// One whole job: read "accelerogram.dat", decompose it into the 32 bands and
// write "accelerogram.decom", all in the current directory. Returns only on
// success; a failing file operation ends the process from inside itself.
void run();

// The same job as run(), in a process that goes on after it: the batch's
// worker decomposes one record after another this way, in one process whose
// memory stays warm from one record to the next. Every table, every file
// left on a failure and every report is the one a separate run would give;
// the report goes to `report_fd` instead of the standard error stream.
// Returns the exit status a separate run would have ended with: 0, 2 after a
// failure report, 1 after a memory failure.
//
// The process must have ignored SIGPIPE and SIGXFSZ, as start_up does for the
// tool, so that a broken pipe or a file-size limit is reported as a failed
// write rather than ending it.
int run_returning(int report_fd);

// The spectral part of a run, on the record already in storage (dt, npts,
// samples), in the tool's workspace (driver/engine.h): the centred
// spectrum, the band tables and all 32 band signals.
void decompose();

// Puts back everything a job leaves behind in the process, so that the next
// one starts as in a fresh process: the open units and the report state of
// textio/report.h (a job that failed leaves its units named and its report
// begun), and the record in storage (samples as far as the job wrote them,
// npts, dt). Touches no sample slot before the first job. run_returning
// calls it first; whoever runs jobs otherwise in one process calls it before
// each.
void begin_job();

}  // namespace quendrel
