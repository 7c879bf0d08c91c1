// SPDX-License-Identifier: Apache-2.0
#include "bands/from_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bands/storage.h"
#include "bands/table_value.h"

namespace quendrel::bands {

namespace {

// The sum of the columns of each row, built band after band.
double column_sums[capacity];

}  // namespace

// The figures of the table pass (row_figures::add), a few bands at a time
// rather than all 32 of a row: each band's sums still run over its rows in
// order, and each row's column sum over its bands in order, so every sum is
// the one the row pass makes; but the bands' values are read in a few
// streams, not 32 at once, and the sums of the bands of a group are
// independent chains the processor overlaps.
folder_summary summarise_in_memory(const double* samples, int npts, double dt, const double* bands,
                                   const record_facts& facts, const decomposition* spectrum_of) {
  double* const slots = storage::work.samples;
  if (npts > 0) std::memcpy(slots, samples, sizeof(double) * static_cast<std::size_t>(npts));
  slots[npts] = 0.0;
  const record r{dt, npts, slots};
  const spectral_figures spectrum =
      spectrum_of != nullptr ? analyse_spectrum(r, spectrum_of->omega, spectrum_of->amplitude,
                                                spectrum_of->phase, spectrum_of->nfft)
                             : analyse_spectrum(r);

  row_figures figures;
  const std::int64_t blocks =
      (npts + row_figures::checkpoint_rows - 1) / row_figures::checkpoint_rows;
  figures.checkpoints.assign(static_cast<std::size_t>(blocks * nbands), 0.0);
  std::fill_n(column_sums, npts, 0.0);
  constexpr int group = 8;
  static_assert(nbands % group == 0 && row_figures::checkpoint_rows <= table_block);
  for (int g = 0; g < nbands; g += group) {
    const double* column[group];
    bool summed[group];
    double square_sum[group], peak[group];
    std::int64_t peak_row[group];
    for (int j = 0; j < group; ++j) {
      column[j] = bands + static_cast<std::ptrdiff_t>(g + j) * npts;
      summed[j] = spectrum.lines[g + j] > 0;  // a band without lines belongs to no sum
      square_sum[j] = 0.0;
      peak[j] = -1.0;
      peak_row[j] = 0;
    }
    // A block of rows at a time: first the table's values of the block
    // (which may call out, for the rare values), then the sums over them in
    // a loop that calls nothing, so the sums stay in registers.
    double block[group][row_figures::checkpoint_rows];
    for (int first = 0; first < npts; first += row_figures::checkpoint_rows) {
      const int count = std::min(row_figures::checkpoint_rows, npts - first);
      for (int j = 0; j < group; ++j) {
        figures.checkpoints[static_cast<std::size_t>(first / row_figures::checkpoint_rows * nbands +
                                                     g + j)] = square_sum[j];
        table_values(column[j] + first, count, block[j]);
      }
      for (int k = 0; k < count; ++k) {
        for (int j = 0; j < group; ++j) {
          const double a = block[j][k];
          square_sum[j] += a * a;
          if (std::fabs(a) > peak[j]) {
            peak[j] = std::fabs(a);
            peak_row[j] = first + k;
          }
        }
      }
      for (int j = 0; j < group; ++j) {
        if (!summed[j]) continue;
        for (int k = 0; k < count; ++k) column_sums[first + k] += block[j][k];
      }
    }
    for (int j = 0; j < group; ++j) {
      figures.square_sum[g + j] = square_sum[j];
      figures.peak[g + j] = peak[j];
      figures.peak_row[g + j] = peak_row[j];
      // Any value that is not NaN, infinities included, passes the peak
      // test against -1 at least once; NaNs never do.
      figures.seen[g + j] = peak[j] >= 0.0;
    }
  }
  for (int i = 0; i < npts; ++i) {
    const double passed = spectrum.passed[i];
    const double d = column_sums[i] - passed;
    figures.residual_square_sum += d * d;
    figures.passed_square_sum += passed * passed;
  }
  figures.rows = npts;

  // The crossings as the folder's summary finds them: the block the
  // checkpoints name, summed on from the checkpoint before it.
  std::int64_t t5_row[nbands], t95_row[nbands];
  double values[1 + nbands];
  for (int b = 0; b < nbands; ++b) {
    t5_row[b] = t95_row[b] = -1;
    const double total = figures.square_sum[b];
    if (!(total > 0.0)) continue;
    for (const auto& [fraction, found] :
         {std::pair{0.05, &t5_row[b]}, std::pair{0.95, &t95_row[b]}}) {
      const double threshold = fraction * total;
      const std::int64_t first = crossing_block(figures, b, threshold);
      if (first < 0) continue;
      crossing_finder finder;
      finder.band = b;
      finder.threshold = threshold;
      finder.running = figures.checkpoints[static_cast<std::size_t>(
          first / row_figures::checkpoint_rows * nbands + b)];
      const std::int64_t end = std::min<std::int64_t>(first + row_figures::checkpoint_rows, npts);
      for (std::int64_t i = first; i < end; ++i) {
        values[b + 1] = table_value(bands[static_cast<std::ptrdiff_t>(b) * npts + i]);
        finder.add(i, values);
      }
      *found = finder.found;
    }
  }
  return finish_summary(r, facts, spectrum, figures, t5_row, t95_row);
}

}  // namespace quendrel::bands
