// SPDX-License-Identifier: Apache-2.0
#include "import/channel.h"

#include <cmath>
#include <cstdio>

#include "import/text.h"

namespace quendrel::import {

namespace {

// Four significant digits, for a message.
std::string approximate(double x) {
  char buffer[32];
  // %.4g keeps four significant digits and switches to exponent form for very small or large
  // magnitudes, so 0.123456 gives "0.1235" and 123456 gives "1.235e+05".
  std::snprintf(buffer, sizeof buffer, "%.4g", x);
  return buffer;
}

}  // namespace

// Reads one channel through the format, then refuses it with import_error when the interval,
// quantity, sample count or any value fails its check; the kept samples may be cut to the stated
// count and demeaned, and the record gets the mean, the RMS and peak about it, and the peak
// written.
channel_record import_channel(const source_file& file, const format& fmt, std::size_t index,
                              const read_options& options) {
  channel_record r;
  r.format = std::string(fmt.name());
  const std::vector<std::string> names = fmt.channels_with(file, options);
  r.channels_in_file = names.size();
  // An index past the listed names leaves the channel name empty; the format's read is still asked
  // for that index.
  r.channel = index < names.size() ? names[index] : std::string();
  r.number = index + 1;
  r.data = fmt.read(file, index, options);
  channel_data& d = r.data;

  double dt = 0.0;
  const std::string where =
      d.facts.dt_source.empty() ? std::string() : " (" + d.facts.dt_source + ")";
  if (d.dt_text.empty()) throw import_error("the header states no sampling interval");
  // Writing !(dt > 0.0) also refuses NaN, which every ordered comparison fails.
  if (!read_number(d.dt_text, dt) || !(dt > 0.0) || !std::isfinite(dt)) {
    throw import_error("the sampling interval '" + d.dt_text + "'" + where +
                       " is not a positive number");
  }
  if (dt < shortest_interval || dt > longest_interval) {
    throw import_error("the sampling interval " + d.dt_text + " s" + where +
                       " is outside 1e-05 to 10 s: not the interval of a record");
  }

  r.quantity = d.facts.quantity.empty() ? std::string("acceleration") : d.facts.quantity;
  if (r.quantity != "acceleration" && !options.any_quantity) {
    const std::string from =
        d.facts.quantity_source.empty() ? std::string() : " (" + d.facts.quantity_source + ")";
    throw import_error("the series is " + r.quantity + from +
                       ", not acceleration; --any-quantity imports it");
  }

  sample_list& s = d.samples;
  // values_after counts values past those kept in samples, so block_values is what the block held
  // and is what the warning reports.
  r.block_values = static_cast<std::int64_t>(s.size()) + d.values_after;
  if (s.size() == 0) throw import_error("the acceleration block holds no values");
  // A negative npts_stated means the header states no count, and the count checks are skipped.
  if (d.npts_stated >= 0) {
    const auto stated = static_cast<std::size_t>(d.npts_stated);
    if (stated == 0) throw import_error("the header states 0 samples");
    if (s.size() < stated) {
      throw import_error("the block holds " + std::to_string(s.size()) +
                         " values; the header states " + std::to_string(stated));
    }
    // With 100 stated and 103 read, the warning names 103 and 100; texts, values and lines are cut
    // together so they stay the same length.
    if (s.size() > stated || d.values_after > 0) {
      d.warnings.push_back("the block holds " + std::to_string(r.block_values) +
                           " values, the header states " + std::to_string(stated) + "; the first " +
                           std::to_string(stated) + " are written");
      s.texts.resize(stated);
      s.values.resize(stated);
      s.lines.resize(stated);
    }
  }
  // Only a warning: every sample is still kept and written.
  if (s.size() > tool_sample_limit) {
    d.warnings.push_back(std::to_string(s.size()) +
                         " samples are written; quendrel reads only the first " +
                         std::to_string(tool_sample_limit));
  }

  // Runs after the cut, so a non-finite value past the stated count is dropped rather than
  // refused.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!std::isfinite(s.values[i])) {
      throw import_error("'" + std::string(s.texts[i]) + "' is beyond the range of a double",
                         s.lines[i]);
    }
  }

  // The offset: the mean, the RMS about it, the peak about it.
  const auto n = static_cast<double>(s.size());
  // n is never zero here: an empty block was refused above.
  double sum = 0.0;
  for (const double v : s.values) sum += v;
  r.mean = sum / n;
  double squares = 0.0;
  std::size_t best = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double v = s.values[i] - r.mean;
    squares += v * v;
    // The strict comparison keeps the first sample among equal deviations.
    if (std::fabs(v) > std::fabs(s.values[best] - r.mean)) best = i;
  }
  r.rms_about_mean = std::sqrt(squares / n);
  r.peak_demeaned_sample = best + 1;
  r.peak_demeaned_text = shortest_text(s.values[best] - r.mean);
  // For samples 5, 5, 5 the mean is 5 and the RMS about it 0, so the test passes and the message
  // says "more than" instead of dividing by zero.
  if (std::fabs(r.mean) > mean_warning_ratio * r.rms_about_mean && !options.demean) {
    const std::string times = r.rms_about_mean > 0.0
                                  ? approximate(std::fabs(r.mean) / r.rms_about_mean) + " times"
                                  : std::string("more than");
    d.warnings.push_back(
        "the mean " + approximate(r.mean) + " is " + times + " the RMS about it (" +
        approximate(r.rms_about_mean) +
        "; the rule: more than 0.1 times): an offset that rings through every band; --demean "
        "subtracts it");
  }

  if (options.demean) {
    // New texts for every sample, in storage of their own (the old texts may
    // live in the old storage).
    std::string storage;
    std::vector<std::size_t> ends;
    ends.reserve(s.size());
    storage.reserve(s.size() * 24 + 64);
    for (std::size_t i = 0; i < s.size(); ++i) {
      s.values[i] -= r.mean;
      storage += shortest_text(s.values[i]);
      ends.push_back(storage.size());
    }
    s.storage = std::move(storage);
    // The views are built from s.storage after the move, so they point into the buffer the record
    // keeps.
    const std::string_view all(s.storage);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      s.texts[i] = all.substr(begin, ends[i] - begin);
      begin = ends[i];
    }
    r.processing.emplace_back("demean");
  }

  // The largest absolute value written, first occurrence.
  best = 0;
  // Runs after any demean, so the peak is that of the values written; the strict comparison keeps
  // the first largest.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (std::fabs(s.values[i]) > std::fabs(s.values[best])) best = i;
  }
  r.peak = {best + 1, s.texts[best], s.values[best]};
  return r;
}

// Time of a one-based sample, (sample - 1) times dt, worked digit by digit in decimal when dt_text
// is plain, so no binary rounding enters.
std::string sample_time_text(std::string_view dt_text, std::size_t sample) {
  const std::size_t steps = sample - 1;
  // A plain decimal: digits with at most one point.
  std::string digits;
  std::size_t fraction = 0;
  bool point = false;
  // An empty text, a sign, an exponent or a second point makes the text not plain.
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
  // A text such as "1e-2" falls back to a double product printed in its shortest form.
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

// An empty selector picks every channel, an integer picks the one at that one-based position, and
// any other text picks each name equal to it ignoring case.
std::vector<std::size_t> pick_channels(const std::vector<std::string>& names,
                                       const std::string& selector) {
  std::vector<std::size_t> out;
  if (selector.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(i);
    return out;
  }
  std::int64_t n = 0;
  // A selector that reads as an integer is never matched by name; 0 or a number past the count
  // picks nothing.
  if (read_integer(selector, n)) {
    if (n >= 1 && static_cast<std::size_t>(n) <= names.size())
      out.push_back(static_cast<std::size_t>(n - 1));
    return out;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Equal length plus a case-insensitive find at position 0 makes it a whole-name match.
    if (names[i].size() == selector.size() && find_nocase(names[i], selector) == 0)
      out.push_back(i);
  }
  return out;
}

}  // namespace quendrel::import
