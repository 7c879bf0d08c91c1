// SPDX-License-Identifier: Apache-2.0
#include "bands/table_value.h"

#include <immintrin.h>

#include <bit>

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
      const int q_digits = static_cast<int>((exponent >> 16 & 0xff) - '0') * 10 +
                           static_cast<int>((exponent >> 24 & 0xff) - '0');
      const int p = ((exponent >> 8 & 0xff) == '-' ? -q_digits : q_digits) - 5;
      const bool exact =
          p >= -field_read_detail::max_exact_power && p <= field_read_detail::max_exact_power;
      const int index =
          exact ? p + field_read_detail::max_exact_power : field_read_detail::max_exact_power;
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

// The scale of the values of each 64th of a binade (the six leading bits of
// the fraction): the line's scale for its side of the decade edge where the
// whole part lies on one side, and 0 for the part that holds the edge, which
// sends its values to table_value (as the range test on the scaled value
// does not pass). Entries by the magnitude's bits >> 46, from the first
// binade of the lines on.
constexpr int part_bits = 6;
constexpr std::uint64_t part_count = std::uint64_t{field_detail::fast_binades} << part_bits;
constexpr std::uint64_t first_part = std::uint64_t{1023 + field_detail::fast_e2_low} << part_bits;

struct part_scales {
  double scale[part_count];
};

part_scales make_part_scales() {
  part_scales t{};
  for (int b = 0; b < field_detail::fast_binades; ++b) {
    const table_value_detail::value_binade& line = table_value_detail::tables.binades[b];
    for (std::uint64_t j = 0; j < (std::uint64_t{1} << part_bits); ++j) {
      const std::uint64_t index = (std::uint64_t{static_cast<unsigned>(b)} << part_bits) + j;
      const std::uint64_t lowest = (first_part + index) << (52 - part_bits);
      const std::uint64_t highest = lowest + (std::uint64_t{1} << (52 - part_bits)) - 1;
      t.scale[index] = highest < line.next_decade_bits   ? line.scale[0]
                       : lowest >= line.next_decade_bits ? line.scale[1]
                                                         : 0.0;
    }
  }
  return t;
}

const part_scales scales_by_part = make_part_scales();

// n x m / d for a block, two quotients at a time.
void products(const double* n, const double* m, const double* d, int count, double* out) {
  for (int k = 0; k < count; ++k) out[k] = n[k] * m[k] / d[k];
}

// table_value four values at a time where |x| < 10^4, as band values are:
// lane by lane the same steps, the side of the binade's decade edge, the
// one product to the fixed-point y, the five digits rounded to nearest.
// The scale of each value is looked up first, one value at a time, for the
// whole block, by its 64th of a binade: one load each, where a vector
// gather of the line and then of its scale would hold every lane for both.
// There q - 5 < 0, so the multiplier is 1 and the divisor 10^(5-q), which
// is the scale 10^(5-q) x 2^32 (exact, as 10^(5-q) is) times 2^-32; the
// quotient n / divisor is table_value's n x 1 / d. The truncation of y
// (below 2^52 wherever it matters) is its rounding to an integer by the
// addition of 2^52, less one where that rounded up. A lane whose value
// table_value hands on or decides apart, or with |x| >= 10^4, is taken
// alone.
}  // namespace

__attribute__((target("avx2"))) void table_value_detail::values_wide(const double* x, int count,
                                                                     double* out) {
  alignas(32) double scales[table_block];
  for (int k = 0; k < count; ++k) {
    const std::uint64_t magnitude_bits = std::bit_cast<std::uint64_t>(x[k]) & 0x7fff'ffff'ffff'ffff;
    const std::uint64_t part = (magnitude_bits >> (52 - part_bits)) - first_part;
    // Outside the lines, any part's scale: the lane is taken alone anyway.
    scales[k] = scales_by_part.scale[part < part_count ? part : 0];
  }
  const __m256i magnitude_mask = _mm256_set1_epi64x(0x7fff'ffff'ffff'ffff);
  const __m256i first_binade = _mm256_set1_epi64x(1023 + field_detail::fast_e2_low);
  const __m256i binades = _mm256_set1_epi64x(field_detail::fast_binades);
  const __m256d y_low = _mm256_set1_pd(static_cast<double>(std::uint64_t{10000} << 32));
  const __m256d y_high = _mm256_set1_pd(static_cast<double>(std::uint64_t{100000} << 32));
  const __m256d smallest_divisor_scale = _mm256_set1_pd(10.0 * 0x1p32);
  const __m256d two_52 = _mm256_set1_pd(0x1p52);
  const __m256d two_minus_32 = _mm256_set1_pd(0x1p-32);
  const __m256i low_word = _mm256_set1_epi64x(0xffff'ffff);
  const __m256i near_half_low = _mm256_set1_epi64x(0x8000'0000 - 5);
  const __m256i near_half_high = _mm256_set1_epi64x(0x8000'0000 + 5);
  const __m256i carry = _mm256_set1_epi64x(100000);
  const __m256i two_52_bits = _mm256_set1_epi64x(0x4330'0000'0000'0000);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256i bits = _mm256_castpd_si256(_mm256_loadu_pd(x + k));
    const __m256i magnitude_bits = _mm256_and_si256(bits, magnitude_mask);
    const __m256i sign = _mm256_andnot_si256(magnitude_mask, bits);
    const __m256i b = _mm256_sub_epi64(_mm256_srli_epi64(magnitude_bits, 52), first_binade);
    const __m256i in_range = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), b),
                                                 _mm256_cmpgt_epi64(binades, b));
    const __m256d scale = _mm256_load_pd(scales + k);
    const __m256d y = _mm256_mul_pd(_mm256_castsi256_pd(magnitude_bits), scale);
    const __m256d decided = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(y, y_low, _CMP_GE_OQ), _mm256_cmp_pd(y, y_high, _CMP_LT_OQ)),
        _mm256_cmp_pd(scale, smallest_divisor_scale, _CMP_GE_OQ));
    const __m256d shifted = _mm256_add_pd(y, two_52);
    const __m256d rounded = _mm256_sub_pd(shifted, two_52);
    const __m256i z = _mm256_add_epi64(_mm256_sub_epi64(_mm256_castpd_si256(shifted), two_52_bits),
                                       _mm256_castpd_si256(_mm256_cmp_pd(rounded, y, _CMP_GT_OQ)));
    const __m256i fraction = _mm256_and_si256(z, low_word);
    const __m256i digits =
        _mm256_add_epi64(_mm256_srli_epi64(z, 32), _mm256_srli_epi64(fraction, 31));
    const __m256i handed_on =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi64(fraction, near_half_low),
                                         _mm256_cmpgt_epi64(near_half_high, fraction)),
                        _mm256_cmpeq_epi64(digits, carry));
    // digits < 2^17: its double is that of 2^52 + digits, less 2^52.
    const __m256d whole =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(digits, two_52_bits)), two_52);
    const __m256d n = _mm256_castsi256_pd(_mm256_or_si256(_mm256_castpd_si256(whole), sign));
    _mm256_storeu_pd(out + k, _mm256_div_pd(n, _mm256_mul_pd(scale, two_minus_32)));
    const __m256d fast = _mm256_and_pd(_mm256_andnot_pd(_mm256_castsi256_pd(handed_on), decided),
                                       _mm256_castsi256_pd(in_range));
    int lanes =
        _mm256_movemask_pd(_mm256_xor_pd(fast, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
    while (lanes != 0) [[unlikely]] {
        const int lane = std::countr_zero(static_cast<unsigned>(lanes));
        out[k + lane] = table_value(x[k + lane]);
        lanes &= lanes - 1;
      }
  }
  for (; k < count; ++k) out[k] = table_value(x[k]);
}

void table_value_detail::values_narrow(const double* x, int count, double* out) {
  double n[table_block], m[table_block], d[table_block];
  for (int k = 0; k < count; ++k) {
    const value_parts v = table_value_parts(x[k]);
    n[k] = v.n;
    m[k] = v.m;
    d[k] = v.d;
  }
  products(n, m, d, count, out);
}

void table_values(const double* x, int count, double* out) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    table_value_detail::values_wide(x, count, out);
  } else {
    table_value_detail::values_narrow(x, count, out);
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
