#include "textio/writer.h"

#include "textio/field.h"
#include "textio/report.h"

namespace quendrel {

void decom_open() {}

void decom_write(const double (&)[row_fields]) {}

void decom_close() {}

}  // namespace quendrel
