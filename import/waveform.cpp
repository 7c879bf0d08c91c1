// SPDX-License-Identifier: Apache-2.0
#include "import/waveform.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace quendrel::import {

// The float overload of to_chars, given no format or precision, writes the shortest text that
// reads back as the same float; widening to double first would print the float's longer exact
// double digits instead.
std::string float_text(float x) {
  char buffer[48];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  (void)ec;  // 48 characters hold every float
  return std::string(buffer, end);
}

made_samples::made_samples(sample_list& out, std::size_t expected) : out_(out) {
  // Never fewer bytes than a string holds in itself, so that the views into
  // `storage` stay valid when the channel is moved; the texts are cut from
  // it once it is whole.
  out_.storage.clear();
  // For example, 1000 expected samples reserve 16064 bytes. A longer average text makes append
  // reallocate, which is why views are cut only in finish and never during the adds.
  out_.storage.reserve(expected * 16 + 64);
  out_.texts.clear();
  out_.values.clear();
  out_.lines.clear();
  out_.values.reserve(expected);
  ends_.reserve(expected);
}

void made_samples::finish() {
  // Each entry of ends_ is the end offset of one text in storage, so text k runs from the previous
  // end to its own; ends 3 and 7 give [0,3) and [3,7).
  const std::string_view all(out_.storage);
  out_.texts.reserve(ends_.size());
  std::size_t begin = 0;
  for (const std::size_t end : ends_) {
    out_.texts.push_back(all.substr(begin, end - begin));
    begin = end;
  }
  out_.lines.assign(ends_.size(), 0);  // a binary file has no lines
}

void made_samples::add_text(const char* begin, const char* end) {
  out_.storage.append(begin, end);
  double value = 0.0;
  // The value is parsed back from the stored text rather than taken from the binary number, so a
  // float 0.02f is kept as the double 0.02.
  std::from_chars(begin, end, value);
  out_.values.push_back(value);
  ends_.push_back(out_.storage.size());
}

void made_samples::add_integer(std::int64_t v) {
  // The longest int64 text, -9223372036854775808, is 20 characters.
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  (void)ec;
  add_text(buffer, end);
}

void made_samples::add_float(float v) {
  char buffer[48];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  (void)ec;
  add_text(buffer, end);
}

void made_samples::add_double(double v) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  (void)ec;
  add_text(buffer, end);
}

namespace {

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts January and February as months of the year before, so that a leap day falls at the end
  // of the counted year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of that March-based year: March 1 gives 0, January 1 gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Tracing 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080
  // - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::int64_t utc_microseconds(int year, int day_of_year, int hour, int minute, int second,
                              std::int64_t micro) {
  // Day 2 of 1970 gives days 1, that is 86400000000 microseconds.
  const std::int64_t days = days_from_civil(year, 1, 1) + day_of_year - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 * 1000000 +
         static_cast<std::int64_t>(second) * 1000000 + micro;
}

std::string utc_text(std::int64_t microseconds) {
  std::int64_t days = microseconds / 86400000000LL;
  std::int64_t rest = microseconds % 86400000000LL;
  // Integer division truncates toward zero, so negative times are moved down a day: -1 gives
  // 1969-12-31T23:59:59.999999Z.
  if (rest < 0) {
    rest += 86400000000LL;
    --days;
  }
  // civil_from_days
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  const std::int64_t seconds = rest / 1000000;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                static_cast<long long>(rest % 1000000));
  return buffer;
}

std::string json_string(std::string_view s) {
  try {
    // By default, dump throws when the string is not valid UTF-8, which sends control to the
    // fallback below.
    return nlohmann::json(std::string(s)).dump();
  } catch (const nlohmann::json::exception&) {
    // Not UTF-8: each byte is a character of ISO-8859-1.
    std::string utf8;
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        utf8 += ch;
      } else {
        // Byte 0xE9 becomes 0xC3 0xA9, the UTF-8 form of U+00E9.
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return nlohmann::json(utf8).dump();
  }
}

std::string json_string_or_null(std::string_view s) {
  // An empty text becomes a JSON null, not "".
  return s.empty() ? std::string("null") : json_string(s);
}

}  // namespace quendrel::import
