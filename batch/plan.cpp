// SPDX-License-Identifier: Apache-2.0
#include "batch/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <queue>

namespace quendrel::batch {

std::vector<job_range> job_sizes(std::size_t count, std::size_t slots, std::size_t least) {
  std::vector<job_range> jobs;
  std::size_t next = 1;
  while (next <= count) {
    std::size_t left = count - next + 1;
    std::size_t share = (left + 2 * slots - 1) / (2 * slots);
    std::size_t size = std::min(std::max(share, least), left);
    // Until every slot has a job, none takes more than its fair part of
    // what is left: a short list is still spread over every slot. After
    // that, a job below the least size would cost more than it saves.
    if (jobs.size() < slots) {
      std::size_t fair = (left + (slots - jobs.size()) - 1) / (slots - jobs.size());
      size = std::min(size, fair);
    }
    jobs.push_back({next, next + size - 1});
    next += size;
  }
  return jobs;
}

job_plan plan_jobs(const std::vector<std::uint64_t>& costs, std::size_t slots, std::size_t least) {
  job_plan plan;
  plan.jobs = job_sizes(costs.size(), slots, least);
  const std::size_t m = plan.jobs.size();
  if (slots == 1) {
    // One slot: nothing to balance; the records run in list order.
    plan.order.resize(costs.size());
    std::iota(plan.order.begin(), plan.order.end(), std::size_t{1});
    return plan;
  }

  // What share of the work each job is to take. The engine starts the jobs
  // in turn on the first slot that is free; were each job's cost its count,
  // job j would end on slot slot_of[j]. Each job's share is its count scaled
  // so that every slot's jobs add up to the same: the slots then end
  // together (where a last job follows on a slot, the first one there is
  // the shorter for it).
  std::vector<long double> share(m);
  {
    std::vector<long double> free_at(std::min(slots, m), 0);
    std::vector<std::size_t> slot_of(m);
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t s = static_cast<std::size_t>(
          std::min_element(free_at.begin(), free_at.end()) - free_at.begin());
      slot_of[j] = s;
      free_at[s] += static_cast<long double>(plan.jobs[j].last - plan.jobs[j].first + 1);
    }
    long double total = 0;
    for (long double t : free_at) total += t;
    const long double even = total / static_cast<long double>(free_at.size());
    for (std::size_t j = 0; j < m; ++j) {
      share[j] = static_cast<long double>(plan.jobs[j].last - plan.jobs[j].first + 1) * even /
                 free_at[slot_of[j]];
    }
  }

  std::vector<std::size_t> by_cost(costs.size());
  std::iota(by_cost.begin(), by_cost.end(), std::size_t{0});
  std::stable_sort(by_cost.begin(), by_cost.end(),
                   [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });

  // Each record, the longest first, to the job furthest below its share;
  // then each job's records in that order. The counts of the jobs are kept.
  struct load {
    long double cost = 0;
    long double share = 1;
    std::size_t room = 0;
    std::size_t job = 0;
  };
  auto later = [](const load& a, const load& b) {
    const long double ka = a.cost / a.share;
    const long double kb = b.cost / b.share;
    return ka != kb ? ka > kb : a.job > b.job;
  };
  std::priority_queue<load, std::vector<load>, decltype(later)> open(later);
  std::vector<std::vector<std::size_t>> members(m);
  for (std::size_t j = 0; j < m; ++j)
    open.push({0, share[j], plan.jobs[j].last - plan.jobs[j].first + 1, j});
  for (std::size_t r : by_cost) {
    load l = open.top();
    open.pop();
    members[l.job].push_back(r + 1);
    l.cost += static_cast<long double>(costs[r]);
    if (members[l.job].size() < l.room) open.push(l);
  }
  plan.order.reserve(costs.size());
  for (const auto& job : members) plan.order.insert(plan.order.end(), job.begin(), job.end());
  return plan;
}

std::uint64_t record_cost(const std::string& folder) {
  // A record costs about as much as its samples (one a line), and any record
  // as much again as a few thousand samples (its start, its reading and
  // writing). The lines are counted in the input's head and the rest told
  // from its size, so that a catalogue of large inputs is not read twice.
  constexpr std::uint64_t per_record = 5000;
  constexpr std::size_t head_bytes = 16384;
  const std::string input = folder + "/accelerogram.dat";
  // Only a regular file is opened: opening a FIFO would be felt by its writer.
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return per_record;
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return per_record;
  char head[head_bytes];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (n <= 0) return per_record;
  const auto lines = static_cast<std::uint64_t>(std::count(head, head + n, '\n'));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return per_record + (static_cast<std::uint64_t>(n) >= size
                           ? lines
                           : lines * size / static_cast<std::uint64_t>(n));
}

}  // namespace quendrel::batch
