// SPDX-License-Identifier: Apache-2.0
// The record scanner: one read of one value from a stream of bytes, as a
// state machine that returns its outcome instead of ending the run.
//
// The production reader (textio/reader.h) runs it over "accelerogram.dat" and
// turns a failure into the failure report; tests and fuzz targets run it over
// bytes in memory:
//
//   memory_source bytes("0.01\n1.5\n");
//   record_reader reader(bytes);
//   read_result r = reader.read_one();  // number 0.01
//
// A read starts at the start of a line and, unless it fails, leaves the
// position at the start of the next line it has not looked into.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textio/value_text.h"

namespace quendrel {

// ---------------------------------------------------------------- sources

// What a source hands over: the next bytes, or none. No bytes and no error
// number is the end of the input.
struct chunk {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  int error_number = 0;  // nonzero: the platform's read failed with this errno
};

// The bytes of a record, front to back. A chunk stays valid until the next
// call. After the end or a failure the reader asks no more.
class byte_source {
 public:
  virtual chunk next_chunk() = 0;

 protected:
  ~byte_source() = default;
};

// Bytes in memory (not copied: they must outlive the source), handed out
// chunk_size at a time. With fail_at inside the bytes, the bytes from that
// offset on are never handed out: the source fails with error_number there.
class memory_source final : public byte_source {
 public:
  static constexpr std::size_t whole = SIZE_MAX;

  explicit memory_source(std::string_view bytes, std::size_t chunk_size = whole,
                         std::size_t fail_at = whole, int error_number = EIO);
  chunk next_chunk() override;

 private:
  std::string_view bytes_;
  std::size_t chunk_size_;
  std::size_t fail_at_;
  int error_number_;
  std::size_t offset_ = 0;
};

// ---------------------------------------------------------- state machine

// clang-format off
enum class char_class : std::uint8_t {
  blank,        // space, tab, carriage return (a CR never ends a line)
  line_end,     // line feed
  comma,        // the value separators ",", ";" and "/"
  semicolon,
  slash,
  digit,        // "0" ... "9"
  sign,         // "+" "-"
  point,        // "." (the only decimal mark)
  exponent,     // "E" "e" "D" "d" "Q" "q": all mean a power of ten
  repeat_mark,  // "*"
  letter_i,     // the letters of INF, INFINITY and NAN, either case
  letter_n,
  letter_f,
  letter_t,
  letter_y,
  letter_a,
  open_paren,   // "(" and ")" around the text of a NaN
  close_paren,
  other,        // every other byte, NUL and 0x80 ... 0xFF included
  end_of_file,  // no byte: the input has ended
};

char_class classify(unsigned char c);

enum class scan_state : std::uint8_t {
  // Finding the value
  line_start,       // passing blanks at the start of the read's first line
  blank_line,       // a blank line was passed: a comma or a slash means something else now
  after_comma,      // a comma after a blank line, passing the blanks after it
  // Scanning the value
  start,            // the first character of the value
  digits,           // digits only: could still be a repeat count
  point_digits,     // began with a point: never a repeat count
  mantissa,         // after a sign or a count: digits, no point yet
  point_mantissa,   // digits after a point has been seen
  sign,             // after a leading sign
  exponent_mark,    // after an exponent letter
  exponent_start,   // the exponent needs a digit
  exponent_digits,
  count,            // after the repeat mark
  word_i,           // "I" read: INF or INFINITY
  word_in,
  word_inf,         // a terminator here completes an infinity
  word_infi,
  word_infin,
  word_infini,
  word_infinit,
  word_infinity,
  word_n,           // "N" read: NAN
  word_na,
  word_nan,         // a terminator here completes a NaN
  nan_text,         // inside the parentheses after NAN
  nan_closed,       // after the ")"
  // Ending a read
  after_value,      // passing blanks after the value
  after_separator,  // a comma or semicolon was consumed: passing blanks
  after_slash,      // a slash was consumed: is it the last byte of the file?
  rest_of_line,     // discarding through the line feed
};

const char* state_name(scan_state s);

enum class action : std::uint8_t {
  pass,               // consume the character
  recheck,            // leave the character for the next state
  digit,              // consume it as a mantissa digit
  point,              // consume the point
  sign,               // consume the sign of the value
  exponent_sign,      // consume a sign that starts the exponent
  exponent_digit,     // consume an exponent digit
  repeat,             // consume the repeat mark: test the count, start the value again
  complete_number,    // the value text is finished; the character stays for the ending
  complete_infinity,
  complete_nan,
  empty,              // an empty value; the character stays for the ending
  bad,                // the character makes the value bad
  end_of_file,        // the read meets the end of the file
  slash_at_end,       // the slash that ended the value was the last byte of the file
  done,               // consume the line feed (if not at the end); the read is over
};
// clang-format on

struct transition {
  action act;
  scan_state next;
};

// One rule of the machine: what the character class does in the state.
transition step(scan_state s, char_class c);

// ------------------------------------------------------------- one read

enum class scan_outcome : std::uint8_t {
  number,       // a value was converted
  empty,        // an empty value
  end_of_file,  // the read met the end of the file (after a number only in the slash case)
  failure,      // the read failed; `failure` says why
};

enum class read_failure : std::uint8_t {
  none,
  bad_real,         // a character that the scanner's state does not accept
  no_digit,         // a number text without a digit before its exponent: ".", "+.", ".e5"
  zero_repeat,      // a repeat count of 0 ("0*5", "000*5")
  repeat_overflow,  // a repeat count above 200000000, however long its text
  platform,         // the platform's read failed; error_number says why
};

struct read_result {
  scan_outcome outcome = scan_outcome::end_of_file;
  read_failure failure = read_failure::none;
  // `value` goes into the target: a number, or the number before a final slash.
  bool stored = false;
  double value = 0.0;
  int error_number = 0;  // for read_failure::platform
};

// The reason text of a failure report, item number 1 filled in.
std::string_view reason_text(read_failure failure, int error_number);

class record_reader {
 public:
  explicit record_reader(byte_source& source) : source_(&source) {}

  // Reads one value from the start of the current line.
  read_result read_one();

  // Bytes consumed so far, and where the text of the last completed value
  // began and ended (after a repeat count: the text after the "*"), counted
  // from the start of the input. For checks that look at the raw bytes.
  std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(pos_ - chunk_begin_); }
  std::uint64_t value_begin() const { return value_begin_; }
  std::uint64_t value_end() const { return value_end_; }

 private:
  // The current byte, or -1 when there is none (end of input or failure).
  int peek() { return pos_ != end_ ? *pos_ : refill(); }
  int refill();
  read_result failed(read_failure f) const;

  byte_source* source_;
  const unsigned char* pos_ = nullptr;
  const unsigned char* end_ = nullptr;
  const unsigned char* chunk_begin_ = nullptr;
  std::uint64_t base_ = 0;  // bytes of the chunks before the current one
  std::uint64_t value_begin_ = 0;
  std::uint64_t value_end_ = 0;
  bool drained_ = false;  // the source has ended or failed; it is not asked again
  int error_number_ = 0;  // why it failed, 0 at a plain end
  value_text text_;
};

}  // namespace quendrel
