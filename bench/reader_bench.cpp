// SPDX-License-Identifier: Apache-2.0
// Reading a full record from memory: 100000 samples of the usual form.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "textio/scan.h"

namespace {

std::string make_record(int samples) {
  std::string bytes = "0.005\n";
  char line[32];
  for (int i = 0; i < samples; ++i) {
    // Varied digits, so the conversion sees no repeated text.
    std::snprintf(line, sizeof line, "  %c%d.%06de-%02d\n", i % 2 ? '-' : ' ', i % 10,
                  (i * 7919) % 1000000, i % 30);
    bytes += line;
  }
  return bytes;
}

void BM_ReadRecord(benchmark::State& state) {
  const int samples = 100000;
  const std::string bytes = make_record(samples);
  for (auto _ : state) {
    // Chunks the size of the file reader's block.
    quendrel::memory_source source(bytes, 1 << 16);
    quendrel::record_reader reader(source);
    double sum = 0;
    for (;;) {
      const quendrel::read_result r = reader.read_one();
      if (r.outcome != quendrel::scan_outcome::number) break;
      sum += r.value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (samples + 1));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(bytes.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadRecord)->Unit(benchmark::kMillisecond);

}  // namespace
