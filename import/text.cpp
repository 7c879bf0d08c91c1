// SPDX-License-Identifier: Apache-2.0
#include "import/text.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "textio/scan.h"

namespace quendrel::import {

namespace {

// Letters compared without case are ASCII letters (header labels are).
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// substr clamps to the size, so a string shorter than the prefix compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return find_nocase(s.substr(0, prefix.size()), prefix) == 0;
}

// An empty needle is found at 0. The search is a plain scan that compares each start position
// character by character, ASCII letters ignoring case.
std::size_t find_nocase(std::string_view s, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > s.size()) return std::string_view::npos;
  const char first = lower(needle[0]);
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i) {
    if (lower(s[i]) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && lower(s[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Returns the trimmed text after the first separator. An absent separator and nothing after it
// both give an empty view.
std::string_view after(std::string_view s, char separator) {
  const std::size_t p = s.find(separator);
  return p == std::string_view::npos ? std::string_view() : trim(s.substr(p + 1));
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  split_words(s, out);
  return out;
}

// out is cleared, not replaced, so a caller that passes the same vector for each line, as
// read_word_column does, keeps its capacity.
void split_words(std::string_view s, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    const std::size_t b = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
}

// The label may appear anywhere in s, matched without case. The first word after it is returned:
// for "NPTS= 2000 DT" and the label "npts=", the result is "2000".
std::optional<std::string_view> word_after(std::string_view s, std::string_view label) {
  const std::size_t p = find_nocase(s, label);
  if (p == std::string_view::npos) return std::nullopt;
  const auto w = words(s.substr(p + label.size()));
  if (w.empty()) return std::nullopt;
  return w.front();
}

bool read_number(std::string_view text, double& value) {
  // The tool's reader takes more than numbers (INF, NAN, repeat counts);
  // a sample must be a number written with digits.
  if (text.empty()) return false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') i = 1;
  // The text must begin with a digit or a point after an optional sign, so "INF", "NAN", "", "+"
  // and "+-1" are refused before any conversion.
  if (i >= text.size() || !(is_digit(text[i]) || text[i] == '.')) return false;
  // The usual forms ("-.1259993E-02", "1.5057E+0", "-11026") read at once:
  // a correctly rounded conversion gives the double the tool's reader gives.
  // Anything else (exponents written "D" or without a letter, values out of
  // range, malformed texts) goes through the tool's own reader.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc() && stop == end) return true;
  memory_source bytes(text);
  record_reader reader(bytes);
  const read_result r = reader.read_one();
  if (r.outcome != scan_outcome::number) return false;
  // The scanner must have found a single number spanning the whole text. Leading or trailing extra
  // characters refuse it.
  if (reader.value_begin() != 0 || reader.value_end() != text.size()) return false;
  value = r.value;
  return true;
}

bool read_integer(std::string_view text, std::int64_t& value) {
  // A leading '+' is dropped. A lone "+" becomes empty and is refused, and from_chars refuses
  // values out of the int64 range.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string shortest_text(double x) {
  char buffer[64];
  // to_chars with no precision writes the shortest text that reads back to the same double: 1.0 /
  // 200 gives "0.005".
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  (void)ec;  // 64 characters hold every double
  return std::string(buffer, end);
}

std::string interval_text(std::string_view stated) {
  std::string out;
  // A leading point gets a zero: ".005" becomes "0.005". A sign before the point is left as it is.
  if (!stated.empty() && stated[0] == '.') out.push_back('0');
  out += stated;
  return out;
}

std::string interval_of_rate(std::string_view rate, std::size_t line) {
  double r = 0.0;
  // The negated comparison also refuses NaN; zero, negative and infinite rates are refused as
  // well.
  if (!read_number(rate, r) || !(r > 0.0) || !std::isfinite(r)) {
    throw import_error("the sampling rate '" + std::string(rate) + "' is not a positive number",
                       line);
  }
  return shortest_text(1.0 / r);
}

std::optional<fixed_layout> parse_layout(std::string_view text) {
  // Fortran-like edit descriptors. "(5E15.7)" loses its parentheses and gives 5 values per line,
  // each 15 wide, with ".7" skipped. "F10.3" has no count and gives 1 per line.
  text = trim(text);
  while (!text.empty() && (text.front() == '(' || is_blank(text.front()))) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ')' || is_blank(text.back()))) text.remove_suffix(1);
  std::size_t i = 0;
  std::size_t per_line = 0;
  while (i < text.size() && is_digit(text[i]))
    per_line = per_line * 10 + static_cast<std::size_t>(text[i++] - '0');
  if (i == 0) per_line = 1;
  if (i >= text.size()) return std::nullopt;
  const char kind = lower(text[i++]);
  // Only the F, E, I, D and G kinds are accepted, in either case.
  if (kind != 'f' && kind != 'e' && kind != 'i' && kind != 'd' && kind != 'g') return std::nullopt;
  const std::size_t w0 = i;
  std::size_t width = 0;
  while (i < text.size() && is_digit(text[i]))
    width = width * 10 + static_cast<std::size_t>(text[i++] - '0');
  // A missing or zero width, or a zero count such as "0F10", is not a layout.
  if (i == w0 || width == 0 || per_line == 0) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  // Anything after the descriptor, as in "5E15.7X", makes it no layout.
  if (i != text.size()) return std::nullopt;
  // The number width equals the field width: a right-aligned number must reach the end of its
  // field.
  return fixed_layout{per_line, width, width};
}

std::string not_a_number(std::string_view text) {
  std::string out = "'";
  out += text;
  out += "' is not a number";
  return out;
}

// True when any field position of the line holds a readable number. The fixed readers use it to
// tell the end of a block from a bad value.
bool holds_a_number(std::string_view line, const fixed_layout& layout) {
  for (std::size_t k = 0; k < layout.per_line; ++k) {
    const std::size_t start = k * layout.width;
    if (start >= line.size()) break;
    double v = 0.0;
    if (read_number(trim(line.substr(start, layout.width)), v)) return true;
  }
  return false;
}

namespace {

// Cuts up to `n` fields from one line of a block into `out`; returns how many
// the line holds when it ends cleanly before the n-th.
std::size_t read_fields(std::string_view line, std::size_t number, std::size_t n,
                        const fixed_layout& layout, sample_list& out) {
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t start = k * layout.width;
    // A right-aligned number ends at the end of its columns: a line that
    // stops before them was cut.
    if (line.size() < start + layout.number_width) {
      const std::string_view part =
          start < line.size() ? trim(line.substr(start)) : std::string_view();
      if (part.empty()) return k;
      throw import_error("value " + std::to_string(k + 1) + " of the line is cut short ('" +
                             std::string(part) + "')",
                         number);
    }
    const std::string_view text = trim(line.substr(start, layout.width));
    double v = 0.0;
    if (text.empty()) {
      throw import_error("value " + std::to_string(k + 1) + " of the line is blank", number);
    }
    if (!read_number(text, v)) throw import_error(not_a_number(text), number);
    out.add(text, v, number);
  }
  return n;
}

}  // namespace

std::size_t read_fixed_block(const source_file& file, std::size_t first, std::int64_t count,
                             const fixed_layout& layout, sample_list& out) {
  // The last line holds the remainder. With count 12 and 5 per line, the lines take 5, 5 and 2
  // values and the result is first + 3, the line after the block.
  const auto total = static_cast<std::size_t>(count);
  std::size_t done = 0;
  std::size_t number = first;
  // Reservation is capped so that a huge count stated in a header does not reserve memory up
  // front.
  if (total < 100'000'000) out.reserve(out.size() + total);
  while (done < total) {
    if (number > file.line_count()) {
      throw import_error("the file ends after " + std::to_string(done) + " of the " +
                             std::to_string(total) + " values the header states",
                         file.line_count());
    }
    const std::string_view line = file.line(number);
    const std::size_t n = total - done < layout.per_line ? total - done : layout.per_line;
    // A line that holds no number at all is where the block ended; a line
    // that holds some has a bad value, which read_fields names.
    std::size_t got = 0;
    // If read_fields fails on a line with no readable number, that line is where the block
    // stopped, and it is reported as too few values. Otherwise the error about the bad value is
    // rethrown.
    try {
      got = read_fields(line, number, n, layout, out);
    } catch (const import_error&) {
      if (holds_a_number(line, layout)) throw;
      got = 0;
    }
    if (got < n) {
      throw import_error("the block ends after " + std::to_string(done + got) +
                             " values; the header states " + std::to_string(total),
                         number);
    }
    done += n;
    ++number;
  }
  return number;
}

void read_fixed_to_end(const source_file& file, std::size_t first, const fixed_layout& layout,
                       sample_list& out) {
  // Trailing blank lines are not part of the data.
  std::size_t last = file.line_count();
  while (last >= first && trim(file.line(last)).empty()) --last;
  for (std::size_t number = first; number <= last; ++number) {
    const std::string_view line = file.line(number);
    // Every line holds per_line values but the last, which holds the rest.
    std::size_t n = layout.per_line;
    if (number == last) {
      n = 0;
      // The last line's count is the number of non-blank fields from its start: with 5 per line
      // and a last line of two fields, n is 2.
      while (n < layout.per_line && n * layout.width < line.size() &&
             !trim(line.substr(n * layout.width, layout.width)).empty()) {
        ++n;
      }
      if (n == 0) n = 1;  // a last line with nothing readable: report its first field
    }
    const std::size_t got = read_fields(line, number, n, layout, out);
    if (got < n) {
      throw import_error("the line holds " + std::to_string(got) + " values where " +
                             std::to_string(n) + " are due",
                         number);
    }
  }
}

std::int64_t count_values_after(const source_file& file, std::size_t block_first,
                                std::int64_t count, const fixed_layout& layout, std::size_t stop) {
  const auto total = static_cast<std::size_t>(count);
  const std::size_t per = layout.per_line;
  // The count starts on the line after the stated block. When the last block line is partly full
  // (12 values, 5 per line, so 12 % 5 = 2), its fields from index 2 on are counted first. Then
  // each following line before stop is counted, until one holds no number.
  std::size_t number = block_first + (total + per - 1) / per;
  std::int64_t extra = 0;
  auto count_line = [&](std::string_view line, std::size_t from) {
    for (std::size_t k = from; k < per && k * layout.width < line.size(); ++k) {
      double v = 0.0;
      if (read_number(trim(line.substr(k * layout.width, layout.width)), v)) ++extra;
    }
  };
  if (total % per != 0 && total > 0) count_line(file.line(number - 1), total % per);
  while (number <= file.line_count() && number < stop &&
         holds_a_number(file.line(number), layout)) {
    count_line(file.line(number), 0);
    ++number;
  }
  return extra;
}

}  // namespace quendrel::import

namespace quendrel::import {

std::string normalise_units(std::string_view stated) {
  std::string u;
  for (const char c : stated) {
    // Blanks are dropped and ASCII letters lower-cased, so "CM / S^2" becomes "cm/s^2".
    if (!is_blank(c)) u += lower(c);
  }
  // "Gal (cm/s/s)": the name before a parenthesis, "g." a final point.
  const std::size_t paren = u.find('(');
  // The name is cut at a parenthesis that is not at the start: "Gal (cm/s/s)" becomes "gal" and so
  // "cm/s^2". "(g)" stays whole and maps to nothing.
  if (paren != std::string::npos && paren > 0) u.erase(paren);
  while (!u.empty() && (u.back() == '.' || u.back() == ',')) u.pop_back();
  if (u == "g") return "g";
  if (u == "gal" || u == "gals" || u == "cm/s/s" || u == "cm/sec/sec" || u == "cm/sec2" ||
      u == "cm/s^2" || u == "cm/s2" || u == "cm/sec^2" || u == "cm/s**2") {
    return "cm/s^2";
  }
  if (u == "mm/s/s" || u == "mm/sec/sec" || u == "mm/sec2" || u == "mm/s^2" || u == "mm/s2")
    return "mm/s^2";
  if (u == "m/s/s" || u == "m/sec/sec" || u == "m/sec2" || u == "m/s^2" || u == "m/s2")
    return "m/s^2";
  if (u == "counts" || u == "count") return "counts";
  // An unknown unit gives an empty string rather than an error.
  return "";
}

void read_words_to_end(const source_file& file, std::size_t first, sample_list& out) {
  // Every blank-separated word from line first to the end must be a number. Blank lines add
  // nothing.
  for (std::size_t number = first; number <= file.line_count(); ++number) {
    const std::string_view line = file.line(number);
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const std::size_t b = i;
      while (i < line.size() && !is_blank(line[i])) ++i;
      if (i == b) break;
      const std::string_view text = line.substr(b, i - b);
      double v = 0.0;
      if (!read_number(text, v)) throw import_error(not_a_number(text), number);
      out.add(text, v, number);
    }
  }
}

}  // namespace quendrel::import

namespace quendrel::import {

namespace {

// Returns first - 1 when every line from first on is blank, so the column readers below then loop
// zero times and reserve nothing.
std::size_t last_nonblank_line(const source_file& file, std::size_t first) {
  std::size_t last = file.line_count();
  while (last >= first && trim(file.line(last)).empty()) --last;
  return last;
}

}  // namespace

void read_fixed_column(const source_file& file, std::size_t first, const fixed_layout& layout,
                       std::size_t column, sample_list& out) {
  const std::size_t last = last_nonblank_line(file, first);
  const std::size_t start = column * layout.width;
  out.reserve(out.size() + last + 1 - first);
  for (std::size_t number = first; number <= last; ++number) {
    const std::string_view line = file.line(number);
    // Each row up to the last non-blank one must reach the end of the column's number. A blank row
    // in between is refused here or at the blank check below.
    if (line.size() < start + layout.number_width) {
      throw import_error("the row has no value " + std::to_string(column + 1) + " (it is " +
                             std::to_string(line.size()) + " characters long)",
                         number);
    }
    const std::string_view text = trim(line.substr(start, layout.width));
    double v = 0.0;
    if (text.empty())
      throw import_error("value " + std::to_string(column + 1) + " of the row is blank", number);
    if (!read_number(text, v)) throw import_error(not_a_number(text), number);
    out.add(text, v, number);
  }
}

void read_word_column(const source_file& file, std::size_t first, std::size_t columns,
                      std::size_t column, sample_list& out, bool skip_blank_lines) {
  const std::size_t last = last_nonblank_line(file, first);
  out.reserve(out.size() + last + 1 - first);
  std::vector<std::string_view> w;
  for (std::size_t number = first; number <= last; ++number) {
    split_words(file.line(number), w);
    if (w.empty() && skip_blank_lines) continue;
    // Each row must hold exactly columns words. A blank line is skipped only when skip_blank_lines
    // is set; otherwise it fails as 0 values where columns are due.
    if (w.size() != columns) {
      throw import_error("the row holds " + std::to_string(w.size()) + " values where " +
                             std::to_string(columns) + " are due",
                         number);
    }
    double v = 0.0;
    if (!read_number(w[column], v)) throw import_error(not_a_number(w[column]), number);
    out.add(w[column], v, number);
  }
}

}  // namespace quendrel::import

namespace quendrel::import {

// Words are joined by single spaces: "a   b\t c" becomes "a b c".
std::string collapse_blanks(std::string_view s) {
  std::string out;
  for (const auto w : words(s)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::vector<std::string_view> header_values(const source_file& file, std::size_t first,
                                            std::size_t lines, const fixed_layout& layout) {
  std::vector<std::string_view> out;
  for (std::size_t n = first; n < first + lines; ++n) {
    const std::string_view line = file.line(n);
    // Fields are cut at fixed widths until per_line fields or the line end. A partial last field
    // is taken, trimmed, and blank fields give empty views.
    for (std::size_t k = 0; k < layout.per_line && k * layout.width < line.size(); ++k) {
      out.push_back(trim(line.substr(k * layout.width, layout.width)));
    }
  }
  return out;
}

}  // namespace quendrel::import
