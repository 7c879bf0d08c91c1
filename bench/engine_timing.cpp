// SPDX-License-Identifier: Apache-2.0
// The decomposition from memory through the C++ interface (driver/engine.h),
// warm, for bench/python_engine.py to pair with the Python module:
//
//   engine_timing SAMPLES_FILE DT CALLS
//
// SAMPLES_FILE holds the record as raw little-endian doubles. Prints the
// median processor time of one call, in ms, over CALLS calls after one
// that warms the workspace up (its memory first touched). The bands go into
// the workspace's own storage, as a caller that reads them there has it.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/engine.h"

namespace {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: engine_timing SAMPLES_FILE DT CALLS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> samples(bytes.size() / sizeof(double));
  std::copy(bytes.begin(),
            bytes.begin() + static_cast<std::ptrdiff_t>(samples.size() * sizeof(double)),
            reinterpret_cast<char*>(samples.data()));
  const double dt = std::strtod(argv[2], nullptr);
  const int calls = std::atoi(argv[3]);
  quendrel::workspace w(static_cast<int>(samples.size()));
  w.decompose(samples, dt);
  std::vector<double> ms;
  double check = 0.0;
  for (int i = 0; i < calls; ++i) {
    const double start = thread_cpu_ms();
    const quendrel::decomposition& d = w.decompose(samples, dt);
    ms.push_back(thread_cpu_ms() - start);
    check += d.bands[0];
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f\n", ms[ms.size() / 2]);
  return check == 12345.678 ? 1 : 0;
}
