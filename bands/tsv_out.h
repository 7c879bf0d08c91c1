// SPDX-License-Identifier: Apache-2.0
// The summary as tab-separated text, LF line ends. Numbers are the shortest
// text that reads back as the double ("0.01", "1e-07", "nan", "inf"), but
// times and band edges, which are given to 15 significant digits; a
// figure that does not exist (the peak of an empty band, the Arias
// intensity of a record in unknown units) is an empty cell.
//
// Per record (the default), two blocks with a blank line between:
//   band  f_low_hz  f_high_hz  lines  empty  peak  peak_time_s  rms  energy
//   share  kept  t5_s  t95_s  arias_m_s  usable         (32 lines)
//
//   npts  dt_s  nfft  dominant_band  mean_freq_hz  empty_bands
//   closure_residual  edge_lines  closure               (1 line)
//
// Flat (--flat): one header line for the whole run, then 32 lines per
// folder: the folder as given, the band columns, the record columns repeated
// on each line. The columns are the same whatever the records.
#pragma once

#include <string>
#include <string_view>

#include "bands/summary.h"

namespace quendrel::bands {

// A backslash, tab, newline or carriage return as \\, \t, \n, \r, so that
// any name stays one cell (append_tsv_field, textio/tsv.h).
std::string escaped(std::string_view text);

std::string band_header();
std::string record_header();
std::string flat_header();

void append_band_lines(std::string& out, const folder_summary& s);
void append_record_line(std::string& out, const folder_summary& s);
void append_flat_lines(std::string& out, std::string_view folder, const folder_summary& s);

}  // namespace quendrel::bands
