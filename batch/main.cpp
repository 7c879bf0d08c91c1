// SPDX-License-Identifier: Apache-2.0
// quendrel-batch: runs quendrel in many record folders and writes one
// summary row per record. The same program is the worker that the engine
// (xargs -P or GNU parallel) starts for each job.
#include <cstring>

#include "batch/front.h"
#include "batch/job.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "__worker") == 0)
    return quendrel::batch::job_main(argc, argv);
  return quendrel::batch::front_main(argc, argv);
}
