// SPDX-License-Identifier: Apache-2.0
// bands/table_value.h against the text it stands in for: the field written
// by the tool's formatter, read back by quendrel-bands' reader.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "bands/field_read.h"
#include "bands/table_value.h"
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

TEST(TableValue, SameBitsAsTheFieldReadBack) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 9.99995, 9.999949999, 99999.5, 1e-17, 1e27, 1e28,
                                1e-18, 5e-324, -2.2250738585072014e-308, 1.7976931348623157e308,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                std::bit_cast<double>(std::uint64_t{0x7ff0'0000'0000'0001})};
  std::mt19937_64 gen(7);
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

}  // namespace
}  // namespace quendrel::bands
