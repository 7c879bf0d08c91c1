// SPDX-License-Identifier: Apache-2.0
#include "textio/tsv.h"

namespace quendrel {

namespace {

// The escape for one of the four bytes a field cannot hold, or 0.
char field_escape(char c) {
  switch (c) {
    case '\\':
      return '\\';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    default:
      return 0;
  }
}

}  // namespace

void append_tsv_field(std::string& out, std::string_view field) {
  for (char c : field) {
    if (char e = field_escape(c)) {
      out += '\\';
      out += e;
    } else {
      out += c;
    }
  }
}

std::string tsv_field_bytes(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    // A backslash as the last byte has nothing after it and is copied as itself; after any other
    // backslash, a byte without a letter escape stands for itself, so "\\\\" gives one backslash.
    if (c == '\\' && i + 1 < field.size()) {
      // The pre-increment consumes the escape letter, so the loop does not read it again as a byte
      // of its own.
      const char e = field[++i];
      c = e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    }
    out += c;
  }
  return out;
}

void append_terminal_safe(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (char e = field_escape(c)) {
      out += '\\';
      out += e;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

}  // namespace quendrel
