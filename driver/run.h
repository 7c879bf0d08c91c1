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
// samples): the centred spectrum, the band tables and all 32 band signals.
void decompose();

}  // namespace quendrel
