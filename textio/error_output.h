// SPDX-License-Identifier: Apache-2.0
// The two primitives every report is made of, with no state and no other
// part of the tool behind them: unbuffered writes to the standard error
// stream, and the platform's reason texts. The failure report, the frame
// list, the signal report and the record scanner's reason texts build on
// them.
#pragma once

#include <string_view>

namespace quendrel {

// Writes one report fragment to the standard error stream at once, unbuffered.
// A closed or broken stream makes it fail silently. Safe inside a signal
// handler.
void report_write(std::string_view fragment);

// Sends the reports to `fd` instead of the standard error stream (-1: back
// to it). A process that runs jobs one after another keeps each job's report
// apart this way.
void set_report_stream(int fd);

// The platform's standard text for an error number, as strerror gives it in
// the C locale; "Unknown error: <n>" for a number it has no text for.
// Returns a pointer to static storage (valid until the next call).
const char* platform_reason(int error_number);

}  // namespace quendrel
