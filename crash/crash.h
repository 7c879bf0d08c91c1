// SPDX-License-Identifier: Apache-2.0
// The signal report: what the tool writes when the process receives SIGILL,
// SIGABRT, SIGFPE or SIGSEGV, in place of a silent crash.
//
//   <empty line>
//   Program received signal SIGSEGV: Segmentation fault - invalid memory reference.
//   <empty line>
//   Backtrace for this error:
//   #0  0x<addr>     (address-only frame list, from the interrupted instruction)
//   ...
//
// Then the signal's default action is restored and the signal raised again,
// so the process ends as the platform ends a process on that signal. A second
// signal while a report is being written ends the process at once by that
// signal, without a second report.
#pragma once

#include <string_view>

namespace quendrel {

// Installs the report for the four signals, in the order SIGILL, SIGABRT,
// SIGFPE, SIGSEGV, to run on an alternate stack of its own (so that a stack
// overflow is reported too). Called once during start-up, before the first
// file operation.
void install_signal_report();

// Restores the default action of signal `number` and raises it unblocked, so
// that the process ends as the platform ends a process on that signal (should
// it not, with exit status 128 + number). Safe inside a signal handler.
[[noreturn]] void end_by_signal(int number);

// Gives the process's signal handlers an alternate stack of their own, on
// which a handler installed with SA_ONSTACK runs (so that it runs even after
// a stack overflow). Without one they run on the normal stack.
void use_alternate_signal_stack();

// The name and description of `number` in the report's first line ("Program
// received signal <name>: <description>."); both empty for a signal the
// report does not cover. Safe inside a signal handler.
struct signal_text {
  std::string_view name;
  std::string_view description;
};
signal_text reported_signal_text(int number);

}  // namespace quendrel
