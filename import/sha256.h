// SPDX-License-Identifier: Apache-2.0
// SHA-256 of a byte string, as lower-case hexadecimal (64 characters).
#pragma once

#include <string>
#include <string_view>

namespace quendrel::import {

std::string sha256_hex(std::string_view bytes);

}  // namespace quendrel::import
