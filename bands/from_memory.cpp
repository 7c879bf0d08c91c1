// SPDX-License-Identifier: Apache-2.0
#include "bands/from_memory.h"

#include <algorithm>
#include <cstring>

#include "bands/storage.h"
#include "bands/table_value.h"

namespace quendrel::bands {

namespace {

// Row i as the table pass hands it on: the time, then band 1 ... 32 as the
// table holds them.
void table_row(const double* bands, int npts, double dt, std::int64_t i, double (&values)[1 + nbands]) {
  values[0] = static_cast<double>(i) * dt;
  for (int b = 0; b < nbands; ++b) values[b + 1] = table_value(bands[static_cast<std::ptrdiff_t>(b) * npts + i]);
}

}  // namespace

folder_summary summarise_in_memory(const double* samples, int npts, double dt, const double* bands,
                                   const record_facts& facts) {
  double* const slots = storage::work.samples;
  if (npts > 0) std::memcpy(slots, samples, sizeof(double) * static_cast<std::size_t>(npts));
  slots[npts] = 0.0;
  const record r{dt, npts, slots};
  const spectral_figures spectrum = analyse_spectrum(r);

  row_figures figures;
  double values[1 + nbands];
  for (std::int64_t i = 0; i < npts; ++i) {
    table_row(bands, npts, dt, i, values);
    figures.add(i, values, spectrum);
  }

  // The crossings as the folder's summary finds them: the block the
  // checkpoints name, summed on from the checkpoint before it.
  std::int64_t t5_row[nbands], t95_row[nbands];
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
