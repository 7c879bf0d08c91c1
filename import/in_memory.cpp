// SPDX-License-Identifier: Apache-2.0
#include "import/in_memory.h"

#include <algorithm>
#include <cstdint>

#include "import/channel.h"
#include "import/format.h"
#include "import/record.h"
#include "import/sha256.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

// "FILE:LINE: [kind][channel C: ]TEXT", as quendrel-import reports.
std::string message(const std::string& file, std::size_t line, const std::string& text,
                    const std::string& channel, const char* kind = "") {
  std::string m = file;
  if (line > 0) m += ':' + std::to_string(line);
  m += ": ";
  m += kind;
  if (!channel.empty()) m += "channel " + channel + ": ";
  return m + text;
}

// The channels the selector picks, as quendrel-import's --channel does.
std::vector<std::size_t> pick(const std::vector<std::string>& names, const std::string& selector) {
  std::vector<std::size_t> out;
  if (selector.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(i);
    return out;
  }
  std::int64_t n = 0;
  if (read_integer(selector, n)) {
    if (n >= 1 && static_cast<std::size_t>(n) <= names.size()) out.push_back(static_cast<std::size_t>(n - 1));
    return out;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() == selector.size() && find_nocase(names[i], selector) == 0) out.push_back(i);
  }
  return out;
}

}  // namespace

std::vector<record_in_memory> read_source(const std::string& path, const std::string& channel,
                                          const std::string& format_name) {
  const format* forced = nullptr;
  if (!format_name.empty()) {
    forced = find_format(format_name);
    if (forced == nullptr) throw import_error("unknown format '" + format_name + "'");
  }
  source_file file;
  const format* fmt = nullptr;
  std::vector<std::string> names;
  try {
    file = source_file::load(path);
    if (file.bytes().empty()) throw import_error("the file is empty");
    fmt = forced != nullptr ? forced : recognise(file);
    if (fmt == nullptr) throw import_error("not a format this program reads");
    names = fmt->channels(file);
    if (names.empty()) throw import_error("no channel found");
  } catch (const import_error& e) {
    throw import_error(message(path, e.line(), e.what(), ""), e.line());
  }
  const std::vector<std::size_t> chosen = pick(names, channel);
  if (chosen.empty()) {
    std::string known;
    for (std::size_t i = 0; i < names.size(); ++i) known += (i ? ", " : "") + std::to_string(i + 1) + " " + names[i];
    throw import_error(message(path, 0, "no channel '" + channel + "' (channels: " + known + ")", ""));
  }
  const std::string digest = sha256_hex(file.bytes());
  std::vector<record_in_memory> out;
  for (const std::size_t index : chosen) {
    const std::string label = names.size() > 1 ? names[index] : std::string();
    try {
      const channel_record r = import_channel(file, *fmt, index, {});
      record_in_memory m;
      m.format = r.format;
      m.channel = r.channel;
      m.number = r.number;
      m.dt_text = r.data.dt_text;
      // import_channel has checked that the text reads as a positive number.
      read_number(m.dt_text, m.dt);
      const std::vector<double>& values = r.data.samples.values;
      m.samples.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(values.size(), tool_sample_limit)));
      m.json = record_json(r, file.name(), digest);
      for (const std::string& w : r.data.warnings) m.warnings.push_back(message(path, 0, w, label, "warning: "));
      out.push_back(std::move(m));
    } catch (const import_error& e) {
      throw import_error(message(path, e.line(), e.what(), label), e.line());
    }
  }
  return out;
}

}  // namespace quendrel::import
