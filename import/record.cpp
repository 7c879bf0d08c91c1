// SPDX-License-Identifier: Apache-2.0
#include "import/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "import/text.h"
#include "textio/write_all.h"

namespace quendrel::import {

std::string accelerogram_bytes(const channel_record& record) {
  const sample_list& s = record.data.samples;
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

// Valid UTF-8 stays; any other byte string is read as ISO-8859-1.
bool valid_utf8(std::string_view s) {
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
    if (i + n >= s.size() && n > 0) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

void put_string(std::string& out, std::string_view s) {
  const bool utf8 = valid_utf8(s);
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else if (c >= 0x80 && !utf8) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += ch;
    }
  }
  out += '"';
}

void put_text_or_null(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += "null";
  } else {
    put_string(out, s);
  }
}

class object_writer {
 public:
  explicit object_writer(std::string& out) : out_(out) { out_ += "{\n"; }
  void key(std::string_view k) {
    if (!first_) out_ += ",\n";
    first_ = false;
    out_ += "  ";
    put_string(out_, k);
    out_ += ": ";
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    put_string(out_, v);
  }
  void text_or_null(std::string_view k, std::string_view v) {
    key(k);
    put_text_or_null(out_, v);
  }
  void number(std::string_view k, long long v) {
    key(k);
    out_ += std::to_string(v);
  }
  void raw(std::string_view k, std::string_view v) {
    key(k);
    out_ += v;
  }
  void end() { out_ += "\n}\n"; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string record_json(const channel_record& record, std::string_view source_name,
                        std::string_view source_sha256) {
  const channel_data& d = record.data;
  const header_facts& h = d.facts;
  std::string out;
  object_writer o(out);
  o.text("format", record.format);
  o.text("source", source_name);
  o.text("source_sha256", source_sha256);
  o.text("channel", record.channel);
  o.number("channel_number", static_cast<long long>(record.number));
  o.text_or_null("station", h.station);
  o.text_or_null("event", h.event);
  o.text_or_null("units", h.units);
  o.text_or_null("units_normalised", h.units_normalised);
  o.text("dt", d.dt_text);
  o.text_or_null("dt_source", h.dt_source);
  o.number("npts", static_cast<long long>(d.samples.size()));
  if (d.npts_stated >= 0) {
    o.number("npts_stated", d.npts_stated);
  } else {
    o.raw("npts_stated", "null");
  }
  o.number("values_in_block", record.block_values);
  o.text_or_null("highpass_hz", h.highpass_hz);
  o.text_or_null("lowpass_hz", h.lowpass_hz);
  o.text_or_null("peak_stated", h.peak);
  o.text_or_null("peak_stated_time_s", h.peak_time_s);
  if (h.peak_sample > 0) {
    o.number("peak_stated_sample", h.peak_sample);
  } else {
    o.raw("peak_stated_sample", "null");
  }
  o.text("peak", record.peak.text);
  o.number("peak_sample", static_cast<long long>(record.peak.sample));
  o.raw("peak_time_s", sample_time_text(d.dt_text, record.peak.sample));
  for (const auto& [k, v] : d.extra_json) o.raw(k, v);
  o.key("warnings");
  if (d.warnings.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < d.warnings.size(); ++i) {
      out += "    ";
      put_string(out, d.warnings[i]);
      out += i + 1 < d.warnings.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  o.end();
  return out;
}

std::string safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool only_points = true;
  for (const char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-' || c == '+';
    out += keep ? c : '_';
    only_points &= c == '.';
  }
  if (out.empty() || only_points) out.insert(out.begin(), '_');
  return out;
}

std::string record_folder_name(std::string_view file_name, std::string_view channel, bool with_channel) {
  std::string_view stem = file_name;
  const std::size_t dot = stem.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  std::string name(stem);
  if (with_channel) {
    name += '.';
    name += safe_name(channel);
  }
  return name;
}

namespace {

std::string system_reason(const std::string& path, const char* what, int error_number) {
  return path + ": " + what + ": " + std::strerror(error_number);
}

// Writes bytes to a new file beside `final_path`; returns its name.
std::string write_temporary(const std::string& final_path, std::string_view bytes) {
  const std::size_t slash = final_path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  static unsigned counter = 0;
  for (int attempt = 0;; ++attempt) {
    const std::string temp =
        folder + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      throw import_error(system_reason(temp, "cannot create", errno));
    }
    // Whole on the disk before its name can replace the old file's.
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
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
  const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) make_folders(path.substr(0, slash));
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw import_error(system_reason(path, "cannot make the folder", errno));
  }
}

void write_record(const std::string& folder, const record_files& files, bool force) {
  bool made = false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw import_error(folder + ": exists and is not a folder");
  } else if (::mkdir(folder.c_str(), 0777) == 0) {
    made = true;
  } else {
    throw import_error(system_reason(folder, "cannot make the folder", errno));
  }
  auto undo_folder = [&] {
    if (made) ::rmdir(folder.c_str());
  };

  if (!force) {
    for (const auto& [name, bytes] : files) {
      const std::string path = folder + "/" + name;
      if (::lstat(path.c_str(), &st) == 0) {
        throw import_error(path + ": exists; --force replaces it");
      }
    }
  }
  std::vector<std::string> temps;
  try {
    for (const auto& [name, bytes] : files) temps.push_back(write_temporary(folder + "/" + name, bytes));
  } catch (...) {
    for (const auto& t : temps) ::unlink(t.c_str());
    undo_folder();
    throw;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = folder + "/" + files[i].first;
    if (::rename(temps[i].c_str(), path.c_str()) != 0) {
      const int e = errno;
      for (std::size_t k = i; k < temps.size(); ++k) ::unlink(temps[k].c_str());
      if (i == 0) undo_folder();
      throw import_error(system_reason(path, "cannot rename the new file into place", e));
    }
  }
}

}  // namespace quendrel::import
