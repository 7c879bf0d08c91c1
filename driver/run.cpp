// SPDX-License-Identifier: Apache-2.0
#include "driver/run.h"

#include <algorithm>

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
  open_input();
  if (read_value(dt, stmt_read_dt, false) == read_outcome::empty) {
    // A record without its time step has no time axis and no spectrum.
    file_failure(stmt_read_dt, unit_input, "Empty value for the time step");
  }
  // samples[] is still all 0.0: nothing has written it yet in this process.
  npts = 0;
  while (npts < capacity && read_value(samples[npts], stmt_read_sample, true) != read_outcome::end_of_file) {
    ++npts;
  }
  close_input();
}

// Each band in turn through the synthesis; the driver keeps the record's
// first npts values of each band signal. The work arrays are 0.0 outside the
// band at hand: its lines go in before the synthesis and come out after it,
// so a band costs its own lines rather than a sweep over nfft entries. The
// signal array needs no clearing, as getifft writes every entry it hands back.
void synthesise_bands() {
  for (int b = 0; b < nbands; ++b) {
    put_column(band_amplitude, b, work_amplitude);
    put_column(band_phase, b, work_phase);
    getifft(dt, omega, work_amplitude, work_phase, nfft, work_signal);
    std::copy_n(work_signal, npts, band_signal_row(b));
    clear_column(band_amplitude, b, work_amplitude);
    clear_column(band_phase, b, work_phase);
  }
}

// A row takes one value from each of the 32 band columns, which lie 8 x npts
// bytes apart: more streams than the hardware follows on its own, so each
// column's line a few rows ahead is asked for explicitly.
void write_table() {
  constexpr int rows_per_line = 8;   // doubles in a 64-byte cache line
  constexpr int lines_ahead = 8;
  decom_open();
  double row[row_fields];
  for (int i = 0; i < npts; ++i) {
    if (i % rows_per_line == 0 && i + rows_per_line * lines_ahead < npts) {
      for (int b = 0; b < nbands; ++b) __builtin_prefetch(band_signal_row(b) + i + rows_per_line * lines_ahead);
    }
    row[0] = static_cast<double>(i) * dt;
    for (int b = 0; b < nbands; ++b) row[b + 1] = band_signal_row(b)[i];
    decom_write(row);
  }
  decom_close();
}

}  // namespace

void decompose() {
  lay_out_spectrum(1 << transform_exponent(npts + 1));
  int count = npts;  // getfft hands back count + 1; npts stays as read
  getfft(samples, dt, count, omega, amplitude, phase, nfft);
  fft_decom(amplitude, phase, omega, nfft, band_amplitude, band_phase);
  prefer_large_pages_for_band_signals();
  synthesise_bands();
}

void run() {
  read_record();
  decompose();
  write_table();
}

}  // namespace quendrel
