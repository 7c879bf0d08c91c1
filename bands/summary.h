// SPDX-License-Identifier: Apache-2.0
// The band summary of one record folder: what each band of the table holds
// and whether the 32 columns add back up to the record.
//
// Two sources meet here. The record's own spectrum, recomputed with the
// tool's transform, says which lines each band holds and how much energy the
// tool gave each band signal over the whole transform length; it also gives
// the record band-passed to the bands' whole range, which the columns must
// add up to. The table says what the columns hold in the written rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bands/record_in.h"
#include "bands/record_json.h"
#include "spectral/bands.h"

namespace quendrel::bands {

// The closure check passes below this residual; the table's five-digit
// rounding alone leaves about 1e-5.
inline constexpr double closure_limit = 1e-4;

// The edges of band b (1 ... 32) in Hz, |omega| / 2 pi.
double band_low_hz(int b);
double band_high_hz(int b);

// What the spectrum says. Lines are centred entries 1 ... nfft (both signs of
// frequency; the Nyquist line, which entries 0 and nfft both carry, once).
struct spectral_figures {
  int nfft = 0;
  int lines[nbands] = {};
  // The energy the synthesis scales band b's signal to over the whole
  // transform length: dw / 2 pi times the sum of its squared amplitudes,
  // both Nyquist entries counted as the synthesis counts them.
  double band_energy[nbands] = {};
  int edge_lines = 0;    // lines inside two bands: on a shared edge
  int nyquist_band = 0;  // the band holding the Nyquist line, 0 for none
  int passed_lines = 0;  // lines inside the bands' whole range
  // The share of the record's energy (every line of the transform, the
  // Nyquist line once) that lies outside the bands' whole range.
  double outside_share = 0.0;
  double mean_freq_hz = 0.0;  // sum of |f| A^2 over sum of A^2, over those lines
  // The record band-passed to [low edge of band 32, high edge of band 1]:
  // those lines, each once, through the inverse transform, scaled as the
  // synthesis scales a band. npts values, in storage::work.passed.
  const double* passed = nullptr;
};

// Recomputes the spectrum of the record into storage::work.
spectral_figures analyse_spectrum(const record& r);

// The same from the record's centred spectrum as getfft gives it (nfft + 1
// entries each), already at hand.
spectral_figures analyse_spectrum(const record& r, const double* omega, const double* amplitude,
                                  const double* phase, int nfft);

struct band_figures {
  int band = 0;
  double f_low_hz = 0.0;
  double f_high_hz = 0.0;
  int lines = 0;
  bool empty = true;  // no row holds anything but NaN; the figures below are then unset
  double peak = 0.0;  // largest |a|
  double peak_time_s = 0.0;
  double rms = 0.0;
  double energy = 0.0;  // sum of a^2 dt over the rows
  double share = 0.0;   // of the sum over the bands that are not empty
  double kept = 0.0;    // energy over band_energy
  double t5_s = 0.0;    // first row where the band's running energy reaches 5 % of its own
  double t95_s = 0.0;
  std::optional<double> arias_m_s;
  std::string usable;  // "no", "partly", "yes"; empty when no corner is known
};

struct record_figures {
  int npts = 0;
  double dt = 0.0;
  int nfft = 0;
  int dominant_band = 0;  // the band of the largest energy, 0 when every band is empty
  double mean_freq_hz = 0.0;
  int empty_bands = 0;
  double closure_residual = 0.0;
  int edge_lines = 0;
  std::string
      closure;  // "ok", or why not; with a remark when the record's mean dominates its energy
  double outside_share = 0.0;  // of the record's energy, outside the bands' whole range
  double mean = 0.0;           // of the record's samples, in order
  double mean_share = 0.0;     // npts x mean^2 over the sum of the squared samples
};

// The remark joins the closure when the mean holds more than this share of
// the record's energy: |mean| then exceeds the RMS about it, and the step
// from the mean to the transform's zero padding is the largest thing the
// long-period bands hold.
inline constexpr double mean_dominates_share = 0.5;

struct folder_summary {
  band_figures bands[nbands];
  record_figures record;
};

// The running figures of one pass over the rows, before they are put
// together. Filled by the table pass (bands/folder.cpp).
struct row_figures {
  static constexpr int checkpoint_rows = 64;
  std::int64_t rows = 0;
  double square_sum[nbands] = {};
  double peak[nbands];
  std::int64_t peak_row[nbands] = {};
  bool seen[nbands] = {};  // a value that is not NaN
  // square_sum before rows 0, 64, 128 ...: checkpoints[k * nbands + b].
  std::vector<double> checkpoints;
  double residual_square_sum = 0.0;  // (sum of the columns - band-passed)^2
  double passed_square_sum = 0.0;

  row_figures() {
    for (double& p : peak) p = -1.0;
  }
  // Takes row i (values[0] the time, values[b] band b).
  void add(std::int64_t i, const double* values, const spectral_figures& s);
};

// The rows at which a band's running energy first reaches 5 % and 95 % of
// its total lie in blocks the checkpoints name; the caller reads those
// blocks again and hands each row to a crossing_finder.
struct crossing_finder {
  int band = 0;  // 0-based
  double threshold = 0.0;
  double running = 0.0;
  std::int64_t found = -1;
  void add(std::int64_t i, const double* values) {
    if (found >= 0) return;
    const double a = values[band + 1];
    running += a * a;
    if (running >= threshold) found = i;
  }
};

// The block (its first row) in which band b's running energy first reaches
// threshold, or -1 when it never does.
std::int64_t crossing_block(const row_figures& f, int b, double threshold);

// Puts the figures together. t5_row and t95_row: the crossing rows found,
// -1 for none.
folder_summary finish_summary(const record& r, const record_facts& facts, const spectral_figures& s,
                              const row_figures& f, const std::int64_t (&t5_row)[nbands],
                              const std::int64_t (&t95_row)[nbands]);

}  // namespace quendrel::bands
