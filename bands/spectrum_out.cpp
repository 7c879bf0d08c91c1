// SPDX-License-Identifier: Apache-2.0
#include "bands/spectrum_out.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "bands/csv_out.h"
#include "bands/tsv_out.h"
#include "response/spectrum.h"

namespace quendrel::bands {

namespace {

// Builds the header row: the fixed columns, one bNN column per band, ranking, then one share_bNN
// column per band. This order must match the cells that period_cells writes. The buffer of 16
// bytes holds "\tshare_bNN" with its terminator.
std::string columns() {
  std::string h = "measure\tunits\tdamping\tperiod_s\trecord\tpassed\tsum";
  char name[16];
  for (int b = 1; b <= nbands; ++b) {
    std::snprintf(name, sizeof name, "\tb%02d", b);
    h += name;
  }
  h += "\tranking";
  for (int b = 1; b <= nbands; ++b) {
    std::snprintf(name, sizeof name, "\tshare_b%02d", b);
    h += name;
  }
  return h;
}

void tab_value(std::string& out, double x) {
  out += '\t';
  // A NaN value writes nothing after the tab, so a series with no spectrum shows as an empty cell.
  if (!std::isnan(x)) append_shortest(out, x);
}

void tab_rounded(std::string& out, double x) {
  out += '\t';
  char text[32];
  // Damping ratios and periods are written to 15 significant digits in general form. For example,
  // 0.30000000000000004 prints as "0.3".
  const auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 15);
  out.append(text, r.ptr);
}

// The cells of one period, each led by a tab.
void period_cells(std::string& out, const spectrum_result& r, const spectrum_block& b,
                  std::size_t p) {
  out += '\t';
  out += b.measure;
  out += '\t';
  out += escaped(r.unit);
  tab_rounded(out, b.damping);
  tab_rounded(out, r.periods[p]);
  // values holds spectrum_series doubles per period, period after period, so the cells of period p
  // start at p * spectrum_series.
  const double* v = b.values.data() + p * spectrum_series;
  for (int s = 0; s < spectrum_series; ++s) tab_value(out, v[s]);
  std::vector<int> order;
  double share[nbands];
  // rank reads nbands band values starting at series_band1. It fills order with 0-based band
  // indexes and share with each band's part of the sum.
  response::rank({v + series_band1, nbands}, order, share);
  out += '\t';
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0) out += ',';
    // The +1 turns a 0-based index into the header's band number; index 8 prints as 9.
    out += std::to_string(order[k] + 1);
  }
  for (const double s : share) tab_value(out, s);
}

}  // namespace

std::string spectrum_header() { return columns(); }
std::string flat_spectrum_header() { return "folder\t" + columns(); }

void append_spectrum_blocks(std::string& out, const spectrum_result& r) {
  bool first = true;
  for (const spectrum_block& b : r.blocks) {
    // Adding a newline before every block except the first leaves one blank line between blocks.
    if (!first) out += '\n';
    first = false;
    out += columns();
    out += '\n';
    for (std::size_t p = 0; p < r.periods.size(); ++p) {
      std::string line;
      period_cells(line, r, b, p);
      // period_cells leads every cell with a tab. A block line starts at measure, so copying from
      // position 1 drops that first tab.
      out.append(line, 1);  // without the first tab
      out += '\n';
    }
  }
}

void append_flat_spectrum_lines(std::string& out, std::string_view folder,
                                const spectrum_result& r) {
  for (const spectrum_block& b : r.blocks) {
    for (std::size_t p = 0; p < r.periods.size(); ++p) {
      // The folder takes the first column. The tab that period_cells writes first separates it
      // from measure.
      out += escaped(folder);
      period_cells(out, r, b, p);
      out += '\n';
    }
  }
}

}  // namespace quendrel::bands
