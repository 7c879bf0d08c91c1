// SPDX-License-Identifier: Apache-2.0
// The frame list of every report and the signal report: line shapes, where
// the list starts and ends, and how the process ends.
#include "crash/backtrace.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crash/symbols.h"
#include "tests/support.h"
#include "textio/report.h"

namespace quendrel {
namespace {

using testing::report_lines;

using testing::finish;
using testing::process_result;
using testing::run_in_child;
using testing::spawn;

process_result run_probe(const std::string& mode) {
  return run_in_child([&] {
    ::execl(QUENDREL_CRASH_PROBE, "crash_probe", mode.c_str(), static_cast<char*>(nullptr));
  });
}

// Waits until the process sleeps in a system call (open or read of a FIFO,
// a write to a full pipe) while running `program`; false when it ended or
// did not get there in time.
bool wait_until_blocked(pid_t pid, const std::string& program) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int sleeping_polls = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    std::string stat = testing::read_file(proc + "/stat");
    size_t close_paren = stat.rfind(')');
    if (stat.empty() || close_paren == std::string::npos || close_paren + 2 >= stat.size()) {
      return false;
    }
    char state = stat[close_paren + 2];
    if (state == 'Z') return false;
    bool sleeping = !ec && std::filesystem::equivalent(exe, program, ec) && state == 'S';
    // Two polls in a row, so a passing sleep is not taken for the block.
    sleeping_polls = sleeping ? sleeping_polls + 1 : 0;
    if (sleeping_polls >= 2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// ---------------------------------------------------------------------------
// Frame list, full form.

// Shapes of the list's lines: "#<n>  0x<hex>" with <n> in decimal and <hex>
// in lower case without leading zeros, then for the full form " in <name>";
// and "<TAB>at <file>:<line>".
struct frame_head {
  size_t number = 0;
  uintptr_t address = 0;
  std::string rest;  // what follows the address
};

bool all_of(std::string_view s, std::string_view allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

bool parse_frame_head(std::string_view line, frame_head& out) {
  if (!line.starts_with('#')) return false;
  size_t blanks = line.find("  0x");
  if (blanks == std::string_view::npos) return false;
  std::string_view number = line.substr(1, blanks - 1);
  std::string_view rest = line.substr(blanks + 4);
  std::string_view hex = rest.substr(0, rest.find(' '));
  if (!all_of(number, "0123456789") || (number.size() > 1 && number[0] == '0')) return false;
  if (!all_of(hex, "0123456789abcdef") || (hex.size() > 1 && hex[0] == '0')) return false;
  out.number = std::stoul(std::string(number));
  out.address = std::stoull(std::string(hex), nullptr, 16);
  out.rest = std::string(rest.substr(hex.size()));
  return true;
}

bool parse_source_line(std::string_view line, std::string& at) {
  if (!line.starts_with("\tat ")) return false;
  std::string_view where = line.substr(4);
  size_t colon = where.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view number = where.substr(colon + 1);
  if (!all_of(number, "0123456789") || number[0] == '0') return false;
  at = std::string(where);
  return true;
}

struct listed_frame {
  std::string routine;
  std::string at;  // "file:line", empty when the list gave none
};

// Checks every line of a full-form list and returns its frames.
std::vector<listed_frame> full_form_frames(const std::vector<std::string>& lines) {
  std::vector<listed_frame> frames;
  for (const std::string& line : lines) {
    frame_head head;
    std::string at;
    if (parse_frame_head(line, head) && head.rest.starts_with(" in ") && head.rest.size() > 4) {
      EXPECT_EQ(head.number, frames.size()) << line;
      frames.push_back({head.rest.substr(4), ""});
    } else if (parse_source_line(line, at) && !frames.empty() && frames.back().at.empty()) {
      frames.back().at = at;
    } else {
      ADD_FAILURE() << "not a line of the full form: '" << line << "'";
    }
  }
  return frames;
}

// The lines after `header`, up to the next empty line (where the abort
// lines begin) or the end.
std::vector<std::string> list_after(const std::vector<std::string>& lines,
                                    const std::string& header) {
  auto at = std::find(lines.begin(), lines.end(), header);
  if (at == lines.end()) return {};
  auto end = std::find(at + 1, lines.end(), "");
  return {at + 1, end};
}

// The routines the reports below are made from. Each call to the report
// stands alone on the line named before it, which the list must show.
constexpr int missing_record_line = __LINE__ + 2;
[[gnu::noinline]] void report_missing_record() {
  file_failure(stmt_open_input, unit_input, "Cannot open file 'accelerogram.dat': x");
}

constexpr int no_memory_line = __LINE__ + 3;
[[gnu::noinline]] void report_no_memory() {
  errno = ENOMEM;
  memory_failure("Memory allocation failed");
}

[[gnu::noinline]] void failing_closer() { file_failure(stmt_close_output, unit_output, "x"); }

constexpr int full_disk_line = __LINE__ + 3;
[[gnu::noinline]] void report_full_disk_then_fail_to_close() {
  unit_opened(unit_output, "accelerogram.decom", failing_closer);
  file_failure(stmt_write_row, unit_output, "No space left on device");
}

TEST(FrameList, StartsAtTheCallerOfTheReportAndEndsAtMain) {
  struct row {
    const char* what;
    void (*body)();
    const char* caller;
    int line;
    std::vector<const char*> headers;  // each followed by a frame list
  };
  const row rows[] = {
      {"failure report",
       report_missing_record,
       "report_missing_record()",
       missing_record_line,
       {"Error termination. Backtrace:"}},
      {"memory failure",
       report_no_memory,
       "report_no_memory()",
       no_memory_line,
       {"Error termination. Backtrace:"}},
      // The closer's failure runs inside the first report: the abort list
      // too starts outside all of it.
      {"abort path",
       report_full_disk_then_fail_to_close,
       "report_full_disk_then_fail_to_close()",
       full_disk_line,
       {"Error termination. Backtrace:", "Program aborted. Backtrace:"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto got = run_in_child(r.body);
    auto lines = report_lines(got.err);
    for (const char* header : r.headers) {
      SCOPED_TRACE(header);
      auto frames = full_form_frames(list_after(lines, header));
      ASSERT_GE(frames.size(), 2u) << got.err;
      const std::string first = frames.front().routine;
      EXPECT_NE(first.find(r.caller), std::string::npos) << got.err;
      EXPECT_EQ(frames.back().routine, "main") << got.err;
      for (const auto& f : frames) {
        for (const char* machinery : {"file_failure", "memory_failure", "write_frame_list"}) {
          EXPECT_EQ(f.routine.find(machinery), std::string::npos) << got.err;
        }
      }
      if (QUENDREL_DEBUG_LINES) {
        EXPECT_TRUE(
            frames.front().at.ends_with("tests/backtrace_test.cpp:" + std::to_string(r.line)))
            << got.err;
      }
    }
  }
}

// The list is trimmed by routine names held as strings: each must name a
// routine of this program's symbol table (it links the same machinery as the
// tool), or a rename would silently change where every report's list starts.
TEST(FrameList, EveryMachineryNameIsARoutine) {
  ASSERT_FALSE(machinery_routines().empty());
  for (std::string_view wanted : machinery_routines()) {
    SCOPED_TRACE(std::string(wanted));
    auto same_routine = [](const char* stored, void* context) {
      int status = 0;
      char* plain = abi::__cxa_demangle(stored, nullptr, nullptr, &status);
      const bool same = status == 0 && plain != nullptr &&
                        routine_of(plain) == *static_cast<std::string_view*>(context);
      std::free(plain);
      return same;
    };
    EXPECT_TRUE(any_own_routine(same_routine, &wanted));
  }
}

TEST(FrameList, FailureReportsOfTheToolStartInTheDriver) {
  struct row {
    const char* what;
    std::optional<std::string> input;
  };
  const row rows[] = {
      {"missing input", std::nullopt},
      {"no time step", ""},
      {"malformed sample", "0.01\n1.0\nabc\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    testing::tool_setup setup;
    setup.input = r.input;
    auto got = testing::run_tool(setup);
    EXPECT_EQ(got.exit_status, exit_failure_report);
    auto frames =
        full_form_frames(list_after(report_lines(got.err), "Error termination. Backtrace:"));
    ASSERT_GE(frames.size(), 2u) << got.err;
    // The tool's own routine that called the failing file operation.
    const std::string& first = frames.front().routine;
    EXPECT_TRUE(first.starts_with("quendrel::")) << got.err;
    for (const char* operation : {"file_failure", "open_input", "read_value", "close_input"}) {
      EXPECT_EQ(first.find(operation), std::string::npos) << got.err;
    }
    EXPECT_EQ(frames.back().routine, "main") << got.err;
    if (QUENDREL_DEBUG_LINES) {
      const std::string& at = frames.front().at;
      EXPECT_NE(at.find("driver/run.cpp:"), std::string::npos) << got.err;
    }
  }
}

TEST(FrameList, WithoutRoutineNamesGivesTheCauseAndTheAddresses) {
  // The probe is stripped and exports nothing.
  auto got = run_probe("file-failure");
  EXPECT_EQ(got.exit_status, exit_failure_report);
  auto lines = report_lines(got.err);
  auto at = std::find(lines.begin(), lines.end(), "Error termination. Backtrace:");
  ASSERT_NE(at, lines.end()) << got.err;
  std::vector<std::string> list(at + 1, lines.end());
  ASSERT_GE(list.size(), 5u) << got.err;  // probe routine, main, start-up of the process
  EXPECT_EQ(list[0], "");
  EXPECT_EQ(list[1], "Could not print backtrace: the program file has no symbol table");
  for (size_t i = 2; i < list.size(); ++i) {
    frame_head head;
    ASSERT_TRUE(parse_frame_head(list[i], head) && head.rest.empty()) << list[i];
    EXPECT_EQ(head.number, i - 2);
  }
}

// ---------------------------------------------------------------------------
// Signal report.

// Checks the lines of one signal report and returns its frame addresses.
std::vector<uintptr_t> signal_report_frames(const std::string& err, const std::string& headline) {
  auto lines = report_lines(err);
  EXPECT_GE(lines.size(), 5u) << err;
  if (lines.size() < 5) return {};
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], headline);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Backtrace for this error:");
  std::vector<uintptr_t> frames;
  for (size_t i = 4; i < lines.size(); ++i) {
    frame_head head;
    EXPECT_TRUE(parse_frame_head(lines[i], head) && head.rest.empty()) << lines[i];
    EXPECT_EQ(head.number, i - 4);
    frames.push_back(head.address);
  }
  return frames;
}

TEST(SignalReport, FaultsAreReportedAndEndTheProcessByTheirSignal) {
  struct row {
    const char* mode;
    int signal;
    const char* headline;
  };
  const row rows[] = {
      {"null-write", SIGSEGV,
       "Program received signal SIGSEGV: Segmentation fault - invalid memory reference."},
      {"stack-overflow", SIGSEGV,
       "Program received signal SIGSEGV: Segmentation fault - invalid memory reference."},
      {"abort", SIGABRT, "Program received signal SIGABRT: Process abort signal."},
      {"illegal-instruction", SIGILL, "Program received signal SIGILL: Illegal instruction."},
      {"integer-divide", SIGFPE,
       "Program received signal SIGFPE: Floating-point exception - erroneous arithmetic "
       "operation."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.mode);
    auto got = run_probe(r.mode);
    EXPECT_EQ(got.term_signal, r.signal);
    auto frames = signal_report_frames(got.err, r.headline);
    // The list starts at the faulting instruction, inside the routine whose
    // address the probe announced, not in the handler.
    if (!got.out.empty() && !frames.empty()) {
      uintptr_t routine = std::stoull(got.out, nullptr, 16);
      EXPECT_GE(frames[0], routine);
      EXPECT_LT(frames[0], routine + 64) << std::hex << frames[0] << " " << routine;
    }
  }
}

TEST(SignalReport, ASecondSignalDuringTheReportEndsTheProcessAtOnce) {
  const char* segv_headline_block =
      "\nProgram received signal SIGSEGV: Segmentation fault - invalid memory reference.\n";
  for (int second : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(second);
    // The probe fills its standard error pipe and then faults, so the
    // report's first write blocks; the second signal comes in then.
    testing::child c = spawn([] {
      ::execl(QUENDREL_CRASH_PROBE, "crash_probe", "blocked-report", static_cast<char*>(nullptr));
    });
    char word[16] = {};
    const bool blocked = ::read(c.out, word, sizeof word - 1) > 0 &&
                         std::string_view(word) == "blocked\n" &&
                         wait_until_blocked(c.pid, QUENDREL_CRASH_PROBE);
    ::kill(c.pid, blocked ? second : SIGKILL);
    auto got = finish(c);
    ASSERT_TRUE(blocked) << word;
    EXPECT_EQ(got.term_signal, second);
    // The filler, then at most the write that was blocked when the second
    // signal came (the kernel may still complete it once the test drains the
    // pipe): the first report went no further and no second one was begun.
    const size_t filler = got.err.find_first_not_of('.');
    ASSERT_GE(filler, 65536u) << got.err.size();
    if (filler == std::string::npos) continue;
    const std::string rest = got.err.substr(filler);
    EXPECT_TRUE(std::string_view(segv_headline_block).starts_with(rest)) << rest;
  }
}

TEST(SignalReport, SentToTheToolFromOutside) {
  // The input is a FIFO nobody writes to, so the tool waits in its first
  // file operation for as long as the test needs.
  const testing::scratch_folder folder;
  const std::string dir = folder.path();
  ASSERT_EQ(::mkfifo((dir + "/accelerogram.dat").c_str(), 0600), 0);
  testing::child c = spawn([&] {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execl(testing::tool_path(), "quendrel", static_cast<char*>(nullptr));
  });
  const bool blocked = wait_until_blocked(c.pid, testing::tool_path());
  if (blocked) ::kill(c.pid, SIGSEGV);
  auto got = finish(c);
  ASSERT_TRUE(blocked) << "the tool did not wait for its input (status " << got.exit_status
                       << ", signal " << got.term_signal << ")";
  EXPECT_EQ(got.term_signal, SIGSEGV);
  EXPECT_EQ(got.out, "");
  signal_report_frames(
      got.err, "Program received signal SIGSEGV: Segmentation fault - invalid memory reference.");
}

TEST(SignalReport, FloatingPointDivisionByZeroGivesInfinityAndNoReport) {
  auto got = run_probe("float-divide");
  EXPECT_EQ(got.exit_status, 0);
  EXPECT_EQ(got.term_signal, 0);
  EXPECT_EQ(got.out, "masked inf nan\n");
  EXPECT_EQ(got.err, "");
}

}  // namespace
}  // namespace quendrel
