// SPDX-License-Identifier: Apache-2.0
// The parts of quendrel-batch that need no process: the summary row, the
// job plan and the name of the band file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/plan.h"
#include "batch/record.h"
#include "batch/row.h"

namespace quendrel::batch {
namespace {

TEST(BatchRow, FieldsEscapedSecondsWithThreeDecimals) {
  struct row_case {
    row_fields fields;
    std::string row;
  };
  const row_case cases[] = {
      {{7, "KOBE", "0", 4096, 162345, {}, {}}, "7\tKOBE\t0\t4096\t0.162\t\t\n"},
      {{12, "tab\tname\\x", "2", 0, 43000, "At line 8 of file quendrel (unit = 100)",
        "Runtime error: x"},
       "12\ttab\\tname\\\\x\t2\t0\t0.043\tAt line 8 of file quendrel (unit = 100)\tRuntime error: "
       "x\n"},
      {{3, "new\nline\r", "SIGKILL", 215, 12000001, {}, "the worker running it died (SIGKILL)"},
       "3\tnew\\nline\\r\tSIGKILL\t215\t12.000\t\tthe worker running it died (SIGKILL)\n"},
      // A clock that went backwards, a negative count: never a minus sign.
      {{1, "a", "-", -5, -1, {}, "not a folder"}, "1\ta\t-\t0\t0.000\t\tnot a folder\n"},
  };
  for (const auto& c : cases) {
    std::string out(row_room(c.fields), '\0');
    out.resize(format_row(out.data(), c.fields));
    EXPECT_EQ(out, c.row);
    // The normal path writes the very same row.
    record_result r;
    r.status = c.fields.status;
    r.rows = c.fields.rows;
    r.micros = c.fields.micros;
    r.locator = c.fields.locator;
    r.reason = c.fields.reason;
    EXPECT_EQ(summary_row(c.fields.index, c.fields.folder, r), c.row);
  }
  // The room is enough for a field of nothing but escaped bytes.
  const std::string worst(300, '\t');
  const row_fields f{~std::size_t{0}, worst, "SIGSEGV", INT64_MAX, INT64_MAX, worst, worst};
  std::string out(row_room(f), '\0');
  EXPECT_LE(format_row(out.data(), f), out.size());
}

// The cost of each job of a plan.
std::vector<std::uint64_t> job_costs(const job_plan& plan,
                                     const std::vector<std::uint64_t>& costs) {
  std::vector<std::uint64_t> out;
  for (const auto& job : plan.jobs) {
    std::uint64_t sum = 0;
    for (std::size_t p = job.first; p <= job.last; ++p) sum += costs[plan.order[p - 1] - 1];
    out.push_back(sum);
  }
  return out;
}

// Every record once, the jobs one after another over every position.
void expect_whole(const job_plan& plan, std::size_t count) {
  std::vector<std::size_t> seen = plan.order;
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], i + 1);
  ASSERT_EQ(seen.size(), count);
  std::size_t next = 1;
  for (const auto& job : plan.jobs) {
    EXPECT_EQ(job.first, next);
    EXPECT_GE(job.last, job.first);
    next = job.last + 1;
  }
  EXPECT_EQ(next, count + 1);
}

TEST(BatchPlan, EveryRecordOnceAndListOrderOnOneSlot) {
  for (std::size_t count : {1u, 2u, 5u, 16u, 17u, 55u, 300u, 1000u}) {
    std::vector<std::uint64_t> costs(count);
    for (std::size_t i = 0; i < count; ++i) costs[i] = 8192 + (i * 7919) % 100000;
    for (std::size_t slots : {1u, 2u, 4u, 8u, 64u}) {
      for (std::size_t least : {4u, 16u}) {
        SCOPED_TRACE(::testing::Message()
                     << count << " records, " << slots << " slots, least " << least);
        const job_plan plan = plan_jobs(costs, slots, least);
        expect_whole(plan, count);
        EXPECT_EQ(plan.jobs.size(), job_sizes(count, slots, least).size());
        if (slots == 1) {
          for (std::size_t p = 0; p < count; ++p) EXPECT_EQ(plan.order[p], p + 1);
        }
      }
    }
  }
}

// When the last slot is done, the engine starting each job in turn on the
// first slot that is free, each job taking its records' costs.
double ends_at(const job_plan& plan, const std::vector<std::uint64_t>& costs, std::size_t slots) {
  std::vector<double> free_at(slots, 0.0);
  for (std::uint64_t c : job_costs(plan, costs)) {
    auto first_free = std::min_element(free_at.begin(), free_at.end());
    *first_free += static_cast<double>(c);
  }
  return *std::max_element(free_at.begin(), free_at.end());
}

// The catalogue of the benchmark: eleven records of 2001 to 65537 samples,
// five copies each, listed side by side. Contiguous jobs hold the long
// records together and the run ends well after an even share of the work;
// the plan ends within 10 % of it, with the jobs as the engine starts them.
TEST(BatchPlan, LongAndShortRecordsSpreadOverTheFirstJobs) {
  const std::uint64_t samples[] = {2001,  3000,  4500,  6000,  8000, 12000,
                                   16384, 20000, 32768, 48000, 65537};
  std::vector<std::uint64_t> costs;
  for (std::uint64_t n : samples) {
    for (int copy = 0; copy < 5; ++copy) costs.push_back(8192 + 14 * n);
  }
  std::uint64_t total = 0;
  for (auto c : costs) total += c;
  for (std::size_t slots : {2u, 3u, 4u}) {
    for (std::size_t least : {4u, 16u}) {
      SCOPED_TRACE(::testing::Message() << slots << " slots, least " << least);
      const job_plan plan = plan_jobs(costs, slots, least);
      expect_whole(plan, costs.size());
      const double even = static_cast<double>(total) / static_cast<double>(slots);
      EXPECT_LE(ends_at(plan, costs, slots), 1.10 * even);

      // What jobs of contiguous records give on four slots (four jobs):
      // the fault the plan avoids.
      if (slots == 4) {
        job_plan contiguous{{}, plan.jobs};
        for (std::size_t i = 1; i <= costs.size(); ++i) contiguous.order.push_back(i);
        EXPECT_GT(ends_at(contiguous, costs, slots), 1.20 * even);
      }
    }
  }
}

TEST(BatchOptions, BandFileNamedAfterTheSummary) {
  struct name_case {
    const char* summary;    // nullptr: not given
    const char* band_file;  // --bands-file, nullptr: not given
    bool in_place;
    const char* expected;
  };
  const name_case cases[] = {
      {nullptr, nullptr, false, "quendrel-bands.tsv"},
      {"run.tsv", nullptr, false, "run.bands.tsv"},
      {"out/s.tsv", nullptr, false, "out/s.bands.tsv"},
      {"/abs/dir/summary", nullptr, false, "/abs/dir/summary.bands.tsv"},
      {"dir/.tsv", nullptr, false, "dir/.tsv.bands.tsv"},
      {"/dev/stdout", nullptr, true, "quendrel-bands.tsv"},
      {"out/s.tsv", "elsewhere.tsv", false, "elsewhere.tsv"},
      {nullptr, "b.tsv", false, "b.tsv"},
  };
  for (const auto& c : cases) {
    options o;
    if (c.summary) {
      o.summary = c.summary;
      o.summary_given = true;
    }
    if (c.band_file) o.band_file = c.band_file;
    EXPECT_EQ(band_file_for(o, c.in_place), c.expected) << (c.summary ? c.summary : "(default)");
  }
}

}  // namespace
}  // namespace quendrel::batch
