// SPDX-License-Identifier: Apache-2.0
#include "bands/table_value.h"

namespace quendrel::bands {

double table_value_general(double x) {
  char field[field_width];
  format_field_general(x, field);
  double value = 0.0;
  read_field_general(field, value);
  return value;
}

}  // namespace quendrel::bands
