// SPDX-License-Identifier: Apache-2.0
#include "bands/tsv_out.h"

#include <charconv>
#include <cmath>

#include "bands/csv_out.h"
#include "textio/tsv.h"

namespace quendrel::bands {

namespace {

// Fifteen names with the band number first; band_cells writes the other fourteen in this order, so
// a name moved here must move there too.
constexpr const char* band_columns[] = {"band", "f_low_hz",    "f_high_hz", "lines",     "empty",
                                        "peak", "peak_time_s", "rms",       "energy",    "share",
                                        "kept", "t5_s",        "t95_s",     "arias_m_s", "usable"};
// In the order record_cells writes its cells, which append_record_line and append_flat_lines both
// depend on.
constexpr const char* record_columns[] = {"npts",
                                          "dt_s",
                                          "nfft",
                                          "dominant_band",
                                          "mean_freq_hz",
                                          "empty_bands",
                                          "closure_residual",
                                          "edge_lines",
                                          "closure",
                                          "outside_share",
                                          "mean"};

template <std::size_t N>
std::string header(const char* const (&columns)[N]) {
  // Names are joined by single tabs, none before the first or after the last: {"a", "b"} gives
  // "a\tb".
  std::string h;
  for (const char* c : columns) {
    if (!h.empty()) h += '\t';
    h += c;
  }
  return h;
}

void tab_number(std::string& out, double x) {
  out += '\t';
  append_shortest(out, x);
}

// Times and band edges to 15 significant digits: (i-1)*dt as a double is
// seldom the decimal it stands for (3.5100000000000002 for row 352 at
// dt = 0.01), and no record needs more digits than that to tell rows apart.
void tab_rounded(std::string& out, double x) {
  out += '\t';
  // NaN and the infinities are spelt as tab_number spells them, not by to_chars with a precision.
  if (!std::isfinite(x)) {
    append_shortest(out, x);
    return;
  }
  char text[32];
  // General format to 15 significant digits turns 3.5100000000000002 into 3.51; sign, digits,
  // point and exponent fit in the 32 bytes.
  const auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 15);
  out.append(text, r.ptr);
}

void tab_int(std::string& out, long long n) {
  out += '\t';
  out += std::to_string(n);
}

// The band columns, each cell led by a tab.
void band_cells(std::string& out, const band_figures& g) {
  tab_rounded(out, g.f_low_hz);
  tab_rounded(out, g.f_high_hz);
  tab_int(out, g.lines);
  out += g.empty ? "\tyes" : "\tno";
  if (g.empty) {
    // Nine tabs, one leading each empty cell from peak to arias_m_s, keep the usable cell in its
    // own column.
    out.append(9, '\t');  // peak ... t95_s, arias_m_s: empty cells
  } else {
    tab_number(out, g.peak);
    tab_rounded(out, g.peak_time_s);
    tab_number(out, g.rms);
    tab_number(out, g.energy);
    tab_number(out, g.share);
    tab_number(out, g.kept);
    tab_rounded(out, g.t5_s);
    tab_rounded(out, g.t95_s);
    // The Arias cell is written in every case, left empty when there is no intensity.
    out += '\t';
    if (g.arias_m_s) append_shortest(out, *g.arias_m_s);
  }
  out += '\t';
  out += g.usable;
}

// The record columns, each cell led by a tab.
void record_cells(std::string& out, const record_figures& r) {
  tab_int(out, r.npts);
  tab_number(out, r.dt);
  tab_int(out, r.nfft);
  out += '\t';
  // A dominant band of 0 or less is written as an empty cell.
  if (r.dominant_band > 0) out += std::to_string(r.dominant_band);
  tab_number(out, r.mean_freq_hz);
  tab_int(out, r.empty_bands);
  tab_number(out, r.closure_residual);
  tab_int(out, r.edge_lines);
  out += '\t';
  // Escaped so that a tab or newline in the closure text cannot split the row.
  out += escaped(r.closure);
  tab_number(out, r.outside_share);
  tab_number(out, r.mean);
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string s;
  append_tsv_field(s, text);
  return s;
}

std::string band_header() { return header(band_columns); }
std::string record_header() { return header(record_columns); }
std::string flat_header() { return "folder\t" + band_header() + '\t' + record_header(); }

void append_band_lines(std::string& out, const folder_summary& s) {
  for (const band_figures& g : s.bands) {
    out += std::to_string(g.band);
    band_cells(out, g);
    out += '\n';
  }
}

void append_record_line(std::string& out, const folder_summary& s) {
  std::string cells;
  record_cells(cells, s.record);
  // Each record cell starts with a tab, so skipping the first byte starts the line at npts.
  out.append(cells, 1);  // no tab before the first cell
  out += '\n';
}

void append_flat_lines(std::string& out, std::string_view folder, const folder_summary& s) {
  // The folder is escaped and the record cells built once, then repeated after each band's cells,
  // in the column order of flat_header.
  const std::string name = escaped(folder);
  std::string record;
  record_cells(record, s.record);
  for (const band_figures& g : s.bands) {
    out += name;
    tab_int(out, g.band);
    band_cells(out, g);
    out += record;
    out += '\n';
  }
}

}  // namespace quendrel::bands
