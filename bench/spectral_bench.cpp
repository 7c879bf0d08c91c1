// SPDX-License-Identifier: Apache-2.0
// Timings of the spectral engine. Not run by the tests; figures are per call.
//   build/test/bench/quendrel_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "driver/engine.h"
#include "driver/run.h"
#include "driver/storage.h"
#include "spectral/bands.h"
#include "spectral/fft.h"
#include "spectral/spectrum.h"
#include "spectral/synthesis.h"

namespace {

using namespace quendrel;

std::vector<double> noise(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// A record of `n` samples in the driver's storage, and room for its
// spectrum and band tables.
std::vector<double> omega, amplitude, phase;
int nfft;
band_table band_amplitude, band_phase;
void load(int n) {
  const auto x = noise(n, 1);
  std::fill(std::begin(samples), std::end(samples), 0.0);
  std::copy(x.begin(), x.end(), samples);
  npts = n;
  dt = 0.01;
  for (auto* v : {&omega, &amplitude, &phase}) v->assign(spectrum_size, 0.0);
}

// Forward and inverse in turn, so the values neither grow nor shrink.
void BM_fft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int m = std::countr_zero(static_cast<unsigned>(n));
  auto x = noise(2 * n, 2);
  int direction = 1;
  for (auto _ : state) {
    fft(x.data(), m, n, direction);
    direction = 1 - direction;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_fft)->Arg(16384)->Arg(131072)->Unit(benchmark::kMillisecond);

// The butterfly stages alone: what the spectrum and the synthesis pay, as
// they build their sequences already permuted.
void BM_fft_stages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int m = std::countr_zero(static_cast<unsigned>(n));
  auto x = noise(2 * n, 2);
  int direction = 1;
  for (auto _ : state) {
    fft_stages(x.data(), m, n, direction);
    direction = 1 - direction;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_fft_stages)->Arg(16384)->Arg(131072)->Unit(benchmark::kMillisecond);

void BM_getfft(benchmark::State& state) {
  load(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int count = npts;
    getfft(samples, dt, count, omega.data(), amplitude.data(), phase.data(), nfft);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_getfft)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One band (band 18, about 1 Hz) of a noise record through the synthesis.
void BM_getifft(benchmark::State& state) {
  load(static_cast<int>(state.range(0)));
  int count = npts;
  getfft(samples, dt, count, omega.data(), amplitude.data(), phase.data(), nfft);
  fft_decom(amplitude.data(), phase.data(), omega.data(), nfft, band_amplitude, band_phase);
  const band_lines& lines = band_amplitude.lines[17];
  const line_run runs[] = {lines.below, lines.above};
  for (auto _ : state) {
    getifft(dt, omega.data(), amplitude.data(), phase.data(), runs, nfft,
            {band_signal, static_cast<std::size_t>(nfft)});
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_getifft)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The whole spectral pass of a run: spectrum, band split, 32 syntheses.
void BM_decompose(benchmark::State& state) {
  load(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    decompose();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_decompose)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
