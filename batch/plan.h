// SPDX-License-Identifier: Apache-2.0
// The job plan: which records each job runs, in which order.
//
// Jobs are ranges of positions in the run order, and the engine starts them
// in order on the first free slot. How many records each job takes is a
// matter of counts: large jobs first and ever smaller ones towards the end
// (each a share of what is left, at least `least` records unless the list
// is too short to give every slot a job otherwise), so that few jobs carry
// the cost of starting a worker while the last ones still end close
// together. Which records go together is a matter of cost, told by the
// samples of each record's input (its lines, counted in its head and told
// for the rest from its size): the records, the longest first, each go to the
// job whose cost is lowest for its size, so that long and short records are
// spread over the jobs (four jobs of a catalogue on four slots then end
// close together, even where its long records are listed side by side).
// On one slot there is nothing to balance: the records run in list order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/work_dir.h"

namespace quendrel::batch {

struct job_plan {
  std::vector<std::size_t> order;  // run position (from 0) -> record number (from 1)
  std::vector<job_range> jobs;     // ranges of run positions, from 1
};

// How many records each job takes: ranges of 1..count.
std::vector<job_range> job_sizes(std::size_t count, std::size_t slots, std::size_t least);

// The plan for records 1..costs.size() of these costs.
job_plan plan_jobs(const std::vector<std::uint64_t>& costs, std::size_t slots, std::size_t least);

// What a record costs to run, as far as can be told beforehand: the samples
// of its input, and what any record costs besides, in samples.
std::uint64_t record_cost(const std::string& folder);

}  // namespace quendrel::batch
