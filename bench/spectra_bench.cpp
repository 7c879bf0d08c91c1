// SPDX-License-Identifier: Apache-2.0
// Response spectra of a 20000-sample record at the 100 default periods:
// every band's, the record's, the band-passed record's and the sum's (35
// series of 100 oscillators), as quendrel-bands --spectrum computes them;
// the same with the decomposition that makes the series; one oscillator at
// a time through the history loop (what the side-by-side stepping is
// measured against); and RotD of a pair. In CPU time, on one core; run
// with --benchmark_repetitions=9 so that the drift of the machine hits all
// alike.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bands/spectra.h"
#include "bands/storage.h"
#include "response/rotd.h"
#include "response/spectrum.h"

namespace {

constexpr int samples = 20000;
constexpr double step = 0.01;

// Decaying sines over noise, as a record's band content is spread; the
// samples and the entry after the last one, as read_record leaves them.
quendrel::bands::record make_record(unsigned seed) {
  static std::vector<double> values[2];
  std::vector<double>& v = values[seed % 2];
  v.assign(samples + 1, 0.0);
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (int i = 0; i < samples; ++i) {
    const double t = i * step;
    v[static_cast<std::size_t>(i)] =
        std::exp(-t / 60) * (0.3 * std::sin(2 * 3.141592653589793 * 1.3 * t) +
                             0.1 * std::sin(2 * 3.141592653589793 * 7.1 * t)) +
        noise(random);
  }
  quendrel::bands::record r;
  r.dt = step;
  r.npts = samples;
  r.samples = v.data();
  return r;
}

const quendrel::bands::band_series& series(unsigned seed) {
  static quendrel::bands::band_series s[2];
  static bool made[2] = {};
  if (!made[seed % 2]) {
    quendrel::bands::gather_series(make_record(seed), {}, s[seed % 2]);
    made[seed % 2] = true;
  }
  return s[seed % 2];
}

quendrel::bands::spectrum_request request() {
  quendrel::bands::spectrum_request q;
  q.periods = quendrel::response::default_periods();
  q.dampings = {0.05};
  return q;
}

void BM_BandSpectra(benchmark::State& state) {
  const auto& s = series(1);
  const auto q = request();
  for (auto _ : state) {
    std::string error;
    auto r = quendrel::bands::spectra_of(s, nullptr, q, error);
    benchmark::DoNotOptimize(r.blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * quendrel::bands::spectrum_series * 100 * samples);
}
BENCHMARK(BM_BandSpectra)->Unit(benchmark::kMillisecond);

void BM_BandSpectraWithDecomposition(benchmark::State& state) {
  const auto q = request();
  const quendrel::bands::record r = make_record(3);
  for (auto _ : state) {
    quendrel::bands::band_series s;
    quendrel::bands::gather_series(r, {}, s);
    std::string error;
    auto out = quendrel::bands::spectra_of(s, nullptr, q, error);
    benchmark::DoNotOptimize(out.blocks.data());
  }
}
BENCHMARK(BM_BandSpectraWithDecomposition)->Unit(benchmark::kMillisecond);

// The same 35 x 100 peaks, one oscillator at a time through histories().
void BM_BandSpectraOneAtATime(benchmark::State& state) {
  const auto& s = series(1);
  std::string error;
  const auto oscs =
      quendrel::response::oscillators(quendrel::response::default_periods(), 0.05, step, error);
  std::vector<double> u(samples);
  for (auto _ : state) {
    double total = 0.0;
    for (int k = 0; k < quendrel::bands::spectrum_series; ++k) {
      for (const auto& o : oscs) {
        quendrel::response::histories(o, s.row(k), samples, u.data(), nullptr, nullptr);
        double peak = 0.0;
        for (const double x : u) peak = std::max(peak, std::abs(x));
        total += peak;
      }
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BandSpectraOneAtATime)->Unit(benchmark::kMillisecond);

void BM_BandRotD(benchmark::State& state) {
  const auto& x = series(1);
  const auto& y = series(2);
  const auto q = request();
  for (auto _ : state) {
    std::string error;
    auto r = quendrel::bands::spectra_of(x, &y, q, error);
    benchmark::DoNotOptimize(r.blocks.data());
  }
}
BENCHMARK(BM_BandRotD)->Unit(benchmark::kMillisecond);

}  // namespace
