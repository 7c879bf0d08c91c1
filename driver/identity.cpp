// SPDX-License-Identifier: Apache-2.0
// Linked into the tool alone (see driver/identity.h): the text is never
// read by the tool itself, only found in its file by others.
#include "driver/identity.h"

#include <quendrel_build_digest.h>

namespace quendrel {

[[gnu::used]] extern const char tool_identity[] =
    QUENDREL_TOOL_IDENTITY_PREFIX QUENDREL_BUILD_DIGEST;

}  // namespace quendrel
