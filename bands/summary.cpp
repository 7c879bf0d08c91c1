// SPDX-License-Identifier: Apache-2.0
#include "bands/summary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "bands/storage.h"
#include "spectral/bands.h"
#include "spectral/fft.h"
#include "spectral/spectrum.h"

namespace quendrel::bands {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = pi + pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double standard_gravity = 9.80665;

// The bands' whole range: band 32's low edge to band 1's high edge.
constexpr double range_low = band_edge[nbands - 1].lo;
constexpr double range_high = band_edge[0].hi;

bool in_range(double w) { return range_low <= w && w <= range_high; }
bool in_band(int b, double w) { return band_edge[b].lo <= w && w <= band_edge[b].hi; }

// The highest band (0-based) whose low edge is at or below w, for w within
// the bands' range. Only it and the band below it can hold w: the band
// above starts above w, and the band below the next ends below its start
// (neighbouring edges differ by at most one unit in the last place).
int first_band_from(double w) {
  int lo = 0, hi = nbands - 1;  // band_edge[hi].lo <= w holds throughout
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (band_edge[mid].lo <= w) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace

double band_low_hz(int b) { return band_edge[b - 1].lo / two_pi; }
double band_high_hz(int b) { return band_edge[b - 1].hi / two_pi; }

spectral_figures analyse_spectrum(const record& r) {
  storage::prefer_large_pages();
  int count = r.npts;
  int nfft = 0;
  getfft(r.samples, r.dt, count, storage::work.omega, storage::work.amplitude, storage::work.phase,
         nfft);
  return analyse_spectrum(r, storage::work.omega, storage::work.amplitude, storage::work.phase,
                          nfft);
}

spectral_figures analyse_spectrum(const record& r, const double* omega, const double* amplitude,
                                  const double* phase, int nfft) {
  spectral_figures s;
  storage::prefer_large_pages();
  s.nfft = nfft;

  // Which bands each line falls in, tested as the band split tests it.
  double band_sum[nbands] = {};
  double passed_sum = 0.0;
  double weighted_sum = 0.0;
  double all_sum = 0.0;
  for (int m = 1; m <= s.nfft; ++m) all_sum += amplitude[m] * amplitude[m];
  for (int m = 0; m <= s.nfft; ++m) {
    const double w = std::fabs(omega[m]);
    if (!in_range(w)) continue;
    const double a = amplitude[m];
    int bands_holding = 0;
    const int first = first_band_from(w);
    for (int b = first; b < first + 2 && b < nbands; ++b) {
      if (!in_band(b, w)) continue;
      ++bands_holding;
      band_sum[b] += a * a;
      if (m > 0) ++s.lines[b];
      if (m == s.nfft) s.nyquist_band = b + 1;
    }
    if (m == 0) continue;  // the Nyquist line once, as entry nfft
    ++s.passed_lines;
    if (bands_holding > 1) ++s.edge_lines;
    passed_sum += a * a;
    weighted_sum += w / two_pi * (a * a);
  }
  const double dw = omega[1] - omega[0];
  for (int b = 0; b < nbands; ++b) s.band_energy[b] = band_sum[b] / two_pi * dw;
  s.mean_freq_hz = weighted_sum / passed_sum;
  s.outside_share = all_sum > 0.0 ? (all_sum - passed_sum) / all_sum : 0.0;

  // The band-passed record: the lines of the whole range in transform order
  // (centred entry m at bin (m - h) mod nfft, the Nyquist bin from entry
  // nfft), back through the inverse transform, real part, scaled to the
  // energy of those lines.
  const int h = s.nfft / 2;
  double* const y = storage::work.sequence;
  std::fill_n(y, 2 * s.nfft, 0.0);
  for (int k = 0; k < s.nfft; ++k) {
    const int m = k < h ? k + h : k == h ? s.nfft : k - h;
    if (!in_range(std::fabs(omega[m]))) continue;
    y[2 * k] = amplitude[m] * std::cos(phase[m]);
    y[2 * k + 1] = amplitude[m] * std::sin(phase[m]);
  }
  fft(y, std::countr_zero(static_cast<unsigned>(s.nfft)), s.nfft, 0);
  double signal_sum = 0.0;
  for (int j = 0; j < s.nfft; ++j) signal_sum += y[2 * j] * y[2 * j];
  const double root = std::sqrt(r.dt * signal_sum / (passed_sum / two_pi * dw));
  double* const passed = storage::work.passed;
  for (int j = 0; j < r.npts; ++j) passed[j] = y[2 * j] / root;
  s.passed = passed;
  return s;
}

void row_figures::add(std::int64_t i, const double* values, const spectral_figures& s) {
  if (i % checkpoint_rows == 0)
    checkpoints.insert(checkpoints.end(), square_sum, square_sum + nbands);
  double column_sum = 0.0;
  for (int b = 0; b < nbands; ++b) {
    const double a = values[b + 1];
    square_sum[b] += a * a;
    seen[b] |= !std::isnan(a);
    if (std::fabs(a) > peak[b]) {
      peak[b] = std::fabs(a);
      peak_row[b] = i;
    }
    // A band without lines is NaN throughout and belongs to no sum.
    if (s.lines[b] > 0) column_sum += a;
  }
  const double passed = s.passed[i];
  const double d = column_sum - passed;
  residual_square_sum += d * d;
  passed_square_sum += passed * passed;
  ++rows;
}

std::int64_t crossing_block(const row_figures& f, int b, double threshold) {
  if (!(threshold <= f.square_sum[b])) return -1;  // never reached, or NaN
  const std::int64_t blocks = static_cast<std::int64_t>(f.checkpoints.size()) / nbands;
  // The running sum never falls: the first checkpoint at or above the
  // threshold lies just after the block of the crossing.
  std::int64_t k = 1;
  while (k < blocks && f.checkpoints[static_cast<std::size_t>(k * nbands + b)] < threshold) ++k;
  return (k - 1) * row_figures::checkpoint_rows;
}

namespace {

std::string usable(int b, const record_facts& facts) {
  const std::optional<double>& hp = facts.highpass_hz;
  const std::optional<double>& lp = facts.lowpass_hz;
  if (!hp && !lp) return {};
  const double lo = band_low_hz(b);
  const double hi = band_high_hz(b);
  if ((hp && hi <= *hp) || (lp && lo >= *lp)) return "no";
  if ((hp && lo < *hp) || (lp && hi > *lp)) return "partly";
  return "yes";
}

std::string closure_verdict(const spectral_figures& s, const record_figures& r,
                            double passed_square_sum) {
  if (r.closure_residual < closure_limit) return "ok";
  if (s.passed_lines == 0) return "no spectral line lies in the bands' range";
  if (!std::isfinite(passed_square_sum)) return "the band-passed record is not finite";
  if (passed_square_sum == 0.0) return "the record has no energy in the bands' range";
  if (!std::isfinite(r.closure_residual)) return "band columns hold values that are not finite";
  std::string why;
  if (s.edge_lines > 0) {
    why = std::to_string(s.edge_lines) + " spectral line" + (s.edge_lines > 1 ? "s lie" : " lies") +
          " on a shared band edge and count in both bands";
  }
  if (s.nyquist_band > 0) {
    if (!why.empty()) why += "; ";
    why += "the Nyquist line lies in band " + std::to_string(s.nyquist_band) +
           ", whose energy counts it twice";
  }
  if (why.empty())
    why = "the columns do not add up to the band-passed record (a table of another record?)";
  return why;
}

}  // namespace

folder_summary finish_summary(const record& r, const record_facts& facts, const spectral_figures& s,
                              const row_figures& f, const std::int64_t (&t5_row)[nbands],
                              const std::int64_t (&t95_row)[nbands]) {
  folder_summary out;
  record_figures& rec = out.record;
  rec.npts = r.npts;
  rec.dt = r.dt;
  rec.nfft = s.nfft;
  rec.mean_freq_hz = s.mean_freq_hz;
  rec.edge_lines = s.edge_lines;

  auto time_of = [&](std::int64_t row) { return row < 0 ? nan : static_cast<double>(row) * r.dt; };
  double total = 0.0;
  for (int b = 0; b < nbands; ++b) {
    band_figures& g = out.bands[b];
    g.band = b + 1;
    g.f_low_hz = band_low_hz(b + 1);
    g.f_high_hz = band_high_hz(b + 1);
    g.lines = s.lines[b];
    g.usable = usable(b + 1, facts);
    g.empty = !f.seen[b];
    if (g.empty) {
      ++rec.empty_bands;
      continue;
    }
    g.energy = f.square_sum[b] * r.dt;
    g.peak = f.peak[b];
    g.peak_time_s = time_of(f.peak_row[b]);
    g.rms = std::sqrt(f.square_sum[b] / static_cast<double>(f.rows));
    g.kept = g.energy / s.band_energy[b];
    g.t5_s = time_of(t5_row[b]);
    g.t95_s = time_of(t95_row[b]);
    if (facts.metres_per_s2) {
      const double c = *facts.metres_per_s2;
      g.arias_m_s = pi / (2 * standard_gravity) * (g.energy * c * c);
    }
    total += g.energy;
    if (rec.dominant_band == 0 || g.energy > out.bands[rec.dominant_band - 1].energy) {
      rec.dominant_band = b + 1;
    }
  }
  for (band_figures& g : out.bands) {
    if (!g.empty) g.share = g.energy / total;
  }
  rec.closure_residual = std::sqrt(f.residual_square_sum / f.passed_square_sum);
  rec.closure = closure_verdict(s, rec, f.passed_square_sum);
  rec.outside_share = s.outside_share;
  // The record's own offset, from its samples in order.
  double sum = 0.0;
  double squares = 0.0;
  for (int i = 0; i < r.npts; ++i) {
    sum += r.samples[i];
    squares += r.samples[i] * r.samples[i];
  }
  rec.mean = r.npts > 0 ? sum / r.npts : 0.0;
  rec.mean_share =
      squares > 0.0 ? static_cast<double>(r.npts) * rec.mean * rec.mean / squares : 0.0;
  if (rec.mean_share > mean_dominates_share) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "; the record's mean (%.4g) holds %.1f %% of its energy: the long-period bands "
                  "carry its step "
                  "to the zero padding (quendrel-import --demean removes it)",
                  rec.mean, 100.0 * rec.mean_share);
    rec.closure += text;
  }
  return out;
}

}  // namespace quendrel::bands
