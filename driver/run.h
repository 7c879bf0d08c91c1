// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace quendrel {

// One whole job: read "accelerogram.dat", decompose it into the 32 bands and
// write "accelerogram.decom", all in the current directory. Returns only on
// success; a failing file operation ends the process from inside itself.
void run();

// The spectral part of a run, on the record already in storage (dt, npts,
// samples): the centred spectrum, the band tables and all 32 band signals.
void decompose();

}  // namespace quendrel
