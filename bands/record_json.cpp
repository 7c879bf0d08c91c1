// SPDX-License-Identifier: Apache-2.0
#include "bands/record_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

namespace quendrel::bands {

namespace {

constexpr double standard_gravity = 9.80665;  // m/s^2 in one g
constexpr int max_depth = 64;                 // nesting beyond this is refused, not recursed into

// A value of interest: a string or a number; anything else is `other`.
struct scalar {
  enum class kind { other, string, number, numbers } k = kind::other;
  std::string text;
  double number = 0.0;
  std::vector<double> numbers;  // an array whose elements are all numbers
};

// A small reader of JSON text: objects, arrays, strings, numbers and the
// three words, with whitespace anywhere between them. It forgives what a
// hand edit leaves (a trailing comma before "}" or "]", a byte-order mark,
// raw control characters in strings) and refuses anything else.
class json_reader {
 public:
  explicit json_reader(std::string_view s) : s_(s) {}

  std::string read_object(record_facts& facts) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    blanks();
    if (!take('{')) return fault("expected '{' at the start");
    if (!members(0, &facts)) return error_;
    blanks();
    if (i_ != s_.size()) return fault("text after the object");
    return {};
  }

 private:
  std::string fault(const char* what) {
    if (error_.empty()) error_ = "byte " + std::to_string(i_ + 1) + ": " + what;
    return error_;
  }
  bool fail(const char* what) {
    fault(what);
    return false;
  }

  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // After the "{": members up to and including the "}". Top-level keys of
  // interest go into facts (nullptr below the top level).
  bool members(int depth, record_facts* facts) {
    for (;;) {
      blanks();
      if (take('}')) return true;
      std::string key;
      if (!string(key)) return fail("expected a key or '}'");
      blanks();
      if (!take(':')) return fail("expected ':'");
      blanks();
      scalar v;
      if (!value(depth, &v)) return false;
      if (facts != nullptr) note(key, v, *facts);
      blanks();
      if (take(',')) continue;
      if (take('}')) return true;
      return fail("expected ',' or '}'");
    }
  }

  bool elements(int depth, scalar* out = nullptr) {
    if (out != nullptr) out->k = scalar::kind::numbers;
    for (;;) {
      blanks();
      if (take(']')) return true;
      scalar element;
      if (!value(depth, out != nullptr ? &element : nullptr)) return false;
      if (out != nullptr) {
        if (element.k == scalar::kind::number) {
          out->numbers.push_back(element.number);
        } else {
          out->k = scalar::kind::other;
        }
      }
      blanks();
      if (take(',')) continue;
      if (take(']')) return true;
      return fail("expected ',' or ']'");
    }
  }

  bool value(int depth, scalar* out) {
    if (i_ >= s_.size()) return fail("the text ends where a value should stand");
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth + 1 > max_depth) return fail("values nested too deeply");
      ++i_;
      return c == '{' ? members(depth + 1, nullptr) : elements(depth + 1, depth == 0 ? out : nullptr);
    }
    if (c == '"') {
      std::string text;
      if (!string(text)) return false;
      if (out != nullptr) {
        out->k = scalar::kind::string;
        out->text = std::move(text);
      }
      return true;
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t begin = i_;
      while (i_ < s_.size() && (std::string_view("+-.eE").find(s_[i_]) != std::string_view::npos ||
                                (s_[i_] >= '0' && s_[i_] <= '9'))) {
        ++i_;
      }
      double x = 0.0;
      const auto [end, ec] = std::from_chars(s_.data() + begin, s_.data() + i_, x);
      // A number past the range of a double is still a number; its value is
      // of no use here.
      if (ec == std::errc::result_out_of_range) x = std::nan("");
      if ((ec != std::errc() && ec != std::errc::result_out_of_range) || end != s_.data() + i_) {
        i_ = begin;
        return fail("a malformed number");
      }
      if (out != nullptr) {
        out->k = scalar::kind::number;
        out->number = x;
      }
      return true;
    }
    return fail("expected a value");
  }

  bool string(std::string& text) {
    if (!take('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        text += c;
        continue;
      }
      if (i_ >= s_.size()) break;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': text += e; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
          unsigned code = 0;
          const auto [end, ec] = std::from_chars(s_.data() + i_, s_.data() + std::min(i_ + 4, s_.size()), code, 16);
          if (ec != std::errc() || end != s_.data() + i_ + 4) {
            --i_;
            return fail("a malformed \\u escape");
          }
          i_ += 4;
          utf8(code, text);
          break;
        }
        default:
          --i_;
          return fail("an unknown escape in a string");
      }
    }
    return fail("a string that does not end");
  }

  // Surrogates are kept as they come, one code unit at a time: none of the
  // values read here holds them.
  static void utf8(unsigned code, std::string& text) {
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // A corner is a frequency above zero, or a transition band "a-b" (".10-.25"
  // for a high-pass, "24.50-25.50" for a low-pass): then the end at which the
  // filter passes in full, the upper for a high-pass and the lower for a
  // low-pass. Anything else says nothing.
  static std::optional<double> frequency(std::string_view text) {
    double x = 0.0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    if (ec != std::errc() || stop != text.data() + text.size()) return std::nullopt;
    if (!(x > 0.0) || !std::isfinite(x)) return std::nullopt;
    return x;
  }
  static std::optional<double> corner(const scalar& v, bool high_pass) {
    if (v.k == scalar::kind::number) return v.number > 0.0 && std::isfinite(v.number) ? std::optional(v.number) : std::nullopt;
    if (v.k == scalar::kind::numbers) {
      // A ramp as two numbers, [a, b].
      if (v.numbers.size() != 2) return std::nullopt;
      const double a = v.numbers[0];
      const double b = v.numbers[1];
      if (!(a > 0.0) || !(b >= a) || !std::isfinite(b)) return std::nullopt;
      return high_pass ? b : a;
    }
    if (v.k != scalar::kind::string) return std::nullopt;
    const std::string_view text = v.text;
    if (auto x = frequency(text)) return x;
    const std::size_t dash = text.find('-', 1);
    if (dash == std::string_view::npos) return std::nullopt;
    const auto a = frequency(text.substr(0, dash));
    const auto b = frequency(text.substr(dash + 1));
    if (!a || !b || *a > *b) return std::nullopt;
    return high_pass ? b : a;
  }

  static void note(const std::string& key, const scalar& v, record_facts& facts) {
    if (key == "units_normalised") {
      facts.unit.clear();
      facts.metres_per_s2.reset();
      if (v.k != scalar::kind::string) return;
      static constexpr struct {
        std::string_view name;
        double metres_per_s2;
      } units[] = {{"g", standard_gravity}, {"cm/s^2", 0.01}, {"mm/s^2", 0.001}, {"m/s^2", 1.0}, {"counts", 0.0}};
      for (const auto& u : units) {
        if (v.text == u.name) {
          facts.unit = v.text;
          if (u.metres_per_s2 > 0.0) facts.metres_per_s2 = u.metres_per_s2;
        }
      }
    } else if (key == "highpass_hz") {
      facts.highpass_hz = corner(v, true);
    } else if (key == "lowpass_hz") {
      facts.lowpass_hz = corner(v, false);
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string error_;
};

}  // namespace

std::string read_record_facts(std::string_view json, record_facts& facts) {
  facts = record_facts{};
  json_reader reader(json);
  std::string error = reader.read_object(facts);
  if (!error.empty()) facts = record_facts{};
  return error;
}

}  // namespace quendrel::bands
