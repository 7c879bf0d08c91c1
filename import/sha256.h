// SPDX-License-Identifier: Apache-2.0
// SHA-256 of a byte string, as lower-case hexadecimal (64 characters).
#pragma once

#include <string>
#include <string_view>

namespace quendrel::import {

// With `use_sha_instructions`, the processor's SHA instructions do the
// rounds where it has them (x86 SHA extensions); the result is the same.
std::string sha256_hex(std::string_view bytes, bool use_sha_instructions = true);

}  // namespace quendrel::import
