// SPDX-License-Identifier: Apache-2.0
// Running quendrel-bands (and quendrel, to make its tables) on record folders
// in a scratch folder, collecting what a user would see.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support.h"

namespace quendrel::testing {

// scratch / name, made as a folder (scratch_folder: tests/support.h).
std::string subfolder(const scratch_folder& scratch, const std::string& name);

// What run_program (tests/support.h) collects.
using program_result = process_result;

// quendrel-bands with these arguments in cwd.
program_result run_bands(const std::vector<std::string>& args, const std::string& cwd,
                         const std::function<void()>& in_child = {});

// accelerogram.dat for these samples, every value written so that it reads
// back as the same double.
std::string record_text(double dt, const std::vector<double>& samples);

// Writes the record into folder and runs quendrel there; fails the test
// when quendrel does not succeed.
void decompose(const std::string& folder, double dt, const std::vector<double>& samples);
void decompose(const std::string& folder);  // on the accelerogram.dat already there

// Tab-separated lines into cells; the last line's LF is required.
std::vector<std::vector<std::string>> tsv_lines(const std::string& text);

const char* bands_path();

}  // namespace quendrel::testing
