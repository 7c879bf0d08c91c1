// SPDX-License-Identifier: Apache-2.0
// The front end's messages, and its way out when the batch cannot start.
#pragma once

#include <string>
#include <string_view>

namespace quendrel::batch {

// "quendrel-batch: TEXT" on standard error.
void message(const std::string& text);

// A name in a message: quoted, control characters as \xHH.
std::string quoted(std::string_view name);

// The batch could not start: the message, the scratch folder removed (see
// set_work_dir), status 2.
[[noreturn]] void bad_start(const std::string& text);

// The scratch folder that every way out removes ("" once removed).
void set_work_dir(const std::string& dir);
void remove_work_dir();

}  // namespace quendrel::batch
