// SPDX-License-Identifier: Apache-2.0
#include "bands/record_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

namespace quendrel::bands {

namespace {

using json = nlohmann::json;

constexpr double standard_gravity = 9.80665;  // m/s^2 in one g
// Objects and arrays nested deeper than this are refused, by the Python reader
// as well: no record's facts are nested so, and a reader that recursed would
// run out of stack on what such a file holds.
constexpr int max_depth = 64;
struct too_deep {};

// A value of interest: a string, a number or an array of numbers; anything
// else is `other`.
struct scalar {
  enum class kind { other, string, number, numbers } k = kind::other;
  std::string text;
  double number = 0.0;
  std::vector<double> numbers;  // an array whose elements are all numbers
};

scalar scalar_of(const json& v) {
  scalar s;
  if (v.is_string()) {
    s.k = scalar::kind::string;
    s.text = v.get<std::string>();
  } else if (v.is_number()) {
    s.k = scalar::kind::number;
    s.number = v.get<double>();
  } else if (v.is_array()) {
    s.k = scalar::kind::numbers;
    for (const json& element : v) {
      if (!element.is_number()) return scalar{};
      s.numbers.push_back(element.get<double>());
    }
  }
  return s;
}

// The library's reason alone: "[json.exception.parse_error.101] parse error
// at line 1, column 8: syntax error while parsing object key - unexpected
// '}'; expected string literal" is "unexpected '}'; expected string literal"
// (the byte number stands before it). Its "; last read: '...'" would repeat
// the bytes at that place, which may be anything: it is left out.
std::string reason(std::string_view text) {
  if (const std::size_t close = text.find("] "); text.starts_with("[") && close != text.npos) {
    text.remove_prefix(close + 2);
  }
  if (const std::size_t colon = text.find(": ");
      text.starts_with("parse error") && colon != text.npos) {
    text.remove_prefix(colon + 2);
  }
  if (const std::size_t dash = text.find(" - ");
      text.starts_with("syntax error") && dash != text.npos) {
    text.remove_prefix(dash + 3);
  }
  std::string out(text);
  if (const std::size_t last = out.find("; last read: '"); last != out.npos) {
    const std::size_t end = out.find("'; ", last + 14);
    out.erase(last, end == out.npos ? out.npos : end + 1 - last);
  }
  return out;
}

// A corner is a frequency above zero, or a transition band "a-b" (".10-.25"
// for a high-pass, "24.50-25.50" for a low-pass): then the end at which the
// filter passes in full, the upper for a high-pass and the lower for a
// low-pass. Anything else says nothing.
std::optional<double> frequency(std::string_view text) {
  double x = 0.0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  if (!(x > 0.0) || !std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<double> corner(const scalar& v, bool high_pass) {
  if (v.k == scalar::kind::number)
    return v.number > 0.0 && std::isfinite(v.number) ? std::optional(v.number) : std::nullopt;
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

void note(const std::string& key, const scalar& v, record_facts& facts) {
  if (key == "units_normalised") {
    facts.unit.clear();
    facts.metres_per_s2.reset();
    if (v.k != scalar::kind::string) return;
    static constexpr struct {
      std::string_view name;
      double metres_per_s2;
    } units[] = {{"g", standard_gravity},
                 {"cm/s^2", 0.01},
                 {"mm/s^2", 0.001},
                 {"m/s^2", 1.0},
                 {"counts", 0.0}};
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

}  // namespace

std::string read_record_facts(std::string_view text, record_facts& facts) {
  facts = record_facts{};
  // JSON text as RFC 8259 has it, nothing forgiven: the library refuses a
  // trailing comma, a raw control character or a malformed UTF-8 sequence in
  // a string, a lone surrogate, NaN and Infinity, and a number beyond the
  // range of a double; nesting past max_depth is refused here. The library
  // would pass over a byte-order mark, which
  // quendrel-import never writes and the Python reader refuses: so is it here.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return "byte 1: a byte-order mark before the text";
  json doc;
  try {
    doc = json::parse(text, [](int depth, json::parse_event_t event, json&) {
      if (depth >= max_depth && (event == json::parse_event_t::object_start ||
                                 event == json::parse_event_t::array_start)) {
        throw too_deep{};
      }
      return true;
    });
  } catch (const too_deep&) {
    return "values nested more than " + std::to_string(max_depth) + " deep";
  } catch (const json::parse_error& e) {
    return "byte " + std::to_string(e.byte) + ": " + reason(e.what());
  } catch (const json::exception& e) {
    return reason(e.what());
  }
  if (!doc.is_object()) return "byte 1: expected '{' at the start";
  for (const auto& [key, value] : doc.items()) note(key, scalar_of(value), facts);
  return {};
}

}  // namespace quendrel::bands
