// SPDX-License-Identifier: Apache-2.0
// quendrel-import's work on one source in memory: recognise, read every
// channel, compose accelerogram.dat and record.json, hash the source.
// Everything but the writes, which a whole-process timing adds. Bytes per
// second are of the source. Target: under 20 ms per MB of source.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "import/channel.h"
#include "import/format.h"
#include "import/record.h"
#include "import/sha256.h"

namespace {

using namespace quendrel::import;

// Returns the bytes that would be written, so the whole import stays observable to DoNotOptimize;
// an unrecognised source yields 0 and does no work. The source is hashed once and that digest is
// shared by every channel's record.json.
std::size_t import_all(const std::string& name, const std::string& bytes) {
  const source_file f = source_file::from_bytes(name, bytes);
  const format* fmt = recognise(f);
  if (fmt == nullptr) return 0;
  const std::string digest = sha256_hex(f.bytes());
  std::size_t written = 0;
  read_options options;
  options.dt = "0.01";
  const std::size_t channels = fmt->channels(f).size();
  for (std::size_t i = 0; i < channels; ++i) {
    const channel_record r = import_channel(f, *fmt, i, options);
    written += accelerogram_bytes(r).size() + record_json(r, f.name(), digest).size();
  }
  return written;
}

// Each iteration counts the whole source, e.g. a 5 MB source over 100 iterations counts 500 MB;
// kIsRate with kInvert turns that count into time per MB.
void run(benchmark::State& state, const std::string& name, const std::string& bytes) {
  for (auto _ : state) benchmark::DoNotOptimize(import_all(name, bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["ms_per_MB"] = benchmark::Counter(
      static_cast<double>(bytes.size()) / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A 5 MB file of each layout kind: PEER (split at blanks) and CSMIP
// (fixed columns, 8 values of 9 characters).
std::string peer_file(std::size_t size) {
  std::string s =
      "PEER NGA STRONG MOTION DATABASE RECORD\nBench, 01/01/2000, Station, 000\n"
      "ACCELERATION TIME SERIES IN UNITS OF G\n";
  // Each value takes 15 characters, so 5'000'000 / 15 gives 333333 values.
  const std::size_t values = size / 15;
  s += "NPTS= " + std::to_string(values) + ", DT=   .0050 SEC,\n";
  char field[32];
  for (std::size_t i = 0; i < values; ++i) {
    // (i * 7919) % 100003 lies in 0..100002, so each value falls between -0.005 and about 0.005.
    std::snprintf(field, sizeof field, "%15.7E",
                  (static_cast<double>((i * 7919) % 100003) - 50000.0) * 1e-7);
    s += field;
    // Five values to a line, and the last line ends even when it is short.
    if (i % 5 == 4 || i + 1 == values) s += "\n";
  }
  return s;
}

std::string csmip_file(std::size_t size) {
  // Nine-character fields: 5'000'000 / 9 gives 555555 values.
  const std::size_t values = size / 9;
  std::string s;
  // Twenty-seven header lines, the seventh being a channel line and the rest filler.
  for (int i = 1; i <= 27; ++i) s += i == 7 ? "Chan  1:  90 Deg\n" : "header line\n";
  s += ' ';
  s += std::to_string(values);
  s += " Accelerogram points at 200 pts/sec in units of g.  Format: (8f9.6)\n";
  char field[32];
  for (std::size_t i = 0; i < values; ++i) {
    std::snprintf(field, sizeof field, "%9.6f",
                  (static_cast<double>((i * 7919) % 100003) - 50000.0) * 1e-6);
    s += field;
    // Eight values to a line, matching the (8f9.6) named in the count line.
    if (i % 8 == 7 || i + 1 == values) s += "\n";
  }
  s += "/&  ----------  End of Data for Station Channel   1  ----------\n";
  return s;
}

void BM_ImportPeer5MB(benchmark::State& state) {
  // Static, so the source is built once per process and not again for each repetition.
  static const std::string bytes = peer_file(5'000'000);
  run(state, "bench.AT2", bytes);
}
BENCHMARK(BM_ImportPeer5MB)->Unit(benchmark::kMillisecond);

void BM_ImportCsmip5MB(benchmark::State& state) {
  static const std::string bytes = csmip_file(5'000'000);
  run(state, "bench.V1", bytes);
}
BENCHMARK(BM_ImportCsmip5MB)->Unit(benchmark::kMillisecond);

// Every network file of the shared data, when it is there.
int register_shared_sources() {
  namespace fs = std::filesystem;
  const fs::path sources = fs::path(QUENDREL_SHARED_DIR) / "data" / "sources";
  std::error_code ec;
  // Registers nothing when the macro is empty or the folder is absent; the error_code keeps
  // is_directory from throwing.
  if (std::string(QUENDREL_SHARED_DIR).empty() || !fs::is_directory(sources, ec)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(sources)) {
    if (!e.is_regular_file() || e.path().filename() == "FORMATS.md") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string name = e.path().filename().string();
    const std::string bytes = text.str();
    // The lambda copies name and bytes, so each registered benchmark keeps its own source after
    // this loop moves on.
    benchmark::RegisterBenchmark(
        ("BM_ImportSource/" + fs::relative(e.path(), sources).string()).c_str(),
        [name, bytes](benchmark::State& state) { run(state, name, bytes); })
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
// Initialising this namespace-scope constant runs the registration before main, in time for the
// benchmark library to list these benchmarks.
const int registered = register_shared_sources();

}  // namespace
