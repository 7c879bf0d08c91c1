// SPDX-License-Identifier: Apache-2.0
// One field of a tab-separated summary line. Every record of a summary is one
// line and every field one column, whatever bytes a folder name or a failure
// report holds, so the four bytes that would split a line or a column are
// written as two-character escapes: backslash as \\, tab as \t, line feed as
// \n, carriage return as \r. All other bytes are copied as they are.
#pragma once

#include <string>
#include <string_view>

namespace quendrel {

// Appends `field` to `out` with the escapes above.
void append_tsv_field(std::string& out, std::string_view field);

// The bytes of a field append_tsv_field wrote: each escape back to its byte
// (a backslash before any other byte stands for that byte).
std::string tsv_field_bytes(std::string_view field);

// The same escapes, and every other control byte (below 0x20, and 0x7f) as
// \xHH, so that a name shown in a message on a terminal cannot move the
// cursor or change the terminal's state.
void append_terminal_safe(std::string& out, std::string_view text);

}  // namespace quendrel
