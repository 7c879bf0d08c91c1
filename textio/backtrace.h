// The list of active calls that ends every report.
#pragma once

namespace quendrel {

// Full form, for failure reports: one "#<n>  0x<addr> in <routine>" line per
// call, innermost first, ending with the main procedure.
void write_frame_list();

}  // namespace quendrel
