// SPDX-License-Identifier: Apache-2.0
#include "bands/spectrum_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "response/spectrum.h"

namespace quendrel::bands {

namespace {

// A whole decimal number ("0.05", "1e-2"); false for anything else, an
// empty text included.
bool number(std::string_view text, double& x) {
  // from_chars reads "inf" and "nan", and isfinite then refuses them. A leading plus sign or space
  // is refused by from_chars itself.
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, x);
  return r.ec == std::errc{} && r.ptr == end && std::isfinite(x);
}

// A value out of the range of int makes from_chars report result_out_of_range, so it is refused.
bool whole(std::string_view text, int& n) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, n);
  return r.ec == std::errc{} && r.ptr == end;
}

// Always gives at least one part. "a,,b" gives "a", "" and "b", and an empty text gives one empty
// part, which number and whole refuse.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(text);
  out += '\'';
  return out;
}

// Periods are kept in the order given, and repeats are kept.
std::string take_periods(std::string_view value, std::vector<double>& periods) {
  periods.clear();
  for (const std::string_view item : split(value, ',')) {
    double p = 0.0;
    if (!number(item, p) || !(p > 0.0)) {
      return "--periods: " + quoted(item) + " is not a period in seconds above 0";
    }
    periods.push_back(p);
    // Checked after the push, so it is the period after the most_periods-th that is refused.
    if (periods.size() > most_periods)
      return "--periods: more than " + std::to_string(most_periods) + " periods";
  }
  return {};
}

std::string take_periods_from(std::string_view value, std::vector<double>& periods) {
  const std::vector<std::string_view> parts = split(value, ':');
  double first = 0.0, last = 0.0;
  int count = 0;
  // "0.01:10:100" gives first 0.01, last 10 and 100 periods. Whether first is below last is not
  // checked here.
  if (parts.size() != 3 || !number(parts[0], first) || !number(parts[1], last) ||
      !whole(parts[2], count)) {
    return "--periods-from: " + quoted(value) + " is not FIRST:LAST:COUNT (as 0.01:10:100)";
  }
  if (!(first > 0.0) || !(last > 0.0)) {
    return "--periods-from: " + quoted(value) + ": the periods must be above 0";
  }
  // count is known to be at least 1 before the cast, so a negative count never wraps to a large
  // size.
  if (count < 1 || static_cast<std::size_t>(count) > most_periods) {
    return "--periods-from: " + quoted(value) + ": the count must be 1 to " +
           std::to_string(most_periods);
  }
  periods = response::log_spaced_periods(first, last, count);
  return {};
}

std::string take_dampings(std::string_view value, std::vector<double>& dampings) {
  dampings.clear();
  for (const std::string_view item : split(value, ',')) {
    double z = 0.0;
    if (!number(item, z) || !(z >= 0.0 && z < 1.0)) {
      return "--damping: " + quoted(item) + " is not a damping ratio of at least 0 and below 1";
    }
    dampings.push_back(z);
    if (dampings.size() > most_dampings)
      return "--damping: more than " + std::to_string(most_dampings) + " ratios";
  }
  return {};
}

std::string take_sum(std::string_view value, std::vector<int>& bands) {
  bands.clear();
  for (const std::string_view item : split(value, ',')) {
    const std::size_t dash = item.find('-');
    int low = 0, high = 0;
    // With no dash, the comma expression sets high to low, so "7" is the range 7 to 7. "-5" has an
    // empty low part, which whole refuses.
    const bool ok = dash == std::string_view::npos
                        ? whole(item, low) && (high = low, true)
                        : whole(item.substr(0, dash), low) && whole(item.substr(dash + 1), high);
    if (!ok || low < 1 || high > nbands || low > high) {
      return "--sum: " + quoted(item) + " is not a band (1 to 32) or a range of bands (as 9-18)";
    }
    for (int b = low; b <= high; ++b) {
      // Repeats are dropped and the order of first mention is kept: "3,1-4" gives 3, 1, 2, 4.
      if (std::find(bands.begin(), bands.end(), b) == bands.end()) bands.push_back(b);
    }
  }
  return {};
}

}  // namespace

// --spectrum only turns the spectrum on. Every other option is one that goes only with it, and the
// first such option is remembered so finish can name it.
std::string spectrum_options::take(std::string_view option, std::string_view value) {
  if (option == "--spectrum") {
    on = true;
    return {};
  }
  if (!spectrum_only_) first_spectrum_only_ = option;
  spectrum_only_ = true;
  const auto once = [](bool& have, std::string_view name) -> std::string {
    if (have) return std::string(name) + " is given twice";
    have = true;
    return {};
  };
  if (option == "--damping") {
    if (std::string e = once(have_dampings_, option); !e.empty()) return e;
    return take_dampings(value, request.dampings);
  }
  if (option == "--periods" || option == "--periods-from") {
    // One flag covers both options, so a second --periods-from after --periods is refused too.
    if (have_periods_) return "give the periods once, by --periods or by --periods-from";
    have_periods_ = true;
    return option == "--periods" ? take_periods(value, request.periods)
                                 : take_periods_from(value, request.periods);
  }
  if (option == "--sum") {
    if (std::string e = once(have_sum_, option); !e.empty()) return e;
    return take_sum(value, request.sum_bands);
  }
  // --rotd
  if (std::string e = once(rotd, option); !e.empty()) return e;
  // The flag is already set, so a --rotd given again after an empty value reports "given twice".
  if (value.empty()) return "--rotd needs a folder name";
  other = value;
  return {};
}

std::string spectrum_options::finish(std::size_t folders, bool have_csv) {
  // Options that go only with --spectrum are an error without it. With neither, there is nothing
  // to check.
  if (!on) {
    return spectrum_only_ ? first_spectrum_only_ + " goes with --spectrum" : std::string();
  }
  if (have_csv) return "--csv does not go with --spectrum";
  // folders is the count of folders given, and --rotd pairs only a single folder.
  if (rotd && folders > 1) return "--rotd takes one folder, not " + std::to_string(folders);
  // The defaults are filled in only here, after every option has been taken.
  if (!have_periods_) request.periods = response::default_periods();
  if (!have_dampings_) request.dampings = {0.05};
  return {};
}

}  // namespace quendrel::bands
