// SPDX-License-Identifier: Apache-2.0
// The table's formatting cost: ns per field for the fast path and for the
// std::to_chars path it falls back to, for whole rows of band-like values,
// and a whole 100000-row table written through the writer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "textio/field.h"
#include "textio/writer.h"

namespace {

constexpr int value_count = 1 << 14;

// What a table holds: the time column and band values of an accelerogram,
// spread over about ten decades with both signs.
std::vector<double> table_values() {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> decade(-8, 2);
  std::vector<double> v(value_count);
  for (int i = 0; i < value_count; ++i) {
    v[i] = i % 33 == 0 ? i * 0.005 : unit(random) * std::pow(10.0, decade(random));
  }
  return v;
}

// Any bit pattern: nearly all far outside the fast path's decades.
std::vector<double> random_bit_patterns() {
  std::mt19937_64 random(11);
  std::vector<double> v;
  while (v.size() < value_count) {
    const double x = std::bit_cast<double>(random());
    if (std::isfinite(x)) v.push_back(x);
  }
  return v;
}

template <void (*format)(double, char*)>
void format_values(benchmark::State& state, const std::vector<double>& values) {
  char out[quendrel::field_width * 64];
  std::size_t i = 0;
  for (auto _ : state) {
    for (int j = 0; j < 64; ++j)
      format(values[(i + j) & (value_count - 1)], out + j * quendrel::field_width);
    i += 64;
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.counters["ns_per_field"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 64),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FieldFast_TableValues(benchmark::State& s) {
  format_values<quendrel::format_field>(s, table_values());
}
void BM_FieldGeneral_TableValues(benchmark::State& s) {
  format_values<quendrel::format_field_general>(s, table_values());
}
void BM_FieldFast_RandomBits(benchmark::State& s) {
  format_values<quendrel::format_field>(s, random_bit_patterns());
}
void BM_FieldGeneral_RandomBits(benchmark::State& s) {
  format_values<quendrel::format_field_general>(s, random_bit_patterns());
}
// Whole rows as the writer formats them: the time, then 32 bands of roughly
// normal values whose spread falls from band to band, into a buffer the
// size of the writer's, so the stores leave the first-level cache as they
// do in a run.
template <bool whole_row>
void field_rows(benchmark::State& state) {
  constexpr int rows = 4096;
  constexpr int buffer_rows = 512;
  std::mt19937_64 random(29);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(rows) * quendrel::row_fields);
  for (int r = 0; r < rows; ++r) {
    v[r * quendrel::row_fields] = r * 0.01;
    for (int b = 1; b < quendrel::row_fields; ++b) {
      v[r * quendrel::row_fields + b] = normal(random) * 0.05 * std::pow(0.8, b);
    }
  }
  std::vector<char> buffer(static_cast<std::size_t>(buffer_rows) * quendrel::row_bytes);
  int r = 0;
  for (auto _ : state) {
    char* out = buffer.data() + (r % buffer_rows) * quendrel::row_bytes;
    const double* row = v.data() + (r % rows) * quendrel::row_fields;
    if constexpr (whole_row) {
      quendrel::format_fields(row, quendrel::row_fields, out);
    } else {
      for (int f = 0; f < quendrel::row_fields; ++f)
        quendrel::format_field(row[f], out + f * quendrel::field_width);
    }
    ++r;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(buffer.data());
  state.counters["ns_per_field"] =
      benchmark::Counter(static_cast<double>(state.iterations() * quendrel::row_fields),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Field by field, and as the writer does it: the row at once.
void BM_FieldRows_BandValues(benchmark::State& s) { field_rows<false>(s); }
void BM_FieldRows_WholeRows(benchmark::State& s) { field_rows<true>(s); }

BENCHMARK(BM_FieldFast_TableValues);
BENCHMARK(BM_FieldGeneral_TableValues);
BENCHMARK(BM_FieldFast_RandomBits);
BENCHMARK(BM_FieldGeneral_RandomBits);
BENCHMARK(BM_FieldRows_BandValues);
BENCHMARK(BM_FieldRows_WholeRows);

// The write_table step for the longest table: 100000 rows, 46.4 MB, into a
// fresh file in a scratch folder (the page cache, not the disk, in practice).
void BM_WriteTable100k(benchmark::State& state) {
  const std::vector<double> values = table_values();
  const auto home = std::filesystem::current_path();
  char templ[] = "/tmp/quendrel-bench-XXXXXX";
  if (::mkdtemp(templ) == nullptr) std::abort();
  std::filesystem::current_path(templ);
  double row[quendrel::row_fields];
  for (auto _ : state) {
    std::filesystem::remove("accelerogram.decom");
    quendrel::decom_open();
    for (int i = 0; i < 100000; ++i) {
      row[0] = i * 0.005;
      for (int f = 1; f < quendrel::row_fields; ++f)
        row[f] = values[(i * 31 + f) & (value_count - 1)];
      quendrel::decom_write(row);
    }
    quendrel::decom_close();
  }
  std::filesystem::current_path(home);
  std::filesystem::remove_all(templ);
}
BENCHMARK(BM_WriteTable100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
