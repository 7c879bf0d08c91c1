// SPDX-License-Identifier: Apache-2.0
#include "textio/scan.h"

#include <array>

#include "textio/error_output.h"

namespace quendrel {

// ---------------------------------------------------------------- sources

memory_source::memory_source(std::string_view bytes, std::size_t chunk_size, std::size_t fail_at,
                             int error_number)
    : bytes_(bytes),
      chunk_size_(chunk_size == 0 ? 1 : chunk_size),
      fail_at_(fail_at),
      error_number_(error_number) {}

// Hands out the bytes in pieces of at most chunk_size_, stopping at fail_at_ when that comes
// before the end. For example, 10 bytes, chunk_size 4 and fail_at 6 give chunks of 4 and 2 bytes,
// then a failure chunk.
chunk memory_source::next_chunk() {
  // The smaller of fail_at_ and the length decides where the chunks stop. If fail_at_ equals the
  // length, the end of the bytes reports the failure, not a plain end.
  const std::size_t stop = fail_at_ < bytes_.size() ? fail_at_ : bytes_.size();
  if (offset_ >= stop) {
    // A failure chunk has no data and carries error_number_. The plain end is a chunk with every
    // member zero.
    if (stop == fail_at_) return {nullptr, 0, error_number_};
    return {};
  }
  const std::size_t left = stop - offset_;
  // The last chunk before stop may be shorter than chunk_size_.
  const std::size_t n = left < chunk_size_ ? left : chunk_size_;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data()) + offset_;
  offset_ += n;
  return {data, n, 0};
}

// ---------------------------------------------------------- state machine

namespace {

// Bytes not set below, all bytes from 128 up among them, stay other. '\r' is a blank, so a CR LF
// line ends at its LF with the CR skipped as a blank. D and Q mark an exponent as E does.
constexpr std::array<char_class, 256> class_table = [] {
  std::array<char_class, 256> t{};
  for (auto& k : t) k = char_class::other;
  t[' '] = t['\t'] = t['\r'] = char_class::blank;
  t['\n'] = char_class::line_end;
  t[','] = char_class::comma;
  t[';'] = char_class::semicolon;
  t['/'] = char_class::slash;
  for (int c = '0'; c <= '9'; ++c) t[c] = char_class::digit;
  t['+'] = t['-'] = char_class::sign;
  t['.'] = char_class::point;
  t['E'] = t['e'] = t['D'] = t['d'] = t['Q'] = t['q'] = char_class::exponent;
  t['*'] = char_class::repeat_mark;
  t['I'] = t['i'] = char_class::letter_i;
  t['N'] = t['n'] = char_class::letter_n;
  t['F'] = t['f'] = char_class::letter_f;
  t['T'] = t['t'] = char_class::letter_t;
  t['Y'] = t['y'] = char_class::letter_y;
  t['A'] = t['a'] = char_class::letter_a;
  t['('] = char_class::open_paren;
  t[')'] = char_class::close_paren;
  return t;
}();

using S = scan_state;
using C = char_class;
using A = action;

constexpr bool is_separator(C c) { return c == C::comma || c == C::semicolon || c == C::slash; }

// A blank, a line end, a value separator or the end of the file.
constexpr bool is_terminator(C c) {
  // The end of the file counts as a terminator, so a value at the very end of the file still
  // completes.
  return c == C::blank || c == C::line_end || is_separator(c) || c == C::end_of_file;
}

// Where a character makes the value bad, the end of the file instead makes
// the read meet the end of the file and store nothing.
constexpr transition reject(C c) {
  // This is used where a value is unfinished, so a file cut off in the middle of one reads as an
  // end of file rather than a bad value.
  return {c == C::end_of_file ? A::end_of_file : A::bad, S::start};
}

// The states after a complete or an empty value all go on with the ending.
constexpr transition finish(A a) { return {a, S::after_value}; }

// One letter of a word: the expected letter moves on, anything else rejects.
constexpr transition letter(C c, C expected, S next) {
  // The word letters are matched by class, which makes "inf", "INF" and "Inf" all the same.
  return c == expected ? transition{A::pass, next} : reject(c);
}

// clang-format off
// Inlined into the scanning loop, which runs it once per byte.
constexpr bool is_digit_byte(unsigned char c) { return c >= '0' && c <= '9'; }

// Maps a state and a character class to an action and a next state, with no other input. pass
// consumes the byte. recheck leaves the byte for the next state to look at; every recheck moves to
// a different state, so the loop always goes on.
[[gnu::always_inline]] inline transition rule(S s, C c) {
  switch (s) {
    // Leading blanks are skipped. A separator before any value is an empty value, and a line end
    // moves to blank_line, so empty lines before the value are passed over.
    case S::line_start:
      if (c == C::blank)            return {A::pass, S::line_start};
      if (c == C::end_of_file)      return {A::end_of_file, s};
      if (is_separator(c))          return finish(A::empty);
      if (c == C::line_end)         return {A::pass, S::blank_line};
      return {A::recheck, S::start};              // anything else
    // After an empty line, a comma or a slash is consumed without making an empty value. A
    // semicolon is rechecked in start, where, as a terminator, it gives an empty value.
    case S::blank_line:
      if (c == C::blank)            return {A::pass, S::blank_line};
      if (c == C::end_of_file)      return {A::end_of_file, s};
      if (c == C::line_end)         return {A::pass, S::blank_line};
      if (c == C::comma)            return {A::pass, S::after_comma};
      if (c == C::slash)            return {A::pass, S::start};
      return {A::recheck, S::start};              // anything else, a semicolon too
    // Blanks after that comma are skipped. A line end goes back to blank_line, so ",\n5" reads 5.
    case S::after_comma:
      if (c == C::blank)            return {A::pass, S::after_comma};
      if (c == C::end_of_file)      return {A::end_of_file, s};
      if (c == C::line_end)         return {A::pass, S::blank_line};
      return {A::recheck, S::start};              // anything else

    // An end of file before any character of a value stores nothing. A terminator here is an empty
    // value; it is not consumed, so after_value sees it again.
    case S::start:
      if (c == C::end_of_file)      return {A::end_of_file, s};
      if (is_terminator(c))         return finish(A::empty);
      // A value of plain digits may carry a repeat count ("3*1.5"). A sign right after digits
      // starts the exponent without a letter, so "12-3" is 12 x 10^-3.
      if (c == C::digit)            return {A::digit, S::digits};
      if (c == C::point)            return {A::point, S::point_digits};
      if (c == C::sign)             return {A::sign, S::sign};
      if (c == C::letter_i)         return {A::pass, S::word_i};
      if (c == C::letter_n)         return {A::pass, S::word_n};
      return {A::bad, s};                         // anything else
    case S::digits:
      if (c == C::digit)            return {A::digit, S::digits};
      if (c == C::point)            return {A::point, S::point_mantissa};
      if (c == C::exponent)         return {A::pass, S::exponent_mark};
      if (c == C::sign)             return {A::exponent_sign, S::exponent_start};
      if (c == C::repeat_mark)      return {A::repeat, S::count};
      if (is_terminator(c))         return finish(A::complete_number);
      return {A::bad, s};                         // anything else
    // Reached after a leading point, as in ".5". A lone "." also completes here, and convert_value
    // then decides between a value and the no_digit failure.
    case S::point_digits:
      if (c == C::digit)            return {A::digit, S::point_digits};
      if (c == C::exponent)         return {A::pass, S::exponent_mark};
      if (c == C::sign)             return {A::exponent_sign, S::exponent_start};
      if (is_terminator(c))         return finish(A::complete_number);
      return {A::bad, s};                         // anything else, a second point, a repeat mark
    // Digits after a sign or after a repeat count. Unlike digits, a repeat mark here is bad, so
    // "-3*1" is rejected.
    case S::mantissa:
      if (c == C::digit)            return {A::digit, S::mantissa};
      if (c == C::point)            return {A::point, S::point_mantissa};
      if (c == C::exponent)         return {A::pass, S::exponent_mark};
      if (c == C::sign)             return {A::exponent_sign, S::exponent_start};
      if (is_terminator(c))         return finish(A::complete_number);
      return {A::bad, s};                         // anything else, a repeat mark too
    case S::point_mantissa:
      if (c == C::digit)            return {A::digit, S::point_mantissa};
      if (c == C::exponent)         return {A::pass, S::exponent_mark};
      if (c == C::sign)             return {A::exponent_sign, S::exponent_start};
      if (is_terminator(c))         return finish(A::complete_number);
      return {A::bad, s};                         // anything else, a second point, a repeat mark
    // A sign must be followed at once by a digit, a point or a word: "- 5" is bad.
    case S::sign:
      if (c == C::digit)            return {A::digit, S::mantissa};
      if (c == C::point)            return {A::point, S::point_mantissa};
      if (c == C::letter_i)         return {A::pass, S::word_i};
      if (c == C::letter_n)         return {A::pass, S::word_n};
      return reject(c);                           // anything else, blanks and separators too
    // The exponent letter may be followed by a sign. Anything else is rechecked in exponent_start,
    // which wants a digit, so "1E" before a blank is bad.
    case S::exponent_mark:
      if (c == C::sign)             return {A::exponent_sign, S::exponent_start};
      if (c == C::end_of_file)      return {A::end_of_file, s};
      return {A::recheck, S::exponent_start};     // anything else
    case S::exponent_start:
      if (c == C::digit)            return {A::exponent_digit, S::exponent_digits};
      return reject(c);                           // anything else
    case S::exponent_digits:
      if (c == C::digit)            return {A::exponent_digit, S::exponent_digits};
      if (is_terminator(c))         return finish(A::complete_number);
      return {A::bad, s};                         // anything else
    // After "n*", a terminator makes a null value ("3*" stores nothing). Otherwise the repeated
    // value starts, with its own sign allowed.
    case S::count:
      if (c == C::end_of_file)      return {A::end_of_file, s};
      if (is_terminator(c))         return finish(A::empty);
      if (c == C::sign)             return {A::sign, S::sign};
      if (c == C::digit)            return {A::digit, S::mantissa};
      if (c == C::point)            return {A::point, S::point_mantissa};
      if (c == C::letter_i)         return {A::pass, S::word_i};
      if (c == C::letter_n)         return {A::pass, S::word_n};
      return {A::bad, s};                         // anything else

    case S::word_i:                 return letter(c, C::letter_n, S::word_in);
    case S::word_in:                return letter(c, C::letter_f, S::word_inf);
    // "INF" and "INFINITY" both complete. A partial spelling such as "INFI" is bad, or an end of
    // file if the file ends there.
    case S::word_inf:
      if (is_terminator(c))         return finish(A::complete_infinity);
      return letter(c, C::letter_i, S::word_infi);// anything else
    case S::word_infi:              return letter(c, C::letter_n, S::word_infin);
    case S::word_infin:             return letter(c, C::letter_i, S::word_infini);
    case S::word_infini:            return letter(c, C::letter_t, S::word_infinit);
    case S::word_infinit:           return letter(c, C::letter_y, S::word_infinity);
    case S::word_infinity:
      if (is_terminator(c))         return finish(A::complete_infinity);
      return {A::bad, s};                         // anything else
    case S::word_n:                 return letter(c, C::letter_a, S::word_na);
    case S::word_na:                return letter(c, C::letter_n, S::word_nan);
    // NAN may be followed by any text in parentheses that holds no terminator, such as "NAN(1)" or
    // "NAN()".
    case S::word_nan:
      if (is_terminator(c))         return finish(A::complete_nan);
      if (c == C::open_paren)       return {A::pass, S::nan_text};
      return {A::bad, s};                         // anything else
    case S::nan_text:
      if (c == C::close_paren)      return {A::pass, S::nan_closed};
      if (c == C::end_of_file)      return {A::end_of_file, s};
      if (is_terminator(c))         return {A::bad, s};
      return {A::pass, S::nan_text};              // anything else
    case S::nan_closed:
      if (is_terminator(c))         return finish(A::complete_nan);
      return {A::bad, s};                         // anything else

    // After a value or an empty value, blanks are skipped and the read ends at the line end.
    // Anything else on the line, such as a second value in "1 2", sends the rest of the line to be
    // skipped, so only the first value of a line is read.
    case S::after_value:
      if (c == C::blank)            return {A::pass, S::after_value};
      if (c == C::comma)            return {A::pass, S::after_separator};
      if (c == C::semicolon)        return {A::pass, S::after_separator};
      if (c == C::slash)            return {A::pass, S::after_slash};
      if (c == C::line_end)         return {A::done, s};
      if (c == C::end_of_file)      return {A::done, s};
      return {A::recheck, S::rest_of_line};       // anything else
    case S::after_separator:
      if (c == C::blank)            return {A::pass, S::after_separator};
      return {A::recheck, S::rest_of_line};       // anything else
    // A slash followed straight away by the end of the file ends the read as an end of file. Any
    // value before it stays stored.
    case S::after_slash:
      if (c == C::end_of_file)      return {A::slash_at_end, s};
      return {A::recheck, S::rest_of_line};       // anything else
    case S::rest_of_line:
      if (c == C::line_end)         return {A::done, s};
      if (c == C::end_of_file)      return {A::done, s};
      return {A::pass, S::rest_of_line};          // anything else
  }
  return {A::bad, s};  // not reached: every state is listed above
}
// clang-format on

}  // namespace

char_class classify(unsigned char c) { return class_table[c]; }

// The same rule, callable from outside this file.
transition step(S s, C c) { return rule(s, c); }

// clang-format off
const char* state_name(S s) {
  // Gives the name of each state as written in the enum. A value outside the enum gives "?".
  switch (s) {
    case S::line_start:      return "line_start";
    case S::blank_line:      return "blank_line";
    case S::after_comma:     return "after_comma";
    case S::start:           return "start";
    case S::digits:          return "digits";
    case S::point_digits:    return "point_digits";
    case S::mantissa:        return "mantissa";
    case S::point_mantissa:  return "point_mantissa";
    case S::sign:            return "sign";
    case S::exponent_mark:   return "exponent_mark";
    case S::exponent_start:  return "exponent_start";
    case S::exponent_digits: return "exponent_digits";
    case S::count:           return "count";
    case S::word_i:          return "word_i";
    case S::word_in:         return "word_in";
    case S::word_inf:        return "word_inf";
    case S::word_infi:       return "word_infi";
    case S::word_infin:      return "word_infin";
    case S::word_infini:     return "word_infini";
    case S::word_infinit:    return "word_infinit";
    case S::word_infinity:   return "word_infinity";
    case S::word_n:          return "word_n";
    case S::word_na:         return "word_na";
    case S::word_nan:        return "word_nan";
    case S::nan_text:        return "nan_text";
    case S::nan_closed:      return "nan_closed";
    case S::after_value:     return "after_value";
    case S::after_separator: return "after_separator";
    case S::after_slash:     return "after_slash";
    case S::rest_of_line:    return "rest_of_line";
  }
  return "?";
}
// clang-format on

// ------------------------------------------------------------- one read

// clang-format off
std::string_view reason_text(read_failure failure, int error_number) {
  // none gives an empty text. Only platform takes its text from error_number.
  switch (failure) {
    case read_failure::none:            return {};
    case read_failure::bad_real:        return "Bad real number in item 1 of list input";
    case read_failure::no_digit:        return "Error during floating point read";
    case read_failure::zero_repeat:     return "Zero repeat count in item 1 of list input";
    case read_failure::repeat_overflow: return "Repeat count overflow in item 1 of list input";
    case read_failure::platform:        return platform_reason(error_number);
  }
  return {};
}
// clang-format on

int record_reader::refill() {
  // Once a chunk of size zero has been seen, the source is not asked again, and every later call
  // returns -1. error_number_ is left at the chunk's error number, which is zero for a plain end.
  if (drained_) return -1;
  const chunk c = source_->next_chunk();
  if (c.size == 0) {
    drained_ = true;
    error_number_ = c.error_number;
    return -1;
  }
  // base_ grows by the length of the chunk being left, so base_ counts the bytes of all chunks
  // before the current one.
  base_ += static_cast<std::uint64_t>(end_ - chunk_begin_);
  chunk_begin_ = pos_ = c.data;
  end_ = c.data + c.size;
  return *pos_;
}

// The error number is kept only for a platform failure. The other failures carry zero.
read_result record_reader::failed(read_failure f) const {
  read_result r;
  r.outcome = scan_outcome::failure;
  r.failure = f;
  r.error_number = f == read_failure::platform ? error_number_ : 0;
  return r;
}

// Each call starts afresh at line_start with empty value text. Bytes are fed one class at a time
// through rule, and the scan goes on past a completed value up to its line end. That way the next
// call starts on the next line.
read_result record_reader::read_one() {
  read_result r;
  r.outcome = scan_outcome::empty;  // until a value completes
  text_.reset();
  scan_state s = scan_state::line_start;
  for (;;) {
    const int byte = peek();
    // A failed platform read is never taken for the end of the file.
    if (byte < 0 && error_number_ != 0) return failed(read_failure::platform);
    const char_class c =
        byte < 0 ? char_class::end_of_file : classify(static_cast<unsigned char>(byte));
    const transition t = rule(s, c);
    switch (t.act) {
      case A::pass:
        ++pos_;
        break;
      // The byte is not consumed, and the next state looks at the same byte on the next pass.
      case A::recheck:
        break;
      case A::digit:
        text_.add_digit(static_cast<unsigned char>(byte));
        ++pos_;
        // In the states a digit leads to, every further digit is the same
        // step again (the digit kept, the state unchanged): the rest of a
        // run of digits in this chunk is taken here, byte by byte as the
        // machine would take it.
        while (pos_ != end_ && is_digit_byte(*pos_)) text_.add_digit(*pos_++);
        // The run stops at the chunk's end. Digits in the next chunk go through the machine again
        // after peek brings them in.
        break;
      case A::point:
        text_.after_point = true;
        ++pos_;
        break;
      case A::sign:
        text_.negative = byte == '-';
        ++pos_;
        break;
      case A::exponent_sign:
        text_.exponent_negative = byte == '-';
        ++pos_;
        break;
      case A::exponent_digit:
        text_.add_exponent_digit(static_cast<unsigned char>(byte));
        ++pos_;
        while (pos_ != end_ && is_digit_byte(*pos_)) text_.add_exponent_digit(*pos_++);
        break;
      case A::repeat: {
        // The count is tested before the character after the repeat mark is
        // looked at; then the value text starts again.
        const std::int64_t count = repeat_count(text_);
        // "0*5" fails as a zero count before the value after the mark is read.
        if (count == 0) return failed(read_failure::zero_repeat);
        if (count > max_repeat_count) return failed(read_failure::repeat_overflow);
        // The count's digits are dropped, so "3*1.5" converts only "1.5".
        text_.reset();
        ++pos_;
        break;
      }
      case A::complete_number:
      case A::complete_infinity:
      case A::complete_nan:
        text_.kind = t.act == A::complete_number     ? value_kind::number
                     : t.act == A::complete_infinity ? value_kind::infinity
                                                     : value_kind::nan;
        // The terminator is not consumed: value_end_ marks it, and after_value takes it on the
        // next pass.
        value_end_ = offset();
        // A conversion that fails ends the read as no_digit, and nothing is stored.
        if (!convert_value(text_, r.value)) return failed(read_failure::no_digit);
        r.outcome = scan_outcome::number;
        r.stored = true;
        break;
      // The target is left alone, and the outcome stays empty. As with a completed value, the
      // terminator is seen again by after_value.
      case A::empty:
        break;
      case A::bad:
        return failed(read_failure::bad_real);
      case A::end_of_file:
        return read_result{};  // nothing stored
      case A::slash_at_end:
        r.outcome = scan_outcome::end_of_file;  // a number before the slash stays stored
        return r;
      case A::done:
        // Consuming the line end leaves the position at the start of the next line. At the end of
        // the file there is no byte to consume.
        if (byte >= 0) ++pos_;
        return r;
    }
    // value_begin_ is set on entering start or count from another state, that is, at the first
    // character of a value or just after a repeat mark. For "  3*7", that is first at '3' and then
    // at '7'.
    if (t.next != s && (t.next == scan_state::start || t.next == scan_state::count)) {
      value_begin_ = offset();
    }
    s = t.next;
  }
}

}  // namespace quendrel
