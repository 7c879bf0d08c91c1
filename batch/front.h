// SPDX-License-Identifier: Apache-2.0
// The batch as the user starts it: options, the list, the engine that
// schedules the jobs, Ctrl-C, and the summary at the end.
#pragma once

namespace quendrel::batch {

int front_main(int argc, char** argv);

}  // namespace quendrel::batch
