// SPDX-License-Identifier: Apache-2.0
#include "import/record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "import/text.h"
#include "textio/write_all.h"

namespace quendrel::import {

std::string accelerogram_bytes(const channel_record& record) {
  const sample_list& s = record.data.samples;
  // The size is summed first so the reserve below makes a single allocation; each line is the
  // sample's stored text rather than the parsed double.
  std::size_t size = record.data.dt_text.size() + 1;
  for (const auto t : s.texts) size += t.size() + 1;
  std::string out;
  out.reserve(size);
  out += record.data.dt_text;
  out += '\n';
  for (const auto t : s.texts) {
    out += t;
    out += '\n';
  }
  return out;
}

namespace {

using json = nlohmann::ordered_json;

// Valid UTF-8 stays; any other byte string is read as ISO-8859-1.
bool valid_utf8(std::string_view s) {
  // Walks one encoded character at a time: n is the number of continuation bytes the lead byte
  // calls for.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) {
      n = 0;
    } else if (c >= 0xC2 && c < 0xE0) {
      n = 1;
    } else if (c >= 0xE0 && c < 0xF0) {
      n = 2;
    } else if (c >= 0xF0 && c < 0xF5) {
      n = 3;
    } else {
      return false;
    }
    // A sequence whose last byte would lie past the end fails here, before s[i + k] is read.
    if (i + n >= s.size() && n > 0) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

std::string utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  // Each byte grows to at most two.
  out.reserve(s.size() * 2);
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      // A byte of 0x80 or more is the same code point in ISO-8859-1, written as two bytes: 0xE9
      // gives 0xC3 0xA9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += ch;
    }
  }
  return out;
}

// Empty header fields print as null rather than "".
json text_or_null(std::string_view s) { return s.empty() ? json(nullptr) : json(utf8(s)); }

// A number written as decimal text: an integer when it has no point, so
// that "5" stays "5" (a double would print "5.0").
json number_of_text(std::string_view text) {
  // Text with no point or exponent is tried as an integer first; "1e3" skips this and becomes the
  // double 1000.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t n = 0;
    if (read_integer(text, n)) return json(n);
  }
  double x = 0.0;
  // Text that reads as infinite or NaN, or not at all, gives null.
  if (read_number(text, x) && std::isfinite(x)) return json(x);
  return json(nullptr);
}

// A filter corner as a number; a transition band the header states as a
// ramp (".10-.25") as its two ends; null for a blank field, a unit left
// alone ("Hz") or anything else that is not a frequency.
json corner(std::string_view text) {
  text = trim(text);
  double x = 0.0;
  if (read_number(text, x)) return std::isfinite(x) && x >= 0.0 ? json(x) : json(nullptr);
  // The search starts at index 1 so that a leading minus sign is not taken for the dash of a ramp.
  const std::size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos) return json(nullptr);
  double a = 0.0;
  double b = 0.0;
  // !(a >= 0.0) also turns away NaN, and b may not lie below a: ".10-.25" gives [0.1, 0.25],
  // ".25-.10" gives null.
  if (!read_number(text.substr(0, dash), a) || !read_number(text.substr(dash + 1), b) ||
      !(a >= 0.0) || !(b >= a) || !std::isfinite(b)) {
    return json(nullptr);
  }
  return json::array({a, b});
}

}  // namespace

// For a file given as it is: archive, archive digest and member stay empty and print as null.
std::string record_json(const channel_record& record, std::string_view source_name,
                        std::string_view source_sha256) {
  record_origin origin;
  origin.source_name = std::string(source_name);
  origin.source_sha256 = std::string(source_sha256);
  return record_json(record, origin);
}

std::string record_json(const channel_record& record, const record_origin& origin) {
  const channel_data& d = record.data;
  const header_facts& h = d.facts;
  // ordered_json keeps keys in the order they are assigned below, so record.json lists them in
  // this order.
  json o;
  o["format"] = record.format;
  o["source"] = utf8(origin.source_name);
  o["source_sha256"] = origin.source_sha256;
  o["archive"] = text_or_null(origin.archive);
  o["archive_sha256"] = text_or_null(origin.archive_sha256);
  o["member"] = text_or_null(origin.member);
  o["channel"] = utf8(record.channel);
  o["channel_number"] = record.number;
  o["station"] = text_or_null(h.station);
  o["event"] = text_or_null(h.event);
  o["quantity"] = record.quantity;
  o["units"] = text_or_null(h.units);
  o["units_normalised"] = text_or_null(h.units_normalised);
  o["dt"] = d.dt_text;
  o["dt_source"] = text_or_null(h.dt_source);
  o["npts"] = d.samples.size();
  // A negative stated count prints as null.
  o["npts_stated"] = d.npts_stated >= 0 ? json(d.npts_stated) : json(nullptr);
  o["values_in_block"] = record.block_values;
  o["highpass_hz"] = corner(h.highpass_hz);
  o["lowpass_hz"] = corner(h.lowpass_hz);
  o["peak_stated"] = text_or_null(h.peak);
  o["peak_stated_time_s"] = text_or_null(h.peak_time_s);
  // Zero or less prints as null, taken as no stated sample.
  o["peak_stated_sample"] = h.peak_sample > 0 ? json(h.peak_sample) : json(nullptr);
  o["peak"] = std::string(record.peak.text);
  o["peak_sample"] = record.peak.sample;
  // The time comes from the dt text and the sample number through sample_time_text, then is
  // printed as a number.
  o["peak_time_s"] = number_of_text(sample_time_text(d.dt_text, record.peak.sample));
  o["mean"] = json(record.mean);
  o["rms_demeaned"] = json(record.rms_about_mean);
  o["peak_demeaned"] = record.peak_demeaned_text;
  o["peak_demeaned_sample"] = record.peak_demeaned_sample;
  o["peak_demeaned_time_s"] =
      number_of_text(sample_time_text(d.dt_text, record.peak_demeaned_sample));
  o["processing"] = record.processing;
  // The format's own members (miniSEED, SAC), as JSON texts.
  for (const auto& [k, v] : d.extra_json) o[k] = json::parse(v);
  json warnings = json::array();
  for (const std::string& w : d.warnings) warnings.push_back(utf8(w));
  o["warnings"] = std::move(warnings);
  // Indented by two spaces, with a closing newline.
  return o.dump(2) + "\n";
}

std::string safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (const char c : name) {
    // Only ASCII letters and digits count, so each byte of a multi-byte UTF-8 character becomes
    // its own "_".
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-' || c == '+';
    out += keep ? c : '_';
  }
  // A leading point would hide the folder, and "." and ".." name others.
  for (char& c : out) {
    if (c != '.') break;
    c = '_';
  }
  // An empty name would name the parent folder itself.
  if (out.empty()) out = "_";
  return out;
}

std::string record_folder_name(std::string_view file_name, std::string_view channel,
                               bool with_channel) {
  std::string_view stem = file_name;
  const std::size_t dot = stem.find_last_of('.');
  // dot > 0 keeps whole a name whose only point leads it; "RSN1.AT2" gives "RSN1", and with the
  // channel "H1" the name is "RSN1.H1".
  if (dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  std::string name = safe_name(stem);
  if (with_channel) {
    name += '.';
    name += safe_name(channel);
  }
  return name;
}

namespace {

std::string system_reason(const std::string& path, const char* what, int error_number) {
  // For example "out/a: cannot create: " followed by the system's text for the error number.
  return path + ": " + what + ": " + std::strerror(error_number);
}

// Writes bytes to a new file beside `final_path`; returns its name.
std::string write_temporary(const std::string& final_path, std::string_view bytes) {
  const std::size_t slash = final_path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  static unsigned counter = 0;
  for (int attempt = 0;; ++attempt) {
    // The leading point hides the temporary; the process id and the counter keep names apart
    // between processes and between calls.
    const std::string temp = folder + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++);
    // O_EXCL makes open fail rather than reuse an existing file; on EEXIST the next counter value
    // is tried, up to 100 times.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      throw import_error(system_reason(temp, "cannot create", errno));
    }
    // Whole on the disk before its name can replace the old file's.
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
      // errno is saved first because close and unlink may change it.
      const int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      // The message names the final path, the one the caller asked for.
      throw import_error(system_reason(final_path, "cannot write", e));
    }
    if (::close(fd) != 0) {
      const int e = errno;
      ::unlink(temp.c_str());
      throw import_error(system_reason(final_path, "cannot write", e));
    }
    return temp;
  }
}

}  // namespace

void make_folders(const std::string& path) {
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw import_error(path + ": not a folder");
    return;
  }
  // The search starts before the last character so a trailing slash is skipped: "a/b/" finds the
  // slash at index 1 and makes "a" first.
  const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  // slash > 0 stops the recursion at a root "/".
  if (slash != std::string::npos && slash > 0) make_folders(path.substr(0, slash));
  // EEXIST is accepted because another process may make the folder between the stat and this call.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw import_error(system_reason(path, "cannot make the folder", errno));
  }
}

void write_record(const std::string& folder, const record_files& files, bool force) {
  bool made = false;
  struct stat st {};
  // made records that this call created the folder, so only such a folder is removed on failure.
  if (::mkdir(folder.c_str(), 0777) == 0) {
    made = true;
  } else if (errno != EEXIST) {
    throw import_error(system_reason(folder, "cannot make the folder", errno));
  }
  // The folder is claimed for the whole write: another import that writes
  // into it at the same time finds the claim taken and fails, so one
  // record's samples never stand beside another's record.json. The claim is
  // a lock on the folder itself, which ends with the process however it ends.
  const int claim = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (claim < 0) {
    const int e = errno;
    if (e == ENOTDIR) throw import_error(folder + ": exists and is not a folder");
    throw import_error(system_reason(folder, "cannot open the folder", e));
  }
  // LOCK_NB makes a claim already held fail at once instead of waiting.
  if (::flock(claim, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(claim);
    if (e == EWOULDBLOCK) {
      throw import_error(folder +
                         ": another quendrel-import is writing this record now; not written");
    }
    throw import_error(system_reason(folder, "cannot lock the folder", e));
  }
  // The destructor closes the descriptor, which also drops the lock, on every way out of the
  // function including throws.
  struct release {
    int fd;
    ~release() { ::close(fd); }
  } release_claim{claim};
  // rmdir removes only an empty folder, so this is called after the temporaries are unlinked.
  auto undo_folder = [&] {
    if (made) ::rmdir(folder.c_str());
  };

  if (!force) {
    for (const auto& [name, bytes] : files) {
      const std::string path = folder + "/" + name;
      // lstat counts a symbolic link as existing even when it points nowhere.
      if (::lstat(path.c_str(), &st) == 0) {
        throw import_error(path + ": exists; --force replaces it");
      }
    }
  }
  std::vector<std::string> temps;
  // All files are written whole before any is renamed, so a failed write leaves the folder's old
  // files as they were.
  try {
    for (const auto& [name, bytes] : files)
      temps.push_back(write_temporary(folder + "/" + name, bytes));
  } catch (...) {
    // Temporaries already written are removed before the error goes on.
    for (const auto& t : temps) ::unlink(t.c_str());
    undo_folder();
    throw;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = folder + "/" + files[i].first;
    if (::rename(temps[i].c_str(), path.c_str()) != 0) {
      const int e = errno;
      // The temporaries not yet renamed, this one included, are removed.
      for (std::size_t k = i; k < temps.size(); ++k) ::unlink(temps[k].c_str());
      // The folder is removed only while nothing has been renamed into it.
      if (i == 0) undo_folder();
      throw import_error(system_reason(path, "cannot rename the new file into place", e));
    }
  }
}

}  // namespace quendrel::import
