#include "textio/field.h"

#include <cstring>

namespace quendrel {

void format_field(double, char* out) { std::memset(out, ' ', field_width); }

}  // namespace quendrel
