// SPDX-License-Identifier: Apache-2.0
// A program that fails on purpose, for the tests of the signal report and of
// the frame list. It starts up as the tool does, then does what its one
// argument names. The tool itself has no such switch: nothing makes it crash.
//
// Before faulting, the modes that fault in a routine of their own print that
// routine's address on the standard output, so a test can check where the
// frame list starts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "textio/report.h"
#include "textio/startup.h"

namespace {

int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int seven = 7;
volatile double zero_double = 0.0;
volatile int depth_limit = 1 << 30;  // far beyond any stack

template <typename F>
void announce(F* routine) {
  std::printf("%p\n", reinterpret_cast<void*>(routine));
  std::fflush(stdout);
}

// The faults are the point: a sanitizer build must let them happen.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void write_through_null() { *nowhere = 1; }

[[gnu::noinline, gnu::no_sanitize("undefined")]] void execute_illegal_instruction() {
  __builtin_trap();
}

// Both operands volatile: the compiler can neither fold the division nor
// replace it with a comparison.
[[gnu::noinline, gnu::no_sanitize("undefined")]] int divide_by_zero() { return seven / zero; }

// Each call keeps a frame alive, so the stack runs out.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth >= depth_limit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void open_missing_record() {
  quendrel::file_failure(quendrel::stmt_open_input, quendrel::unit_input,
                         "Cannot open file 'accelerogram.dat': No such file or directory");
}

// Fills the standard error pipe until a write would block, so that the
// signal report's first write blocks: a test then sends a second signal
// while the report is in progress.
void fill_standard_error() {
  int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
  char filler[4096];
  std::memset(filler, '.', sizeof filler);
  for (size_t chunk : {sizeof filler, size_t{1}}) {
    while (::write(STDERR_FILENO, filler, chunk) > 0) {
    }
  }
  ::fcntl(STDERR_FILENO, F_SETFL, flags);
}

}  // namespace

int main(int argc, char** argv) {
  quendrel::start_up();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "null-write") {
    announce(write_through_null);
    write_through_null();
  } else if (mode == "illegal-instruction") {
    announce(execute_illegal_instruction);
    execute_illegal_instruction();
  } else if (mode == "integer-divide") {
    announce(divide_by_zero);
    return divide_by_zero();
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "stack-overflow") {
    return recurse(0);
  } else if (mode == "blocked-report") {
    fill_standard_error();
    std::puts("blocked");
    std::fflush(stdout);
    write_through_null();
  } else if (mode == "float-divide") {
    // Floating-point exceptions stay masked: no trap, just the IEEE results.
    const double inf = 1.0 / zero_double;
    const double nan = zero_double / zero_double;
    const bool masked = fegetexcept() == 0;
    std::printf("%s %s %s\n", masked ? "masked" : "trapping", std::isinf(inf) ? "inf" : "finite",
                std::isnan(nan) ? "nan" : "number");
    return 0;
  } else if (mode == "file-failure") {
    open_missing_record();
  }
  std::fprintf(stderr, "crash_probe: unknown mode '%s'\n", argv[argc > 1 ? 1 : 0]);
  return 64;
}
