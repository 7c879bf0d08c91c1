// SPDX-License-Identifier: Apache-2.0
// quendrel-bands' cost against quendrel's on the same 100000-sample record:
// one whole run of the tool (read, decompose, write the table) and one whole
// summary of its folder (read the record and the table, recompute the
// spectrum and the band-passed record, check every row, the closure). Both
// in this process, in CPU time; run them in turn with repetitions
// (--benchmark_repetitions=9) so that the machine's drift hits both alike.
// Also the cost of reading one table field.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bands/field_read.h"
#include "bands/folder.h"
#include "driver/run.h"
#include "textio/field.h"

namespace {

namespace fs = std::filesystem;

// A folder holding a synthetic accelerogram of n samples at 0.01 s (decaying
// sines over noise, as a record's band content is spread) and its table.
const std::string& record_folder() {
  static const std::string folder = [] {
    char templ[] = "/tmp/quendrel-bands-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) std::abort();
    const std::string dir = templ;
    std::FILE* f = std::fopen((dir + "/accelerogram.dat").c_str(), "w");
    if (f == nullptr) std::abort();
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::fprintf(f, "0.01\n");
    for (int i = 0; i < 100000; ++i) {
      const double t = i * 0.01;
      const double x = std::exp(-t / 300) * (0.3 * std::sin(2 * 3.141592653589793 * 1.3 * t) +
                                             0.1 * std::sin(2 * 3.141592653589793 * 7.1 * t)) +
                       noise(random);
      std::fprintf(f, "%.6e\n", x);
    }
    std::fclose(f);
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    quendrel::run();
    fs::current_path(here);
    std::atexit([] { fs::remove_all(record_folder()); });
    return dir;
  }();
  return folder;
}

void BM_quendrel_run_100k(benchmark::State& state) {
  const fs::path here = fs::current_path();
  fs::current_path(record_folder());
  for (auto _ : state) quendrel::run();
  fs::current_path(here);
}
BENCHMARK(BM_quendrel_run_100k)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_bands_summary_100k(benchmark::State& state) {
  const std::string folder = record_folder();
  for (auto _ : state) {
    const quendrel::bands::folder_outcome r = quendrel::bands::summarise_folder(folder, nullptr);
    if (!r.error.empty()) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.summary.record.closure_residual);
  }
}
BENCHMARK(BM_bands_summary_100k)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One field of band-like values back to its double.
void BM_bands_read_field(benchmark::State& state) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> decade(-8, 2);
  constexpr int count = 1 << 12;
  std::vector<char> fields(count * quendrel::field_width);
  for (int i = 0; i < count; ++i) {
    quendrel::format_field(unit(random) * std::pow(10.0, decade(random)),
                           &fields[i * quendrel::field_width]);
  }
  double values[64];
  int i = 0;
  for (auto _ : state) {
    for (int j = 0; j < 64; ++j) {
      quendrel::bands::read_field(&fields[((i + j) & (count - 1)) * quendrel::field_width],
                                  values[j]);
    }
    i += 64;
    benchmark::DoNotOptimize(values);
  }
  state.counters["ns_per_field"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 64),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_bands_read_field);

}  // namespace
