// SPDX-License-Identifier: Apache-2.0
// The tool's fixed names and sizes: the files quendrel reads and writes in a
// record folder, the table's row, and the most samples a record may hold.
// Every program that reads or writes these files takes them from here. A
// leaf: constants only, nothing mutable, no other header of the tool.
#pragma once

namespace quendrel {

// The record quendrel reads, in the current folder.
inline constexpr char input_file_name[] = "accelerogram.dat";
// The table quendrel writes beside it.
inline constexpr char table_file_name[] = "accelerogram.decom";
// What quendrel-import knows of the record (JSON), beside both.
inline constexpr char record_json_file_name[] = "record.json";

// Most samples a record may hold; lines after the 100000th value are never
// read (a longer source is imported whole, with a warning).
inline constexpr int max_samples = 100000;

// A table row: the time, then band 1 ... band 32, each a field of 14
// characters, then CR LF, on every platform.
inline constexpr int row_fields = 33;
inline constexpr int field_width = 14;
inline constexpr int row_bytes = row_fields * field_width + 2;
static_assert(row_bytes == 464);

}  // namespace quendrel
