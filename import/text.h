// SPDX-License-Identifier: Apache-2.0
// Helpers every format uses: blanks, labels, number texts, intervals, and
// the two ways a block of values is cut (fixed columns, or blanks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/format.h"
#include "import/source.h"

namespace quendrel::import {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool starts_with_nocase(std::string_view s, std::string_view prefix);
// Position of `needle` in `s`, letters compared without case; npos if absent.
std::size_t find_nocase(std::string_view s, std::string_view needle);
// The text after the first `separator`, trimmed; empty when there is none.
std::string_view after(std::string_view s, char separator);
// The blank-separated words of a line.
std::vector<std::string_view> words(std::string_view s);
void split_words(std::string_view s, std::vector<std::string_view>& out);
// The first word of `s` after `label` (letters compared without case).
std::optional<std::string_view> word_after(std::string_view s, std::string_view label);

// True when the whole text is one number as the tool reads a sample line
// (digits, at most one point, an optional exponent; no words such as INF,
// no repeat count), and then its value as the tool reads it.
bool read_number(std::string_view text, double& value);
// An integer text (an optional sign, digits) and its value.
bool read_integer(std::string_view text, std::int64_t& value);

// The shortest decimal text that reads back as exactly `x`.
std::string shortest_text(double x);
// An interval text as the file writes it, with a 0 before a leading point.
std::string interval_text(std::string_view stated);
// The mean step of a time column as the shortest decimal within 1e-7 of it.
std::string interval_of_mean_step(double dt);
// The interval of a stated sampling rate: shortest text of 1.0 / rate.
// Throws import_error when the rate is not a positive number.
std::string interval_of_rate(std::string_view rate, std::size_t line);

// Fixed columns: `per_line` values of `width` characters, each number right
// aligned in the first `number_width` characters of its field (the rest of
// the field is blank).
struct fixed_layout {
  std::size_t per_line;
  std::size_t width;
  std::size_t number_width;
};

// A layout named the usual way in headers: "8f9.6" (8 values of 9
// characters), "(1E15.6)", "10I8", "3F10.4". nullopt when it is not one.
std::optional<fixed_layout> parse_layout(std::string_view text);

// Reads `count` values from line `first` on, `per_line` to a line (the last
// line of the block holds the rest). Throws import_error for a file that ends
// early, a line that holds no value where one is due (the block ended
// early), a field cut short and a field that is not a number. Returns the
// number of the line after the block.
std::size_t read_fixed_block(const source_file& file, std::size_t first, std::int64_t count,
                             const fixed_layout& layout, sample_list& out);

// Reads every line from `first` to the end of the file (blank lines at the
// end ignored) as fixed columns; the last line may be short.
void read_fixed_to_end(const source_file& file, std::size_t first, const fixed_layout& layout,
                       sample_list& out);

// Counts the values that follow a block read by read_fixed_block: the rest of
// its last line, then the lines after it up to the first line that holds no
// number, the line `stop` or the end of the file.
std::int64_t count_values_after(const source_file& file, std::size_t block_first,
                                std::int64_t count, const fixed_layout& layout,
                                std::size_t stop = static_cast<std::size_t>(-1));

// True when at least one field of the line is a number (in fixed columns).
bool holds_a_number(std::string_view line, const fixed_layout& layout);

// The message for a field that is not a number.
std::string not_a_number(std::string_view text);

}  // namespace quendrel::import

namespace quendrel::import {

// The normalised name of a unit as headers write it: g, cm/s^2 (gal,
// cm/sec2, cm/s/s ...), mm/s^2, m/s^2, counts; empty when not one of these.
std::string normalise_units(std::string_view stated);

// Blank-separated values from line `first` to the end of the file (blank
// lines skipped); every word must be a number.
void read_words_to_end(const source_file& file, std::size_t first, sample_list& out);

}  // namespace quendrel::import

namespace quendrel::import {

// One column of a table whose rows run from line `first` to the end of the
// file (blank lines at the end ignored): field `column` (0-based) of each
// row, cut by the fixed layout.
void read_fixed_column(const source_file& file, std::size_t first, const fixed_layout& layout,
                       std::size_t column, sample_list& out);

// The same for rows of `columns` blank-separated values; with
// `skip_blank_lines`, blank lines between rows are passed over.
void read_word_column(const source_file& file, std::size_t first, std::size_t columns,
                      std::size_t column, sample_list& out, bool skip_blank_lines = false);

}  // namespace quendrel::import

namespace quendrel::import {

// The text with every run of blanks made one space, trimmed.
std::string collapse_blanks(std::string_view s);

// The values of a header block of `lines` lines in a fixed layout, from line
// `first` on, as trimmed texts (the layout's fields in row order).
std::vector<std::string_view> header_values(const source_file& file, std::size_t first,
                                            std::size_t lines, const fixed_layout& layout);

}  // namespace quendrel::import
