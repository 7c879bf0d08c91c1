// SPDX-License-Identifier: Apache-2.0
#include "bands/table_value.h"

namespace quendrel::bands {

namespace {

// format_field's lines with read_field's factors for each side: q from the
// exponent part the field would carry ("E+qq" or "E-qq"), then the scale
// read_field takes for 10^(q-5).
table_value_detail::value_tables make_tables() {
  table_value_detail::value_tables t{};
  for (int b = 0; b < field_detail::fast_binades; ++b) {
    const field_detail::binade& from = field_detail::tables.binades[b];
    table_value_detail::value_binade& to = t.binades[b];
    to.next_decade_bits = from.next_decade_bits;
    for (int above = 0; above < 2; ++above) {
      const std::uint32_t exponent = from.exponent[above];
      const int q_digits =
          static_cast<int>((exponent >> 16 & 0xff) - '0') * 10 + static_cast<int>((exponent >> 24 & 0xff) - '0');
      const int p = ((exponent >> 8 & 0xff) == '-' ? -q_digits : q_digits) - 5;
      const bool exact = p >= -field_read_detail::max_exact_power && p <= field_read_detail::max_exact_power;
      const int index = exact ? p + field_read_detail::max_exact_power : field_read_detail::max_exact_power;
      to.scale[above] = exact ? from.scale[above] : 0.0;
      to.multiplier[above] = common_scales.multiplier[index];
      to.divisor[above] = common_scales.divisor[index];
    }
  }
  return t;
}

}  // namespace

const table_value_detail::value_tables table_value_detail::tables = make_tables();

namespace {

// n x m / d for a block, the same two roundings per value whichever the
// width: four quotients at a time where the processor has 256-bit vectors,
// two at a time otherwise.
__attribute__((target("avx2"))) void products_wide(const double* n, const double* m, const double* d, int count,
                                                   double* out) {
  for (int k = 0; k < count; ++k) out[k] = n[k] * m[k] / d[k];
}

void products(const double* n, const double* m, const double* d, int count, double* out) {
  for (int k = 0; k < count; ++k) out[k] = n[k] * m[k] / d[k];
}

}  // namespace

void table_values(const double* x, int count, double* out) {
  static const bool wide = __builtin_cpu_supports("avx2");
  double n[table_block], m[table_block], d[table_block];
  for (int k = 0; k < count; ++k) {
    const value_parts v = table_value_parts(x[k]);
    n[k] = v.n;
    m[k] = v.m;
    d[k] = v.d;
  }
  if (wide) {
    products_wide(n, m, d, count, out);
  } else {
    products(n, m, d, count, out);
  }
}

double table_value_general(double x) {
  char field[field_width];
  format_field_general(x, field);
  double value = 0.0;
  read_field_general(field, value);
  return value;
}

}  // namespace quendrel::bands
