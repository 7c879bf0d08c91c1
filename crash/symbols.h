// SPDX-License-Identifier: Apache-2.0
// Routine names and source lines for the code addresses of the running
// program, read from the program's own ELF file.
//
// The dynamic linker only knows the exported symbols. The file's full symbol
// table also names the routines local to one source file and the cold parts
// the compiler splits off a routine (where calls to a routine that never
// returns, such as file_failure, usually end up); the DWARF line table, which
// builds with -g keep, gives the source file and line.
//
// All of this is read from a read-only mapping of the file, and every read is
// bounds-checked: a damaged, stripped or unexpected file gives "not found",
// never a fault, since the caller is in the middle of a failure report.
// Not for use inside a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quendrel {

struct byte_span {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// The sections a line-table look-up reads: .debug_line, and the string
// sections that version-5 line headers point into (either may be empty).
struct line_sections {
  byte_span line;
  byte_span line_str;
  byte_span str;
};

struct source_line {
  std::string_view directory;  // empty when the table gives none
  std::string_view file;       // may be an absolute path of its own
  int line = 0;
};

// Finds the row of the line table that covers `address`, a link-time
// address (as the file states it, before the program was loaded). DWARF
// versions 2 to 5, 32- and 64-bit formats. False when no row covers it or the
// table cannot be read.
bool find_source_line(const line_sections& sections, uint64_t address, source_line& out);

// Maps the file of the module that holds this code, once; later calls give
// the first call's answer. False when the file has no symbol table or cannot
// be read: `cause` then says why, and `error_number` is the platform's error
// number for it, or 0.
bool open_own_symbols(const char*& cause, int& error_number);

// The routine (its name as stored, usually mangled) whose code holds the
// run-time address, or null. Looks only in the module of open_own_symbols.
const char* own_routine_at(uintptr_t address);

// Calls visit with the name (as stored) of each routine in that module's
// symbol table, until visit returns true; false when none did or the table
// cannot be read.
bool any_own_routine(bool (*visit)(const char* name, void* context), void* context);

// The source line of the run-time address, from that module's line table.
bool own_source_line_at(uintptr_t address, source_line& out);

}  // namespace quendrel
