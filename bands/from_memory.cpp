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

// The figures of the table pass (row_figures::add), band after band rather
// than row after row: each band's sums still run over its rows in order,
// and each row's column sum over its bands in order, so every sum is the
// one the row pass makes; but a band's values are read in one stream, not
// 32 streams at once.
folder_summary summarise_in_memory(const double* samples, int npts, double dt, const double* bands,
                                   const record_facts& facts, const decomposition* spectrum_of) {
  double* const slots = storage::work.samples;
  if (npts > 0) std::memcpy(slots, samples, sizeof(double) * static_cast<std::size_t>(npts));
  slots[npts] = 0.0;
  const record r{dt, npts, slots};
  const spectral_figures spectrum =
      spectrum_of != nullptr
          ? analyse_spectrum(r, spectrum_of->omega, spectrum_of->amplitude, spectrum_of->phase, spectrum_of->nfft)
          : analyse_spectrum(r);

  row_figures figures;
  const std::int64_t blocks = (npts + row_figures::checkpoint_rows - 1) / row_figures::checkpoint_rows;
  figures.checkpoints.assign(static_cast<std::size_t>(blocks * nbands), 0.0);
  std::fill_n(column_sums, npts, 0.0);
  for (int b = 0; b < nbands; ++b) {
    const double* const column = bands + static_cast<std::ptrdiff_t>(b) * npts;
    const bool summed = spectrum.lines[b] > 0;  // a band without lines belongs to no sum
    double square_sum = 0.0;
    double peak = -1.0;
    std::int64_t peak_row = 0;
    bool seen = false;
    // A block of rows at a time: first the table's values of the block
    // (which may call out, for the rare values), then the sums over them in
    // a loop that calls nothing, so the sums stay in registers.
    double block[row_figures::checkpoint_rows];
    for (int first = 0; first < npts; first += row_figures::checkpoint_rows) {
      figures.checkpoints[static_cast<std::size_t>(first / row_figures::checkpoint_rows * nbands + b)] = square_sum;
      const int count = std::min(row_figures::checkpoint_rows, npts - first);
      for (int k = 0; k < count; ++k) block[k] = table_value(column[first + k]);
      for (int k = 0; k < count; ++k) {
        const double a = block[k];
        square_sum += a * a;
        seen |= !std::isnan(a);
        if (std::fabs(a) > peak) {
          peak = std::fabs(a);
          peak_row = first + k;
        }
      }
      if (summed) {
        for (int k = 0; k < count; ++k) column_sums[first + k] += block[k];
      }
    }
    figures.square_sum[b] = square_sum;
    figures.peak[b] = peak;
    figures.peak_row[b] = peak_row;
    figures.seen[b] = seen;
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
    for (const auto& [fraction, found] : {std::pair{0.05, &t5_row[b]}, std::pair{0.95, &t95_row[b]}}) {
      const double threshold = fraction * total;
      const std::int64_t first = crossing_block(figures, b, threshold);
      if (first < 0) continue;
      crossing_finder finder;
      finder.band = b;
      finder.threshold = threshold;
      finder.running = figures.checkpoints[static_cast<std::size_t>(first / row_figures::checkpoint_rows * nbands + b)];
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
