// SPDX-License-Identifier: Apache-2.0
// The band summary of a record decomposed in memory (driver/engine.h), with
// no file read: the summary quendrel-bands makes of the folder the tool
// would have written for the same samples. Each band value counts as the
// double its table field denotes (bands/table_value.h), five significant
// digits, as quendrel-bands reads it; the spectrum is recomputed from the
// samples as quendrel-bands recomputes it from accelerogram.dat.
#pragma once

#include "bands/record_json.h"
#include "bands/summary.h"
#include "driver/engine.h"

namespace quendrel::bands {

// samples: the record's npts values (the entry after the last one is 0.0,
// as in the decomposition); bands: its 32 band signals in the layout of
// decomposition::bands. Uses the summary's static storage (bands/storage.h):
// one caller at a time. `spectrum_of`, when given, is the decomposition of
// these samples, whose spectrum is then taken as it stands (it is the one
// the summary would recompute).
folder_summary summarise_in_memory(const double* samples, int npts, double dt, const double* bands,
                                   const record_facts& facts,
                                   const decomposition* spectrum_of = nullptr);

}  // namespace quendrel::bands
