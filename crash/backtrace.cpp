// SPDX-License-Identifier: Apache-2.0
#include "crash/backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crash/symbols.h"
#include "textio/error_output.h"

namespace quendrel {

namespace {

// Deeper than any call chain of the tool; a runaway recursion shows its
// innermost calls.
constexpr int max_frames = 256;

constexpr std::string_view machinery[] = {
    "quendrel::file_failure", "quendrel::memory_failure", "quendrel::write_frame_list",
    "quendrel::open_input",   "quendrel::read_value",     "quendrel::close_input",
    "quendrel::decom_open",   "quendrel::decom_write",    "quendrel::decom_close",
};

// Numbers are formatted by hand, into the caller's buffer, so that the
// address-only form can run inside a signal handler. Each returns the end.
char* put_decimal(char* p, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* put_hex(char* p, uintptr_t value) {
  char digits[2 * sizeof value];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// "#<n>  0x<addr>", the start of every frame line of both forms.
void write_frame_head(int number, const void* address) {
  char line[48];
  char* p = line;
  *p++ = '#';
  p = put_decimal(p, static_cast<unsigned long>(number));
  *p++ = ' ';
  *p++ = ' ';
  *p++ = '0';
  *p++ = 'x';
  p = put_hex(p, reinterpret_cast<uintptr_t>(address));
  report_write(std::string_view(line, static_cast<size_t>(p - line)));
}

void write_address_line(int number, const void* address) {
  write_frame_head(number, address);
  report_write("\n");
}

void write_unwalkable() {
  report_write("\nCould not print backtrace: the call chain could not be walked\n");
}

// The address inside the call instruction whose return address `frame` is.
uintptr_t call_site(const void* frame) { return reinterpret_cast<uintptr_t>(frame) - 1; }

// The demangled name of a frame's routine, "???" when none is found.
struct routine_name {
  const char* text = "???";
  char* owned = nullptr;  // the demangler's buffer
  routine_name() = default;
  routine_name(const routine_name&) = delete;
  routine_name& operator=(const routine_name&) = delete;
  ~routine_name() { std::free(owned); }
};

void name_frame(const void* frame, routine_name& out) {
  // The program's own symbol table first: the dynamic linker knows only the
  // exported routines, not those local to a source file nor cold parts.
  const char* stored = own_routine_at(call_site(frame));
  if (stored == nullptr) {
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(call_site(frame)), &info) != 0) stored = info.dli_sname;
  }
  if (stored == nullptr) return;
  int status = 0;
  char* plain = abi::__cxa_demangle(stored, nullptr, nullptr, &status);
  if (status == 0 && plain != nullptr) {
    out.owned = plain;
    out.text = plain;
  } else {
    // Not a mangled name (main, C routines), or no memory for the result.
    std::free(plain);
    out.text = stored;
  }
}

bool is_machinery(std::string_view name) {
  const std::string_view routine = routine_of(name);
  for (std::string_view entry : machinery) {
    if (routine == entry) return true;
  }
  return false;
}

void write_source_line(const void* frame) {
  source_line where;
  if (!own_source_line_at(call_site(frame), where) || where.line <= 0) return;
  report_write("\tat ");
  if (!where.directory.empty()) {
    report_write(where.directory);
    report_write("/");
  }
  report_write(where.file);
  char number[24];
  number[0] = ':';
  char* end = put_decimal(number + 1, static_cast<unsigned long>(where.line));
  *end++ = '\n';
  report_write(std::string_view(number, static_cast<size_t>(end - number)));
}

}  // namespace

std::span<const std::string_view> machinery_routines() { return machinery; }

std::string_view routine_of(std::string_view name) { return name.substr(0, name.find('(')); }

void write_frame_list() {
  void* frames[max_frames];
  const int count = ::backtrace(frames, max_frames);
  // frames[0] is this routine.
  if (count <= 1) return write_unwalkable();

  const char* cause = nullptr;
  int error_number = 0;
  bool names_found = open_own_symbols(cause, error_number);
  if (!names_found) {
    // A stripped program can still have exported its routines.
    Dl_info info;
    names_found = ::dladdr(frames[0], &info) != 0 && info.dli_sname != nullptr;
  }
  if (!names_found) {
    report_write("\nCould not print backtrace: ");
    report_write(cause != nullptr ? cause : "no routine names");
    if (error_number != 0) {
      report_write(": ");
      report_write(platform_reason(error_number));
    }
    report_write("\n");
    for (int i = 1; i < count; ++i) write_address_line(i - 1, frames[i]);
    return;
  }

  routine_name names[max_frames];
  int first = 1;
  for (int i = 1; i < count; ++i) {
    name_frame(frames[i], names[i]);
    if (is_machinery(names[i].text)) first = i + 1;
  }
  for (int i = first; i < count; ++i) {
    write_frame_head(i - first, frames[i]);
    report_write(" in ");
    report_write(names[i].text);
    report_write("\n");
    write_source_line(frames[i]);
    if (std::string_view(names[i].text) == "main") break;
  }
}

void write_address_list(const void* interrupted) {
  void* frames[max_frames];
  const int count = ::backtrace(frames, max_frames);
  int first = 1;
  for (int i = 1; interrupted != nullptr && i < count; ++i) {
    if (frames[i] == interrupted) {
      first = i;
      break;
    }
  }
  if (count <= first) return write_unwalkable();
  for (int i = first; i < count; ++i) write_address_line(i - first, frames[i]);
}

void prepare_frame_lists() {
  void* frames[4];
  ::backtrace(frames, 4);
}

}  // namespace quendrel
