// SPDX-License-Identifier: Apache-2.0
// Which build a quendrel program is. The tool carries, among its bytes, the
// text tool_identity_prefix followed by the digest of the code it was built
// from (QUENDREL_BUILD_DIGEST, see cmake/build_digest.cmake); a program that
// holds the same digest and links the same library runs the very code of
// that tool, and so may do its job in the tool's place.
#pragma once

#define QUENDREL_TOOL_IDENTITY_PREFIX "quendrel tool build "

namespace quendrel {

inline constexpr const char tool_identity_prefix[] = QUENDREL_TOOL_IDENTITY_PREFIX;

// The prefix and the digest as one text: present in the tool only.
extern const char tool_identity[];

}  // namespace quendrel
