// SPDX-License-Identifier: Apache-2.0
// The command-line dialect every companion speaks (quendrel-import,
// quendrel-bands, quendrel-batch); quendrel itself takes no arguments.
//
//   --help      the usage text on standard output, status 0. It begins
//               "Usage: PROGRAM ...", lists the options ("  -h, --help" and
//               "      --version" last) and ends with the program's exit
//               statuses, in the terms below.
//   --version   one line on standard output, as GNU programs write it:
//               "PROGRAM (quendrel) VERSION", status 0.
//   messages    on standard error, one line each: "PROGRAM: text", and
//               "PROGRAM: FILE:LINE: text" for a place in a file (as
//               compilers write it; "PROGRAM: FILE: text" without a line).
//               A message is made of the program's own words and of names and
//               texts from outside (file and folder names, options, header
//               texts). The whole line is shown terminal-safe: backslash,
//               tab, LF and CR as \\ \t \n \r and every other control byte as
//               \xHH (textio/tsv.h), so nothing from outside can drive the
//               terminal, and printable text is shown as it is. Names are put
//               in 'single quotes' where the sentence needs them told apart.
//               A name is never escaped before it goes into a message.
//   a bad command line: the message, then "Try 'PROGRAM --help' for more
//               information.", status 2; nothing is done.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quendrel::cli {

// Exit statuses. Each program's --help and man page say what "some of it"
// is for it (a channel, a folder, a record).
inline constexpr int exit_done = 0;    // everything asked for was done
inline constexpr int exit_failed = 1;  // some of it failed; the rest was still done
inline constexpr int exit_usage = 2;   // a bad command line, or it could not start: nothing done

// Writes "PROGRAM (quendrel) VERSION\n" to standard output; the status to
// exit with (exit_failed when the write is refused).
int print_version(std::string_view program);

// Writes the usage text to standard output; the status to exit with.
int print_help(std::string_view text);

// "PROGRAM: text" on standard error, in one write, terminal-safe.
void message(std::string_view program, std::string_view text);

// "PROGRAM: FILE:LINE: text" (line 0: "PROGRAM: FILE: text").
void message_at(std::string_view program, std::string_view file, std::size_t line,
                std::string_view text);

// The message, then "Try 'PROGRAM --help' for more information.";
// ends the process with exit_usage.
[[noreturn]] void usage_error(std::string_view program, std::string_view text);

// 'name', as messages quote a name.
std::string quoted(std::string_view name);

// The line message() writes, without writing it (for tests, and for a
// caller that gathers lines).
std::string message_line(std::string_view program, std::string_view text);

}  // namespace quendrel::cli
