// SPDX-License-Identifier: Apache-2.0
// The table writer: "accelerogram.decom", one 464-byte row per sample.
//
// A row is the time and the 32 band values, each in the 14-character field of
// textio/field.h, with no separator, then CR LF. No header, no trailer: a run
// that writes rows leaves exactly 464 x npts bytes. The CR LF is composed
// here and written as bytes, so the file is the same on every platform.
//
// Failures end the run through file_failure (unit 110): an open that fails at
// statement 31 ("Cannot open file 'accelerogram.decom': <reason>"), a write
// or a cut refused while rows are written at 33, and one refused for the last
// rows or the close at 35 (the platform's reason alone). What a failure
// leaves:
//   - at the open: no file this run created; a table that is the input
//     itself (a link to it) is refused before anything is written;
//   - at the first row of a file that held bytes (its write or the cut
//     behind it): the old content byte for byte, its first bytes put back
//     over whatever part of the row went through;
//   - at any later write: the whole rows stored before it, the file cut
//     back to the last of them, nothing of an old table behind them.
// Rows still buffered at a failure are dropped, never written at exit. When
// a putting back or a cut is refused as well, the file stays as that left
// it and the report is the same.
#pragma once

#include "textio/fixed.h"

namespace quendrel {

// Rows gathered before they go to the file in one write() call. 512 rows are
// 232 KiB: few enough system calls for a 46 MB table, while the buffer costs
// little fresh memory.
inline constexpr int buffered_rows = 512;

// Opens the table for writing, creating it when absent (mode 0666 before the
// umask), neither emptying nor appending to an existing file: the first row
// goes to byte 0 (statement 31). A table that is the file the reader opened
// (same device and inode) is refused with "Same file as the input
// 'accelerogram.dat'".
void decom_open();

// Formats and appends one row (statement 33). The first row of a file that
// held bytes at the open is written at once and the file is cut behind it,
// so nothing of the old table survives; should either fail, the old table's
// first bytes (read at the open) are put back.
void decom_write(const double (&row)[row_fields]);

// Writes what is buffered and closes the table (statement 35); the table is
// complete in the file when this returns. A file that held bytes and got no
// row is cut to 0 bytes: an old table never stands beside a run that wrote
// nothing.
void decom_close();

}  // namespace quendrel
