// SPDX-License-Identifier: Apache-2.0
#include "import/channel.h"

#include <cmath>

#include "import/text.h"

namespace quendrel::import {

channel_record import_channel(const source_file& file, const format& fmt, std::size_t index,
                              const read_options& options) {
  channel_record r;
  r.format = std::string(fmt.name());
  const std::vector<std::string> names = fmt.channels_with(file, options);
  r.channels_in_file = names.size();
  r.channel = index < names.size() ? names[index] : std::string();
  r.number = index + 1;
  r.data = fmt.read(file, index, options);
  channel_data& d = r.data;

  double dt = 0.0;
  if (d.dt_text.empty()) throw import_error("the header states no sampling interval");
  if (!read_number(d.dt_text, dt) || !(dt > 0.0) || !std::isfinite(dt)) {
    throw import_error("the sampling interval '" + d.dt_text + "' is not a positive number");
  }

  sample_list& s = d.samples;
  r.block_values = static_cast<std::int64_t>(s.size()) + d.values_after;
  if (s.size() == 0) throw import_error("the acceleration block holds no values");
  if (d.npts_stated >= 0) {
    const auto stated = static_cast<std::size_t>(d.npts_stated);
    if (stated == 0) throw import_error("the header states 0 samples");
    if (s.size() < stated) {
      throw import_error("the block holds " + std::to_string(s.size()) + " values; the header states " +
                         std::to_string(stated));
    }
    if (s.size() > stated || d.values_after > 0) {
      d.warnings.push_back("the block holds " + std::to_string(r.block_values) + " values, the header states " +
                           std::to_string(stated) + "; the first " + std::to_string(stated) +
                           " are written");
      s.texts.resize(stated);
      s.values.resize(stated);
      s.lines.resize(stated);
    }
  }
  if (s.size() > tool_sample_limit) {
    d.warnings.push_back(std::to_string(s.size()) + " samples are written; quendrel reads only the first " +
                         std::to_string(tool_sample_limit));
  }

  // The largest absolute value, first occurrence.
  std::size_t best = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (std::fabs(s.values[i]) > std::fabs(s.values[best])) best = i;
  }
  r.peak = {best + 1, s.texts[best], s.values[best]};
  return r;
}

std::string sample_time_text(std::string_view dt_text, std::size_t sample) {
  const std::size_t steps = sample - 1;
  // A plain decimal: digits with at most one point.
  std::string digits;
  std::size_t fraction = 0;
  bool point = false;
  bool plain = !dt_text.empty();
  for (const char c : dt_text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      plain = false;
    }
  }
  if (!plain || digits.empty()) {
    double dt = 0.0;
    read_number(dt_text, dt);
    return shortest_text(static_cast<double>(steps) * dt);
  }
  // digits times steps, from the last digit up.
  std::string product;
  unsigned long long carry = 0;
  for (std::size_t i = digits.size(); i-- > 0;) {
    const unsigned long long v = static_cast<unsigned long long>(digits[i] - '0') * steps + carry;
    product.insert(product.begin(), static_cast<char>('0' + v % 10));
    carry = v / 10;
  }
  while (carry > 0) {
    product.insert(product.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  while (product.size() <= fraction) product.insert(product.begin(), '0');
  std::string whole = product.substr(0, product.size() - fraction);
  std::string frac = product.substr(product.size() - fraction);
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace quendrel::import
