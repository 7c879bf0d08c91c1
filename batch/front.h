// SPDX-License-Identifier: Apache-2.0
// The batch as the user starts it: the options (batch/options.h), the
// programs (batch/programs.h), the list (batch/list.h), the job plan
// (batch/plan.h), the engine (batch/engine.h), and what is collected into
// the summary at the end (batch/collect.h).
#pragma once

namespace quendrel::batch {

int front_main(int argc, char** argv);

}  // namespace quendrel::batch
