// SPDX-License-Identifier: Apache-2.0
// Archives (.zip, .tar, .tar.gz, .7z ...) and compressed files (.gz, .bz2,
// .xz ...) as networks and databases hand them out: their members are read
// into memory, each then imported as if it had been given on its own.
//
//   std::vector<archive_member> m;
//   if (unpack(file.path(), file.bytes(), m)) { /* m: the members, in order */ }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel::import {

struct archive_member {
  std::string name;   // the member's path in the archive ("knet/AOM0011801241951.EW")
  std::string bytes;  // its content, uncompressed
};

// The most a member may hold once uncompressed; a larger one is refused
// rather than unpacked (a small archive can expand without bound).
inline constexpr std::size_t largest_member = std::size_t{1} << 30;

// Whether `bytes` are an archive or a compressed file; then `members` holds
// its regular files in archive order (a compressed file gives one member,
// named as the file without its compression suffix; an archive or a
// compressed file inside one is unpacked in turn, its members named
// "outer/inner"). Throws import_error for a damaged archive, a member past
// largest_member or archives nested more than a few deep.
bool unpack(std::string_view file_name, const std::string& bytes,
            std::vector<archive_member>& members);

}  // namespace quendrel::import
