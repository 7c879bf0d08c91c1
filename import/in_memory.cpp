// SPDX-License-Identifier: Apache-2.0
#include "import/in_memory.h"

#include <algorithm>
#include <cstdint>

#include "import/archive.h"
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
  // A line of 0 drops the ":LINE" part: message("a.asc", 0, "bad", "HNE", "warning: ") gives
  // "a.asc: warning: channel HNE: bad".
  std::string m = file;
  if (line > 0) m += ':' + std::to_string(line);
  m += ": ";
  m += kind;
  if (!channel.empty()) m += "channel " + channel + ": ";
  return m + text;
}

// One file (the source itself, or a member of an archive): its records, as
// quendrel-import's one_file and one_channel make them.
void read_file(const source_file& file, const format* forced, const std::string& channel,
               const std::string& archive_digest, std::vector<record_in_memory>& out) {
  const std::string& path = file.path();
  const format* fmt = nullptr;
  std::vector<std::string> names;
  // Only recognising the format and listing the channels are in this try; their errors are
  // reported under the file's path and keep their line number.
  try {
    if (file.bytes().empty()) throw import_error("the file is empty");
    fmt = forced != nullptr ? forced : recognise(file);
    if (fmt == nullptr) throw import_error(unrecognised_reason(file));
    names = fmt->channels(file);
    if (names.empty()) throw import_error("no channel found");
  } catch (const import_error& e) {
    throw import_error(message(path, e.line(), e.message(), ""), e.line());
  }
  const std::vector<std::size_t> chosen = pick_channels(names, channel);
  // When nothing matches, every channel is listed, numbered from 1, such as "1 HNE, 2 HNN".
  if (chosen.empty()) {
    std::string known;
    for (std::size_t i = 0; i < names.size(); ++i)
      known += (i ? ", " : "") + std::to_string(i + 1) + " " + names[i];
    throw import_error(
        message(path, 0, "no channel '" + channel + "' (channels: " + known + ")", ""));
  }
  record_origin origin;
  origin.source_name = file.name();
  origin.source_sha256 = sha256_hex(file.bytes());
  origin.archive = file.archive();
  origin.member = file.member();
  origin.archive_sha256 = archive_digest;
  // Only the archive's last path component is recorded, while the source digest covers this file's
  // own bytes, not the archive's.
  const std::size_t slash = origin.archive.find_last_of('/');
  if (slash != std::string::npos) origin.archive = origin.archive.substr(slash + 1);
  for (const std::size_t index : chosen) {
    // A file with a single channel gets no label, so its messages name no channel.
    const std::string label = names.size() > 1 ? names[index] : std::string();
    try {
      // Default read_options: no --dt, --units or other command-line choice reaches the format.
      const channel_record r = import_channel(file, *fmt, index, {});
      record_in_memory m;
      m.format = r.format;
      m.channel = r.channel;
      m.number = r.number;
      m.dt_text = r.data.dt_text;
      // import_channel has checked that the text reads as a positive number.
      read_number(m.dt_text, m.dt);
      const std::vector<double>& values = r.data.samples.values;
      // Samples beyond tool_sample_limit are dropped from the in-memory copy, while record_json
      // still gets the full record r.
      m.samples.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                            values.size(), tool_sample_limit)));
      m.json = record_json(r, origin);
      for (const std::string& w : r.data.warnings)
        m.warnings.push_back(message(path, 0, w, label, "warning: "));
      out.push_back(std::move(m));
    } catch (const import_error& e) {
      // A failing channel throws at once, so the channels after it in `chosen` are not read.
      throw import_error(message(path, e.line(), e.message(), label), e.line());
    }
  }
}

}  // namespace

std::vector<record_in_memory> read_source(const std::string& path, const std::string& channel,
                                          const std::string& format_name) {
  const format* forced = nullptr;
  // An unknown format name fails before the file is loaded.
  if (!format_name.empty()) {
    forced = find_format(format_name);
    if (forced == nullptr) throw import_error("unknown format '" + format_name + "'");
  }
  source_file file;
  std::vector<archive_member> members;
  bool archive = false;
  // Errors from loading and unpacking are likewise prefixed with the source path.
  try {
    file = source_file::load(path);
    archive = unpack(file.name(), file.bytes(), members);
    if (archive && members.empty()) throw import_error("the archive holds no file");
  } catch (const import_error& e) {
    throw import_error(message(path, e.line(), e.message(), ""), e.line());
  }
  std::vector<record_in_memory> out;
  if (!archive) {
    read_file(file, forced, channel, "", out);
    return out;
  }
  // An archive or a compressed file: its members one by one.
  const std::string archive_digest = sha256_hex(file.bytes());
  for (archive_member& m : members) {
    // Each member's bytes are moved into its source_file, leaving the entry in `members` without
    // them; set_origin ties the member to the archive path and its own name.
    source_file inner = source_file::from_bytes(m.name, std::move(m.bytes));
    inner.set_origin(path, m.name);
    // Members are read in archive order, all appending to the same `out`; one failing member ends
    // the whole read with its error.
    read_file(inner, forced, channel, archive_digest, out);
  }
  return out;
}

}  // namespace quendrel::import
