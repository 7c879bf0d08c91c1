// SPDX-License-Identifier: Apache-2.0
#include "textio/error_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace quendrel {

namespace {

// Reports go to standard error until set_report_stream changes this, and a negative fd sets it
// back.
int report_fd = STDERR_FILENO;

}  // namespace

void set_report_stream(int fd) { report_fd = fd >= 0 ? fd : STDERR_FILENO; }

// Writes until the whole fragment is out. It retries after EINTR, skips past what a short write
// took, and stops silently on an error or a zero-byte write.
void report_write(std::string_view fragment) {
  while (!fragment.empty()) {
    const ssize_t n = ::write(report_fd, fragment.data(), fragment.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    fragment.remove_prefix(static_cast<std::size_t>(n));
  }
}

// An unknown number is formatted into the static buffer, so the next such call overwrites it.
const char* platform_reason(int error_number) {
  static char text[64];
  const char* known = strerrordesc_np(error_number);
  if (known != nullptr) return known;
  std::snprintf(text, sizeof text, "Unknown error: %d", error_number);
  return text;
}

}  // namespace quendrel
