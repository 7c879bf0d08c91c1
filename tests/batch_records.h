// SPDX-License-Identifier: Apache-2.0
// Records for the batch's tests: lengths tell them apart, and the table a
// direct run of the tool writes for each is kept once made.
#pragma once

#include <filesystem>
#include <string>

namespace quendrel::testing {

// A record of `samples` samples at dt 0.01, as the shell tests make them.
std::string record_text(int samples);

// `dir` (made when missing) with that record as its accelerogram.dat.
void make_record(const std::filesystem::path& dir, int samples);

// The table a direct run of the tool writes for a record of this length.
const std::string& reference_table(int samples);

// Whether anything, a dangling link included, is at `p`.
bool present(const std::filesystem::path& p);

}  // namespace quendrel::testing
