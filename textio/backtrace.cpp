#include "textio/backtrace.h"

namespace quendrel {

void write_frame_list() {}

}  // namespace quendrel
