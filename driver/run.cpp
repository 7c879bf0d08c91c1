// SPDX-License-Identifier: Apache-2.0
#include "driver/run.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "driver/engine.h"
#include "driver/storage.h"
#include "spectral/bands.h"
#include "textio/reader.h"
#include "textio/report.h"
#include "textio/writer.h"

namespace quendrel {

namespace {

// Entries of samples[] that a job may have written: the reading stops at
// npts, and may store one value past it (before a slash ending the file).
// None before the first job, which must find them untouched when it asks
// for large pages.
int samples_written = 0;

void read_record() {
  tool_workspace().prefer_large_pages_for_record();
  open_input();
  if (read_value(dt, stmt_read_dt, false) == read_outcome::empty) {
    // A record without its time step has no time axis and no spectrum.
    file_failure(stmt_read_dt, unit_input, "Empty value for the time step");
  }
  // samples[] is still all 0.0: nothing has written it yet in this process,
  // or begin_job has cleared what the job before wrote.
  npts = 0;
  samples_written = 1;
  while (npts < capacity &&
         read_value(samples[npts], stmt_read_sample, true) != read_outcome::end_of_file) {
    ++npts;
    samples_written = std::min(npts, capacity) + 1;
  }
  close_input();
}

// A row takes one value from each of the 32 band columns, which lie 8 x npts
// bytes apart: more streams than the hardware follows on its own, so each
// column's line a few rows ahead is asked for explicitly. The rows are put
// together eight at a time, a column's whole line at once: at some lengths
// (4097 or 65537 samples, say) the columns' lines fall into the same few
// sets of the cache and would push each other out between two rows.
void write_table() {
  constexpr int rows_per_line = 8;  // doubles in a 64-byte cache line
  constexpr int lines_ahead = 8;
  decom_open();
  double rows[rows_per_line][row_fields];
  for (int first = 0; first < npts; first += rows_per_line) {
    const int count = std::min(rows_per_line, npts - first);
    for (int r = 0; r < count; ++r) rows[r][0] = static_cast<double>(first + r) * dt;
    for (int b = 0; b < nbands; ++b) {
      const double* column = band_signal_row(b) + first;
      if (first + rows_per_line * lines_ahead < npts)
        __builtin_prefetch(column + rows_per_line * lines_ahead);
      for (int r = 0; r < count; ++r) rows[r][b + 1] = column[r];
    }
    for (int r = 0; r < count; ++r) decom_write(rows[r]);
  }
  decom_close();
}

}  // namespace

void decompose() { tool_workspace().decompose_stored(npts, dt); }

void begin_job() {
  forget_open_units_and_report();
  // An empty value keeps what its sample held, and the transform reads the
  // entry after the last sample: the job must find 0.0 in both, as in a
  // fresh process.
  std::memset(samples, 0, sizeof(double) * static_cast<std::size_t>(samples_written));
  samples_written = 0;
  npts = 0;
  dt = 0.0;
}

void run() {
  read_record();
  decompose();
  write_table();
}

int run_returning(int report_fd) {
  begin_job();
  set_report_stream(report_fd);
  begin_returning_job();
  int status = 0;
  try {
    run();
  } catch (const job_ended& end) {
    status = end.status;
  }
  end_returning_job();
  set_report_stream(-1);
  return status;
}

}  // namespace quendrel
