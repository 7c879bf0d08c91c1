// SPDX-License-Identifier: Apache-2.0
// bands/table_value.h against the text it stands in for: the field written
// by the tool's formatter, read back by quendrel-bands' reader.
#include "bands/table_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bands/field_read.h"
#include "textio/field.h"

namespace quendrel::bands {
namespace {

double through_the_text(double x) {
  char field[field_width];
  format_field(x, field);
  double value = 0.0;
  EXPECT_TRUE(read_field(field, value));
  return value;
}

// Every shape the fast steps decide or hand on: each binade of the fast
// range (both sides of its decade edge), the decade edges and their
// neighbours over the whole range of doubles, exact five-digit ties,
// carries to six digits, subnormals, the largest doubles, NaNs with any
// payload and sign, the infinities and both zeros.
std::vector<double> sweep() {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                9.99995,
                                9.999949999,
                                99999.5,
                                1e-17,
                                1e27,
                                1e28,
                                1e-18,
                                5e-324,
                                -2.2250738585072014e-308,
                                1.7976931348623157e308,
                                -1.7976931348623157e308,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::bit_cast<double>(std::uint64_t{0x7ff0'0000'0000'0001}),
                                std::bit_cast<double>(std::uint64_t{0xfff8'0000'dead'beef}),
                                std::bit_cast<double>(std::uint64_t{0x7fff'ffff'ffff'ffff})};
  std::mt19937_64 gen(7);
  auto both_signs_and_neighbours = [&values](double v) {
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 2 * v + 1),
                     std::nextafter(std::nextafter(v, 0.0), 0.0)}) {
      values.push_back(w);
      values.push_back(-w);
    }
  };
  // Any bits; magnitudes spread over the decades band signals take; values
  // on and next to five-digit ties and decade edges.
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(gen()));
  std::uniform_real_distribution<double> decade(-30.0, 30.0), unit(-1.0, 1.0);
  for (int i = 0; i < 400000; ++i) values.push_back(unit(gen) * std::pow(10.0, decade(gen)));
  std::uniform_int_distribution<int> digits(10000, 99999), q(-25, 25);
  for (int i = 0; i < 100000; ++i) {
    const double tie = (digits(gen) + 0.5) * std::pow(10.0, q(gen));
    const double edge = std::pow(10.0, q(gen));
    for (double v : {tie, edge}) {
      values.push_back(v);
      values.push_back(std::nextafter(v, 0.0));
      values.push_back(-std::nextafter(v, 1e300));
    }
  }
  // Each binade from 2^-1074 to 2^1023, its first and last doubles and a
  // spread of mantissas.
  std::uniform_int_distribution<std::uint64_t> mantissa(0, (std::uint64_t{1} << 52) - 1);
  for (int e = -1074; e <= 1023; ++e) {
    both_signs_and_neighbours(std::ldexp(1.0, e));
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t biased = e < -1022 ? 0 : static_cast<std::uint64_t>(e + 1023);
      values.push_back(std::bit_cast<double>(biased << 52 | mantissa(gen)));
    }
  }
  // The first and last doubles of each 64th of every binade (the block
  // forms look a value's scale up by its binade's six leading fraction bits).
  for (std::uint64_t part = 0; part < (std::uint64_t{2047} << 6); ++part) {
    const std::uint64_t first = part << 46;
    values.push_back(std::bit_cast<double>(first));
    values.push_back(-std::bit_cast<double>(first + (std::uint64_t{1} << 46) - 1));
  }
  // The doubles nearest the powers of ten, and the five-digit numbers just
  // under the next one that carry into it (0.99999|5 x 10^q).
  for (int k = -324; k <= 308; ++k) {
    const double edge = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    if (edge != 0.0) both_signs_and_neighbours(edge);
    const double carry = std::strtod(("9.99995e" + std::to_string(k)).c_str(), nullptr);
    if (std::isfinite(carry) && carry != 0.0) both_signs_and_neighbours(carry);
  }
  // Exact ties: ddddd.5, and ddddd5 x 10^j while exact as a double.
  for (int n = 10000; n < 100000; ++n) {
    values.push_back(n + 0.5);
    values.push_back(-(n + 0.5));
    double t = 10.0 * n + 5.0;
    for (int j = 0; j < 8; ++j, t *= 10.0) values.push_back(t);
  }
  return values;
}

TEST(TableValue, SameBitsAsTheFieldReadBack) {
  const std::vector<double> values = sweep();
  int differ = 0;
  for (const double x : values) {
    const double want = through_the_text(x);
    const double got = table_value(x);
    if (std::bit_cast<std::uint64_t>(want) != std::bit_cast<std::uint64_t>(got) && ++differ <= 5) {
      ADD_FAILURE() << std::hexfloat << x << ": " << want << " through the text, " << got;
    }
  }
  EXPECT_EQ(differ, 0);
}

// The block forms, the vector one (where the processor has it) and the one
// value at a time, give the same bits for blocks of every length.
TEST(TableValue, BlocksGiveTheSameBits) {
  const std::vector<double> values = sweep();
  std::vector<std::pair<const char*, void (*)(const double*, int, double*)>> forms = {
      {"table_values", table_values}, {"one at a time", table_value_detail::values_narrow}};
  if (__builtin_cpu_supports("avx2"))
    forms.emplace_back("four at a time", table_value_detail::values_wide);
  for (const auto& [name, form] : forms) {
    double out[table_block];
    int differ = 0;
    std::size_t at = 0;
    for (int count = 1; at < values.size(); count = count % table_block + 1) {
      const int n = static_cast<int>(std::min<std::size_t>(count, values.size() - at));
      form(values.data() + at, n, out);
      for (int k = 0; k < n; ++k) {
        const double want = through_the_text(values[at + k]);
        if (std::bit_cast<std::uint64_t>(want) != std::bit_cast<std::uint64_t>(out[k]) &&
            ++differ <= 5) {
          ADD_FAILURE() << name << ": " << std::hexfloat << values[at + k] << ": " << want
                        << " through the text, " << out[k];
        }
      }
      at += n;
    }
    EXPECT_EQ(differ, 0) << name;
  }
}

}  // namespace
}  // namespace quendrel::bands
