// SPDX-License-Identifier: Apache-2.0
#include "driver/run.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "driver/storage.h"
#include "spectral/bands.h"
#include "spectral/spectrum.h"
#include "spectral/synthesis.h"
#include "textio/reader.h"
#include "textio/report.h"
#include "textio/writer.h"

namespace quendrel {

namespace {

void read_record() {
  prefer_large_pages_for_record();
  open_input();
  if (read_value(dt, stmt_read_dt, false) == read_outcome::empty) {
    // A record without its time step has no time axis and no spectrum.
    file_failure(stmt_read_dt, unit_input, "Empty value for the time step");
  }
  // samples[] is still all 0.0: nothing has written it yet in this process,
  // or run_returning has cleared what the job before wrote.
  npts = 0;
  while (npts < capacity && read_value(samples[npts], stmt_read_sample, true) != read_outcome::end_of_file) {
    ++npts;
  }
  close_input();
}

// The bands through the synthesis a group at a time (the group's bands are
// each synthesised as alone), from their runs of lines as the split recorded
// them, each handing the record's first npts values of its signal straight
// into its row. The rows need no clearing, as getifft writes every entry it
// hands back. (The two tables hold the same runs.)
void synthesise_bands() {
  const int group = band_group_size(nfft);
  line_run runs[nbands][2];
  band_request requests[nbands];
  for (int b = 0; b < nbands; ++b) {
    const band_lines& lines = band_amplitude.lines[b];
    runs[b][0] = lines.below;
    runs[b][1] = lines.above;
    requests[b] = {runs[b], {band_signal_row(b), static_cast<std::size_t>(npts)}};
  }
  for (int b = 0; b < nbands; b += group) {
    const int count = std::min(group, nbands - b);
    getifft_group(dt, omega, band_amplitude.values, band_phase.values, {requests + b, static_cast<std::size_t>(count)}, nfft);
  }
}

// A row takes one value from each of the 32 band columns, which lie 8 x npts
// bytes apart: more streams than the hardware follows on its own, so each
// column's line a few rows ahead is asked for explicitly. The rows are put
// together eight at a time, a column's whole line at once: at some lengths
// (4097 or 65537 samples, say) the columns' lines fall into the same few
// sets of the cache and would push each other out between two rows.
void write_table() {
  constexpr int rows_per_line = 8;   // doubles in a 64-byte cache line
  constexpr int lines_ahead = 8;
  decom_open();
  double rows[rows_per_line][row_fields];
  for (int first = 0; first < npts; first += rows_per_line) {
    const int count = std::min(rows_per_line, npts - first);
    for (int r = 0; r < count; ++r) rows[r][0] = static_cast<double>(first + r) * dt;
    for (int b = 0; b < nbands; ++b) {
      const double* column = band_signal_row(b) + first;
      if (first + rows_per_line * lines_ahead < npts) __builtin_prefetch(column + rows_per_line * lines_ahead);
      for (int r = 0; r < count; ++r) rows[r][b + 1] = column[r];
    }
    for (int r = 0; r < count; ++r) decom_write(rows[r]);
  }
  decom_close();
}

}  // namespace

void decompose() {
  const int length = transform_length(npts);
  lay_out_spectrum(length);
  int count = npts;  // getfft hands back count + 1; npts stays as read
  getfft(samples, dt, count, omega, amplitude, phase, nfft);
  assert(nfft == length);
  fft_decom(amplitude, phase, omega, nfft, band_amplitude, band_phase);
  prefer_large_pages_for_band_signals();
  synthesise_bands();
}

void run() {
  read_record();
  decompose();
  write_table();
}

int run_returning(int report_fd) {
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
  // An empty value keeps what its sample held, and the transform reads the
  // entry after the last sample: the next job must find 0.0 in both, as in
  // a fresh process. The reading wrote no entry past npts, where it stopped.
  // (Cleared after the job, not before the next: the first job's samples
  // must be untouched when it asks for large pages.)
  std::memset(samples, 0, sizeof(double) * static_cast<std::size_t>(std::min(npts, capacity) + 1));
  return status;
}

}  // namespace quendrel
