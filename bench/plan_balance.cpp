// SPDX-License-Identifier: Apache-2.0
// How close to an even share of the work the batch's job plan ends, on
// measured record costs, whatever else the machine runs: the plan is made
// from the folders' input sizes as quendrel-batch makes it, then the jobs
// are run in thought as the engine runs them (each in turn on the first free
// slot) with each record taking the processor time it was measured to take.
// Beside it, the same jobs of contiguous records in list order (the plan
// before jobs were filled by cost).
//
// Usage: plan_balance SLOTS LEAST < "FOLDER<TAB>SECONDS" lines, run from
//   where the folders are; SECONDS the processor time of one run of the tool
//   in FOLDER (built with the benchmarks; LEAST is 16 for records inside the
//   workers, 4 for a process each).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "batch/plan.h"

namespace {

double ends_at(const quendrel::batch::job_plan& plan, const std::vector<double>& seconds,
               std::size_t slots) {
  std::vector<double> free_at(slots, 0.0);
  for (const auto& job : plan.jobs) {
    double sum = 0;
    for (std::size_t p = job.first; p <= job.last; ++p) sum += seconds[plan.order[p - 1] - 1];
    *std::min_element(free_at.begin(), free_at.end()) += sum;
  }
  return *std::max_element(free_at.begin(), free_at.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plan_balance SLOTS LEAST < FOLDER<TAB>SECONDS lines\n");
    return 2;
  }
  const std::size_t slots = std::strtoul(argv[1], nullptr, 10);
  const std::size_t least = std::strtoul(argv[2], nullptr, 10);
  std::vector<std::uint64_t> costs;
  std::vector<double> seconds;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.rfind('\t');
    if (tab == std::string::npos) continue;
    costs.push_back(quendrel::batch::record_cost(line.substr(0, tab)));
    seconds.push_back(std::strtod(line.c_str() + tab + 1, nullptr));
  }
  if (costs.empty() || slots == 0) return 2;
  double total = 0;
  for (double s : seconds) total += s;
  const double even = total / static_cast<double>(slots);
  const auto plan = quendrel::batch::plan_jobs(costs, slots, least);
  quendrel::batch::job_plan contiguous{{}, plan.jobs};
  for (std::size_t i = 1; i <= costs.size(); ++i) contiguous.order.push_back(i);
  std::printf(
      "%zu records, %zu slots, %zu jobs: ends at %.3f of an even share with the plan, %.3f with "
      "contiguous jobs\n",
      costs.size(), slots, plan.jobs.size(), ends_at(plan, seconds, slots) / even,
      ends_at(contiguous, seconds, slots) / even);
  return 0;
}
