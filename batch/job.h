// SPDX-License-Identifier: Apache-2.0
// One job: what the engine runs for a range of records
// ("quendrel-batch __worker FIRST-LAST", the scratch folder in
// QUENDREL_BATCH_WORK). The process the engine starts keeps watch over a
// worker, a child of its own that runs the records one after another and
// appends each record's summary row as soon as that record has ended.
//
// A worker that dies (the out-of-memory killer's SIGKILL, a fault inside a
// record, any status it should not end with) loses nothing: the record it
// was running is listed with the signal, "the worker running it died", and
// the rows its table holds; the process it had started for the record (the
// tool, quendrel-bands) is ended; and a fresh worker takes the records that
// had not started. A worker that dies before it starts a record is charged
// with that record; the second time, the record is listed as not run rather
// than tried for ever. The job itself always ends with status 0, so that the
// engine goes on with the other jobs.
#pragma once

namespace quendrel::batch {

int job_main(int argc, char** argv);

}  // namespace quendrel::batch
