// SPDX-License-Identifier: Apache-2.0
#include "crash/crash.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

#include "crash/backtrace.h"
#include "textio/error_output.h"

namespace quendrel {

namespace {

struct reported_signal {
  int number;
  std::string_view name;
  std::string_view description;
};

// In the order they are installed.
constexpr reported_signal reported[] = {
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGABRT, "SIGABRT", "Process abort signal"},
    {SIGFPE, "SIGFPE", "Floating-point exception - erroneous arithmetic operation"},
    {SIGSEGV, "SIGSEGV", "Segmentation fault - invalid memory reference"},
};

// Set when a signal report begins, never cleared. An exchange on a lock-free
// atomic is safe in a handler and leaves no gap between test and set.
std::atomic<int> signal_in_progress{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A stack overflow leaves no room on the normal stack for the handler. The
// report needs little: the call-chain walk and a few small buffers.
alignas(16) unsigned char alternate_stack[64 * 1024];

// The instruction the signal stopped, where the frame list starts; null on a
// platform whose context layout this code does not know.
const void* interrupted_instruction(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

// Installed with SA_NODEFER: a second signal of the same kind, a fault inside
// this handler included, enters the handler again at once, finds the flag set
// and ends the process. Nothing here allocates, locks or buffers: direct
// writes to the standard error stream and the call-chain walk only.
void signal_report(int number, siginfo_t*, void* context) {
  if (signal_in_progress.exchange(1) != 0) end_by_signal(number);
  for (const reported_signal& s : reported) {
    if (s.number != number) continue;
    report_write("\nProgram received signal ");
    report_write(s.name);
    report_write(": ");
    report_write(s.description);
    report_write(".\n");
  }
  report_write("\nBacktrace for this error:\n");
  write_address_list(interrupted_instruction(context));
  end_by_signal(number);
}

}  // namespace

signal_text reported_signal_text(int number) {
  for (const reported_signal& s : reported) {
    if (s.number == number) return {s.name, s.description};
  }
  return {};
}

void end_by_signal(int number) {
  struct sigaction platform_default {};
  platform_default.sa_handler = SIG_DFL;
  sigemptyset(&platform_default.sa_mask);
  ::sigaction(number, &platform_default, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // The default action of every signal this is used for ends the process;
  // should it somehow not have, the process must still not go on.
  ::_exit(128 + number);
}

void use_alternate_signal_stack() {
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
}

void install_signal_report() {
  prepare_frame_lists();
  // Without it the handler runs on the normal stack: every report but that of
  // a stack overflow still works.
  use_alternate_signal_stack();

  struct sigaction report {};
  report.sa_sigaction = signal_report;
  sigemptyset(&report.sa_mask);
  report.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (const reported_signal& s : reported) ::sigaction(s.number, &report, nullptr);
}

}  // namespace quendrel
