// The table writer: "accelerogram.decom", one 464-byte row per sample.
#pragma once

namespace quendrel {

// The time, then band 1 ... band 32.
inline constexpr int row_fields = 33;

// 33 fields of 14 characters and CR LF.
inline constexpr int row_bytes = 464;

// Opens the table for writing, creating it when absent (statement 31).
void decom_open();

// Formats and appends one row (statement 33).
void decom_write(const double (&row)[row_fields]);

// Writes what is buffered and closes the table (statement 35); the table is
// complete on disk when this returns.
void decom_close();

}  // namespace quendrel
