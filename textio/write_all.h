// SPDX-License-Identifier: Apache-2.0
// Writing a whole buffer to a descriptor, for the companions' files and
// streams.
#pragma once

#include <string_view>

namespace quendrel {

// Writes all of `bytes` to `fd`, through short writes and interruptions.
// False with errno set when the platform refuses a write.
bool write_all(int fd, std::string_view bytes);

}  // namespace quendrel
