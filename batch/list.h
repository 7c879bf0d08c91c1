// SPDX-License-Identifier: Apache-2.0
// The list of record folders: from the arguments or standard input.
#pragma once

#include <string>
#include <vector>

namespace quendrel::batch {

// The folders of standard input, one per line or NUL-terminated (`null`);
// stops early, with what it has, when `stop_asked` says so after a read
// was interrupted by a signal.
std::vector<std::string> read_list(int fd, bool null, bool (*stop_asked)());

// Empty names are skipped; a folder listed again (by the same name or
// another one) runs once, where it was first listed, with a warning: two
// runs in one folder at once would write the same table.
std::vector<std::string> distinct_folders(std::vector<std::string> given);

}  // namespace quendrel::batch
