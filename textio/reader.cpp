#include "textio/reader.h"

#include "textio/report.h"

namespace quendrel {

void open_input() {}

read_outcome read_value(double&, int, bool) { return read_outcome::end_of_file; }

void close_input() {}

}  // namespace quendrel
