// SPDX-License-Identifier: Apache-2.0
#include "import/stationxml.h"

#include <dirent.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "import/sha256.h"
#include "import/source.h"
#include "import/text.h"
#include "import/waveform.h"

namespace quendrel::import {

namespace {

// An element's name without its namespace prefix.
bool named(const xmlNode* node, const char* name) {
  // node->name holds the local name without any prefix, so "fdsn:Network" and "Network" both match
  // "Network".
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Returns the first direct child element with that name. A null node gives null, so calls can be
// chained as child(child(cha, "Response"), ...) and a missing link anywhere yields null.
const xmlNode* child(const xmlNode* node, const char* name) {
  for (const xmlNode* c = node == nullptr ? nullptr : node->children; c != nullptr; c = c->next) {
    if (named(c, name)) return c;
  }
  return nullptr;
}

// xmlNodeGetContent joins the text of all descendants. The result is trimmed, and a null node or
// null content gives an empty string.
std::string text_of(const xmlNode* node) {
  if (node == nullptr) return {};
  xmlChar* content = xmlNodeGetContent(node);
  std::string out =
      content == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return std::string(trim(out));
}

// Tells an absent attribute (nullopt) from an empty one. The endDate handling depends on this:
// only an absent endDate leaves the epoch open.
std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// Exactly n decimal digits at position at. Running past the end fails, and n is at most 4 here, so
// out cannot overflow.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

// "YYYY-MM-DD", optionally "THH:MM:SS", optionally a fraction, optionally
// "Z" or "+00:00": the StationXML dates, in UTC.
std::optional<std::int64_t> parse_date(std::string_view s) {
  // The 4-digit year is checked first. The size check then guards s[4] and s[7], since digits()
  // only checks its own range.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  std::size_t at = 10;
  std::int64_t micro = 0;
  if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
    // s.size() < at + 9 guards the ':' tests at at + 3 and at + 6; digits() checks the bounds of
    // the digit pairs itself.
    if (!digits(s, at + 1, 2, hour) || s.size() < at + 9 || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, minute) || s[at + 6] != ':' || !digits(s, at + 7, 2, second)) {
      return std::nullopt;
    }
    at += 9;
    if (at < s.size() && s[at] == '.') {
      ++at;
      // The first fraction digit is worth 100000 µs. After the sixth digit scale is 0, so further
      // digits add nothing and the fraction is cut, not rounded. ".04" gives 0 * 100000 + 4 *
      // 10000 = 40000 µs.
      std::int64_t scale = 100000;
      const std::size_t first = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        micro += (s[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
      // A point with no digits after it is not a date.
      if (at == first) return std::nullopt;
    }
  }
  const std::string_view zone = s.substr(at);
  // Only UTC is accepted: no zone, "Z", "+00:00" or "-00:00". Any other offset is refused rather
  // than converted.
  if (!(zone.empty() || zone == "Z" || zone == "+00:00" || zone == "-00:00")) return std::nullopt;
  // A second of 60 passes, so a leap second is accepted.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  // The days before each month in a common year; a leap year adds one from March on. For
  // 2020-03-01: 59 + 1 + 1 = 61.
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int day_of_year = before[month - 1] + day + (leap && month > 2 ? 1 : 0);
  return utc_microseconds(year, day_of_year, hour, minute, second, micro);
}

// Deleters that let unique_ptr free the libxml document and parser context on every exit, throws
// included.
struct document_deleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct context_deleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

// Spaces are removed and letters upper-cased before an exact match against a prefix and a form.
// "m/s**2" becomes "M/S**2", which is "M" + "/S**2", which gives "m/s^2".
std::string acceleration_units(const std::string& stated) {
  std::string u;
  for (const char c : stated) {
    if (c != ' ') u += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  for (const char* prefix : {"M", "CM", "MM"}) {
    const std::string p(prefix);
    for (const char* form :
         {"/S**2", "/S^2", "/S2", "/S/S", "/SEC**2", "/SEC^2", "/SEC2", "/SEC/SEC"}) {
      if (u == p + form) return (p == "M" ? "m" : p == "CM" ? "cm" : "mm") + std::string("/s^2");
    }
  }
  if (u == "G") return "g";
  // Gal is cm/s^2, kept apart from "G", which stays "g".
  if (u == "GAL") return "cm/s^2";
  return "";
}

// Units are compared as acceleration_units compares them: spaces dropped, letters upper-cased,
// exact equality. "nm/s" becomes "NM/S", which is velocity; "UM" is displacement.
std::string motion_of_units(const std::string& stated) {
  if (!acceleration_units(stated).empty()) return "acceleration";
  std::string u;
  for (const char c : stated) {
    if (c != ' ') u += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  for (const char* length : {"M", "CM", "MM", "NM", "UM"}) {
    const std::string l(length);
    if (u == l) return "displacement";
    if (u == l + "/S" || u == l + "/SEC") return "velocity";
  }
  return "";
}

std::vector<channel_sensitivity> read_stationxml(const std::string& name,
                                                 const std::string& bytes) {
  std::unique_ptr<xmlParserCtxt, context_deleter> context(xmlNewParserCtxt());
  if (!context) throw import_error("no memory to read the XML");
  // xmlCtxtReadMemory takes its length as an int, so larger inputs are refused before the cast.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw import_error("too large to read");
  // No network, no entity substitution, no DTD: the file's content only.
  std::unique_ptr<xmlDoc, document_deleter> doc(xmlCtxtReadMemory(
      context.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
  const xmlError* error = xmlCtxtGetLastError(context.get());
  // NOERROR and NOWARNING only stop libxml from printing; the last error is still read back from
  // the context. A returned document with an error at error level or above is refused too, while
  // warnings pass.
  if (!doc || (error != nullptr && error->level >= XML_ERR_ERROR)) {
    std::string message =
        error != nullptr && error->message != nullptr ? error->message : "unreadable";
    // Trailing newlines and blanks of the libxml message are stripped so it fits on one line of
    // the error list.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    throw import_error("not well-formed XML: " + message,
                       error != nullptr && error->line > 0 ? error->line : 0);
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!named(root, "FDSNStationXML")) {
    throw import_error("not StationXML: the root element is not FDSNStationXML",
                       root ? root->line : 0);
  }
  // The digest is computed once over the whole file and copied into each channel from it.
  const std::string digest = sha256_hex(bytes);
  std::vector<channel_sensitivity> out;
  // Only direct children are walked: Network under the root, Station under Network, Channel under
  // Station. Other elements at those levels are skipped, and a missing code attribute becomes an
  // empty code.
  for (const xmlNode* net = root->children; net != nullptr; net = net->next) {
    if (!named(net, "Network")) continue;
    const std::string network = attribute(net, "code").value_or("");
    for (const xmlNode* sta = net->children; sta != nullptr; sta = sta->next) {
      if (!named(sta, "Station")) continue;
      const std::string station = attribute(sta, "code").value_or("");
      for (const xmlNode* cha = sta->children; cha != nullptr; cha = cha->next) {
        if (!named(cha, "Channel")) continue;
        channel_sensitivity c;
        c.network = network;
        c.station = station;
        c.channel = attribute(cha, "code").value_or("");
        // Only the location code is trimmed, so a blank locationCode matches an empty location in
        // find().
        c.location = std::string(trim(attribute(cha, "locationCode").value_or("")));
        c.file = name;
        c.file_sha256 = digest;
        c.line = cha->line;
        const std::string label = network + "." + station + "." + c.location + "." + c.channel;
        c.start_text = attribute(cha, "startDate").value_or("");
        const auto start = parse_date(c.start_text);
        if (!start) {
          throw import_error(
              "channel " + label + ": startDate '" + c.start_text + "' is not a date", cha->line);
        }
        c.start = *start;
        // An absent endDate leaves the epoch open. A present but empty or malformed one is an
        // error.
        if (const auto end = attribute(cha, "endDate")) {
          c.end_text = *end;
          c.end = parse_date(*end);
          if (!c.end)
            throw import_error("channel " + label + ": endDate '" + *end + "' is not a date",
                               cha->line);
        }
        const xmlNode* sensitivity = child(child(cha, "Response"), "InstrumentSensitivity");
        if (sensitivity == nullptr) continue;  // a channel without a sensitivity: found, unusable
        c.value_text = text_of(child(sensitivity, "Value"));
        c.frequency_text = text_of(child(sensitivity, "Frequency"));
        c.input_units = text_of(child(child(sensitivity, "InputUnits"), "Name"));
        c.output_units = text_of(child(child(sensitivity, "OutputUnits"), "Name"));
        // from_chars must consume the whole trimmed text. An empty or missing Value, a leading
        // '+', NaN, infinity and zero are all refused; zero because the value is a divisor.
        const char* end = c.value_text.data() + c.value_text.size();
        const auto [p, ec] = std::from_chars(c.value_text.data(), end, c.value);
        if (ec != std::errc() || p != end || !std::isfinite(c.value) || c.value == 0.0) {
          throw import_error("channel " + label + ": the sensitivity '" + c.value_text +
                                 "' is not a non-zero number",
                             sensitivity->line);
        }
        out.push_back(std::move(c));
      }
    }
  }
  return out;
}

station_book load_stationxml(const std::vector<std::string>& paths) {
  station_book book;
  // Any import_error from loading or parsing goes into errors as "path:line: message", or "path:
  // message" when there is no line. A file that throws contributes neither its path nor any of its
  // channels, because the channels are only appended after a full parse.
  auto one = [&book](const std::string& path) {
    try {
      const source_file f = source_file::load(path);
      std::vector<channel_sensitivity> got = read_stationxml(f.name(), f.bytes());
      book.files.push_back(path);
      for (auto& c : got) book.channels.push_back(std::move(c));
    } catch (const import_error& e) {
      book.errors.push_back(path + (e.line() > 0 ? ":" + std::to_string(e.line()) : std::string()) +
                            ": " + e.message());
    }
  };
  for (const std::string& path : paths) {
    struct stat st {};
    // A path that stat cannot read is handed to one() as a file, which then reports why it cannot
    // be opened.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::vector<std::string> names;
      if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
          const std::string n = e->d_name;
          // Keeps names longer than ".xml" that do not start with a dot and whose last four
          // characters are ".xml" in any case, so "a.XML" is read while ".xml" and hidden files
          // are not.
          if (n.size() > 4 && n[0] != '.' && find_nocase(n.substr(n.size() - 4), ".xml") == 0)
            names.push_back(n);
        }
        ::closedir(dir);
      } else {
        book.errors.push_back(path + ": cannot read the folder");
        continue;
      }
      // readdir returns names in no set order; sorting makes the file order, and so the order of
      // channels and errors, repeatable.
      std::sort(names.begin(), names.end());
      if (names.empty()) book.errors.push_back(path + ": the folder holds no .xml file");
      // A separating slash is added only when the folder path lacks one.
      for (const std::string& n : names) one(path + (path.back() == '/' ? "" : "/") + n);
    } else {
      one(path);
    }
  }
  return book;
}

const channel_sensitivity* station_book::find(const std::string& network,
                                              const std::string& station,
                                              const std::string& location,
                                              const std::string& channel, std::int64_t time) const {
  const channel_sensitivity* found = nullptr;
  // A linear scan over every channel, so overlapping epochs from any files are all compared.
  for (const channel_sensitivity& c : channels) {
    if (c.network != network || c.station != station || c.location != location ||
        c.channel != channel)
      continue;
    // Epochs are half-open: a time equal to endDate belongs to the next epoch, not this one.
    if (time < c.start || (c.end && time >= *c.end)) continue;
    // Duplicate matches with the same value and input units are accepted, for example the same
    // file read twice, and the first one found is returned. A match that differs in either is an
    // error.
    if (found != nullptr && (found->value != c.value || found->input_units != c.input_units)) {
      throw import_error(
          "two StationXML channels match with different sensitivities: " + found->value_text + " " +
          found->input_units + " (" + found->file + ":" + std::to_string(found->line) + ") and " +
          c.value_text + " " + c.input_units + " (" + c.file + ":" + std::to_string(c.line) + ")");
    }
    if (found == nullptr) found = &c;
  }
  return found;
}

}  // namespace quendrel::import
