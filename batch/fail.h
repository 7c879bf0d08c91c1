// SPDX-License-Identifier: Apache-2.0
// The front end's messages, and its way out when the batch cannot start.
#pragma once

#include <string>
#include <string_view>

namespace quendrel::batch {

// The program's name in its messages.
inline constexpr const char program[] = "quendrel-batch";

// "quendrel-batch: TEXT" on standard error, the whole line terminal-safe
// (textio/cli.h).
void message(const std::string& text);

// 'name', as messages quote a name (escaped with the whole line, not here).
std::string quoted(std::string_view name);

// A bad command line: the message, "Try 'quendrel-batch --help' for more
// information.", the scratch folder removed, status 2.
[[noreturn]] void bad_command_line(const std::string& text);

// The batch could not start: the message, the scratch folder removed (see
// set_work_dir), status 2.
[[noreturn]] void bad_start(const std::string& text);

// The scratch folder that every way out removes ("" once removed).
void set_work_dir(const std::string& dir);
void remove_work_dir();

}  // namespace quendrel::batch
