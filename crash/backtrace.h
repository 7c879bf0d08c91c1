// SPDX-License-Identifier: Apache-2.0
// The list of active calls that ends every report.
//
// Frames are numbered from 0, innermost first. Each address is the one the
// call-chain walk gives, printed as it is: the return address of the call
// for every frame but the one a signal interrupted, for which it is the
// address of the instruction that was interrupted. Routine names and source
// lines are looked up at the return address minus one, inside the call
// instruction, so that a call to a routine that never returns still belongs
// to its caller and its line.
#pragma once

#include <span>
#include <string_view>

namespace quendrel {

// The entry points of the report and file-handling machinery, as routine
// names without their parameter lists. Whatever runs inside them is the
// tool's plumbing, not the user's concern: the full form of the frame list
// starts at the caller of the outermost one. A name here that matches no
// routine (after a rename) would silently change every report; the tests
// look each one up in the symbol table.
std::span<const std::string_view> machinery_routines();

// A demangled routine name without its parameter list:
// "quendrel::read_value(double&, int, bool)" gives "quendrel::read_value".
std::string_view routine_of(std::string_view name);

// Full form, for failure, memory-failure and abort reports:
//   #<n>  0x<addr> in <routine>      ("???" when no name is found)
//   <TAB>at <file>:<line>            (when the line table has the address)
// The calls inside the report and file-handling machinery are left out: the
// list starts at the caller of the outermost of file_failure,
// memory_failure and the file operations (open_input, read_value,
// close_input, decom_open, decom_write, decom_close), and ends after the
// line for main. When no routine names can be had at all (a stripped
// program that exports nothing), it is an empty line, "Could not print
// backtrace: <cause>[: <reason>]" and "#<n>  0x<addr>" for every call from
// the report's own caller outward.
// Not for use inside a signal handler (it maps the program file, demangles).
void write_frame_list();

// Address-only form, for the signal report: "#<n>  0x<addr>" per call,
// starting at the frame whose address is `interrupted` (the instruction the
// signal stopped), or at the caller (the handler itself) when that frame is
// not found or `interrupted` is null. Safe inside a signal handler once
// prepare_frame_lists has run: it walks the call chain and writes, nothing
// else.
void write_address_list(const void* interrupted);

// Loads what the call-chain walk needs (the platform's unwinder, loaded and
// initialised on first use), so that a signal handler never does that.
// Called once during start-up.
void prepare_frame_lists();

}  // namespace quendrel
