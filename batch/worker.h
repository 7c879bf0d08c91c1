// SPDX-License-Identifier: Apache-2.0
// The worker: what the engine runs for one job. It finds the batch's scratch
// folder in QUENDREL_BATCH_WORK and its records as a range of numbers
// ("quendrel-batch __worker FIRST-LAST"), runs them one after another and
// appends each record's summary row as soon as that record has ended.
#pragma once

namespace quendrel::batch {

int worker_main(int argc, char** argv);

}  // namespace quendrel::batch
