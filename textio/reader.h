// SPDX-License-Identifier: Apache-2.0
// The record reader: "accelerogram.dat", the time step and then one value per
// line, read as stored bytes (no newline translation, no decoding).
#pragma once

#include <sys/types.h>

namespace quendrel {

enum class read_outcome {
  number,       // a value was converted and stored into the target
  empty,        // the read found an empty value; the target keeps what it held
  end_of_file,  // the read met the end of the file
};

// Opens "accelerogram.dat" for reading (statement 8). Never creates it.
void open_input();

// Reads one value from the start of the next line into target. A failure
// (a malformed value, a failing platform read, an end of file where
// end_accepted is false) ends the run with a report at `statement`.
read_outcome read_value(double& target, int statement, bool end_accepted);

// Whether this device and inode are those of the input opened last (false
// when that could not be told).
bool is_input_file(dev_t device, ino_t inode);

// Closes the input (statement 15); reports nothing.
void close_input();

}  // namespace quendrel
