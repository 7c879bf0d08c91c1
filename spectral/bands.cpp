// SPDX-License-Identifier: Apache-2.0
#include "spectral/bands.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace quendrel {

namespace {

// Both comparisons fail for a NaN, so such a line is in no band.
bool inside(double omega, band_edges edge) {
  const double w = std::fabs(omega);
  return edge.hi >= w && w >= edge.lo;
}

line_run run(const double* omega, const double* first, const double* end) {
  return {static_cast<int>(first - omega), static_cast<int>(end - first)};
}

// Entries 0 ... h-1, where |omega| falls towards the zero line: first the
// lines above the band, then the band's, then those below it. A NaN axis
// counts as above and gives an empty run.
line_run run_below(const double* omega, int h, band_edges edge) {
  const double* first =
      std::partition_point(omega, omega + h, [&](double w) { return !(edge.hi >= std::fabs(w)); });
  const double* end =
      std::partition_point(first, omega + h, [&](double w) { return std::fabs(w) >= edge.lo; });
  return run(omega, first, end);
}

// Entries h+1 ... nfft, where |omega| rises: below the band, in it, above it.
line_run run_above(const double* omega, int h, int nfft, band_edges edge) {
  const double* side = omega + h + 1;
  const double* side_end = omega + nfft + 1;
  const double* first =
      std::partition_point(side, side_end, [&](double w) { return !(std::fabs(w) >= edge.lo); });
  const double* end =
      std::partition_point(first, side_end, [&](double w) { return edge.hi >= std::fabs(w); });
  return run(omega, first, end);
}

// The run's ends are in the band and its neighbours are not.
[[maybe_unused]] bool exact(const double* omega, int begin, int end, line_run r, band_edges edge) {
  if (r.count == 0) return true;
  const int last = r.first + r.count - 1;
  return inside(omega[r.first], edge) && inside(omega[last], edge) &&
         (r.first == begin || !inside(omega[r.first - 1], edge)) &&
         (last + 1 == end || !inside(omega[last + 1], edge));
}

}  // namespace

void fft_decom(const double* amplitude, const double* phase, const double* omega, const int& nfft,
               band_table& band_amplitude, band_table& band_phase) {
  const int h = nfft / 2;
  // The zero line belongs to no band: |omega[h]| is 0.0 (or NaN).
  assert(!inside(omega[h], band_edge[nbands - 1]));
  band_amplitude.values = amplitude;
  band_phase.values = phase;
  for (int b = 0; b < nbands; ++b) {
    const band_edges edge = band_edge[b];
    const band_lines lines = {run_below(omega, h, edge), run_above(omega, h, nfft, edge)};
    assert(exact(omega, 0, h, lines.below, edge) &&
           exact(omega, h + 1, nfft + 1, lines.above, edge));
    band_amplitude.lines[b] = lines;
    band_phase.lines[b] = lines;
  }
}

}  // namespace quendrel
