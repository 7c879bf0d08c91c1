// SPDX-License-Identifier: Apache-2.0
// The decomposition from memory (driver/engine.h): the same bits as the
// tool's run on its static storage, for every length class and the odd time
// steps and samples; workspaces on two threads at once; what it refuses.
#include "driver/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "driver/storage.h"
#include "spectral/fft.h"
#include "tests/spectral_reference.h"

namespace quendrel {
namespace {

using testing::load_record;
using testing::same_bits;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct sample_case {
  const char* what;
  std::vector<double> x;
  double dt;
};

std::vector<sample_case> cases() {
  auto with = [](std::vector<double> x, std::size_t i, double v) {
    x[i] = v;
    return x;
  };
  return {
      {"no samples", {}, 0.01},
      {"one sample", {1.0}, 0.01},
      {"16383 samples (the shortest transform, full)", testing::random_values(16383, 1), 0.01},
      {"16384 samples (the next transform)", testing::random_values(16384, 2), 0.005},
      {"65535 samples", testing::random_values(65535, 3), 0.02},
      {"the longest record", testing::random_values(capacity, 4), 0.01},
      {"the longest record, dt 0.05 empties the highest bands",
       testing::random_values(capacity, 12), 0.05},
      {"the longest record with a NaN sample",
       with(testing::random_values(capacity, 13), 40000, nan), 0.01},
      {"dt 0", testing::random_values(700, 5), 0.0},
      {"negative dt", testing::random_values(900, 6), -0.01},
      {"tiny dt", testing::random_values(900, 7), 1e-300},
      {"huge dt", testing::random_values(900, 8), 1e300},
      {"dt 0.05 empties the highest bands", testing::random_values(2000, 9), 0.05},
      {"all zeros", std::vector<double>(3000, 0.0), 0.01},
      {"a NaN sample", with(testing::random_values(3000, 10), 17, nan), 0.01},
      {"an infinite sample", with(testing::random_values(3000, 11), 2999, -inf), 0.01},
  };
}

// The tool's way: the record in its static storage, decomposed there.
std::vector<double> tool_bands(const sample_case& c) {
  load_record(c.dt, c.x);
  decompose();
  return std::vector<double>(band_signal, band_signal + nbands * c.x.size());
}

TEST(Engine, SameBitsAsTheToolsRun) {
  workspace w(capacity);
  std::vector<double> given;
  for (const sample_case& c : cases()) {
    SCOPED_TRACE(c.what);
    const std::vector<double> want = tool_bands(c);
    const int tool_nfft = tool_workspace().result().nfft;
    const std::vector<double> tool_amplitude(tool_workspace().result().amplitude,
                                             tool_workspace().result().amplitude + tool_nfft + 1);
    // Into the workspace's own band storage, and into storage handed in.
    const decomposition& d = w.decompose(c.x, c.dt);
    ASSERT_EQ(d.npts, static_cast<int>(c.x.size()));
    EXPECT_EQ(d.nfft, tool_nfft);
    EXPECT_TRUE(same_bits(tool_amplitude.data(), d.amplitude, tool_nfft + 1));
    EXPECT_TRUE(same_bits(want.data(), d.bands, static_cast<int>(want.size())));
    given.assign(want.size() + 1, -1.0);
    const decomposition& e = w.decompose(c.x, c.dt, given);
    EXPECT_EQ(e.bands, given.data());
    EXPECT_TRUE(same_bits(want.data(), given.data(), static_cast<int>(want.size())));
    EXPECT_EQ(given.back(), -1.0);  // nothing past the bands
    // Rows that start anywhere against the vector unit's alignment.
    given.assign(want.size() + 2, -1.0);
    w.decompose(c.x, c.dt, {given.data() + 1, want.size()});
    EXPECT_TRUE(same_bits(want.data(), given.data() + 1, static_cast<int>(want.size())));
    EXPECT_EQ(given.front(), -1.0);
    EXPECT_EQ(given.back(), -1.0);
    for (int b = 1; b <= nbands; ++b) {
      bool all_nan = true;
      for (double v : e.band(b)) all_nan = all_nan && std::isnan(v);
      EXPECT_EQ(e.empty[b - 1], all_nan) << "band " << b;
    }
  }
}

// The entry after the last sample is 0.0 whatever the record before left
// there; and a workspace sized for short records gives the same bits.
TEST(Engine, EntryAfterTheLastSampleAndSmallWorkspaces) {
  const auto x = testing::random_values(5000, 21);
  auto record = x;
  record.push_back(0.0);
  const auto want = reference::decompose(record, 0.01);
  workspace small(5000);
  workspace large(capacity);
  large.decompose(testing::random_values(20000, 22), 0.01);  // leaves samples past 5000
  for (workspace* w : {&small, &large}) {
    const decomposition& d = w->decompose(x, 0.01);
    for (int b = 1; b <= nbands; ++b) {
      SCOPED_TRACE(b);
      EXPECT_TRUE(same_bits(want[b - 1].data(), d.band(b).data(), 5000));
    }
  }
  EXPECT_EQ(band_edges_in_hz(22).low, 0.5);
  EXPECT_NEAR(band_edges_in_hz(1).high, 22.627, 0.001);
}

// Each thread its own workspace, different records at once: the bits of the
// same records decomposed one after the other.
TEST(Engine, TwoThreadsAtOnceGiveTheBitsOfOneAfterTheOther) {
  const std::vector<double> records[2] = {testing::random_values(70000, 31),
                                          testing::random_values(9000, 32)};
  const double steps[2] = {0.01, 0.004};
  std::vector<double> alone[2];
  {
    workspace w(capacity);
    for (int k = 0; k < 2; ++k) {
      const decomposition& d = w.decompose(records[k], steps[k]);
      alone[k].assign(d.bands, d.bands + nbands * records[k].size());
    }
  }
  std::vector<double> together[2];
  auto work = [&](int k) {
    workspace w(static_cast<int>(records[k].size()));
    for (int round = 0; round < 3; ++round) {
      const decomposition& d = w.decompose(records[k], steps[k]);
      together[k].assign(d.bands, d.bands + nbands * records[k].size());
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(same_bits(alone[k].data(), together[k].data(), static_cast<int>(alone[k].size())));
  }
}

// The tool's workspace shares the process's transform scratch with the
// routines that take none (the band summary's, the tests'): transforms of
// other lengths in between, keeping and placing their factors there, leave
// its decompositions as they were.
TEST(Engine, TheToolsWorkspaceSharesTheProcesssScratch) {
  const auto x = testing::random_values(capacity, 51);
  load_record(0.01, x);
  decompose();
  const std::vector<double> first(band_signal, band_signal + nbands * capacity);
  for (const int m : {14, 15, 16, 17, 14}) {
    std::vector<double> y(2 * (std::size_t{1} << m), 0.5);
    fft(y.data(), m, 1 << m, 1);
  }
  load_record(0.01, x);
  decompose();
  EXPECT_TRUE(same_bits(first.data(), band_signal, nbands * capacity));
  EXPECT_EQ(&tool_workspace(), &tool_workspace());
}

TEST(Engine, BadArgumentsAreThrownAndChangeNothing) {
  workspace w(1000);
  const auto x = testing::random_values(1000, 41);
  const decomposition& d = w.decompose(x, 0.01);
  const std::vector<double> before(d.bands, d.bands + nbands * 1000);
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("nothing thrown");
  };
  const std::vector<double> longer(1001, 1.0);
  const std::vector<double> too_long(capacity + 1, 1.0);
  std::vector<double> small(nbands * 1000 - 1);
  EXPECT_EQ(message([&] { w.decompose(longer, 0.01); }),
            "too many samples: 1001 (this workspace takes at most 1000)");
  EXPECT_EQ(message([&] { workspace(capacity).decompose(too_long, 0.01); }),
            "too many samples: 100001 (a record holds at most 100000)");
  EXPECT_EQ(message([&] { w.decompose(x, 0.01, small); }),
            "the band storage holds 31999 values, not the 32000 of 32 bands of 1000 samples");
  EXPECT_EQ(message([] { workspace(-1); }),
            "a workspace takes records of 0 to 100000 samples, not -1");
  EXPECT_EQ(message([] { workspace(capacity + 1); }),
            "a workspace takes records of 0 to 100000 samples, not 100001");
  EXPECT_EQ(w.result().npts, 1000);
  EXPECT_TRUE(same_bits(before.data(), w.result().bands, nbands * 1000));
}

}  // namespace
}  // namespace quendrel
