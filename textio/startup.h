// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace quendrel {

// Prepares the process before the first file operation: the standard streams,
// the report state and the crash report.
void start_up();

}  // namespace quendrel
