// SPDX-License-Identifier: Apache-2.0
// Through libarchive. Only the formats and filters it handles itself are
// asked for (never one it would run an outside program for), and the
// archive is read from memory: nothing is unpacked onto the disk, so a
// member's name ("../x", "/etc/y") is only ever a name.
#include "import/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "import/source.h"

namespace quendrel::import {

namespace {

constexpr int deepest_nesting = 4;

struct archive_closer {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using archive_ptr = std::unique_ptr<struct archive, archive_closer>;

void add_filters(struct archive* a) {
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_zstd(a);
  archive_read_support_filter_compress(a);
}

std::string reason(struct archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? std::string(s) : std::string("damaged");
}

// The data of the current entry, whole.
std::string entry_data(struct archive* a, std::string_view name) {
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) throw import_error("cannot unpack '" + std::string(name) + "': " + reason(a));
    if (out.size() + static_cast<std::size_t>(n) > largest_member) {
      throw import_error("'" + std::string(name) + "' holds more than " +
                         std::to_string(largest_member >> 20) + " MiB once unpacked; not unpacked");
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The name of a compressed file without its suffix ("x/a.AT2.gz":
// "x/a.AT2"; "a.tgz": "a").
std::string without_suffix(std::string_view name) {
  for (const std::string_view suffix :
       {".gz", ".bz2", ".xz", ".lzma", ".zst", ".Z", ".tgz", ".tbz2", ".txz"}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  return std::string(name);
}

bool unpack_at(std::string_view file_name, const std::string& bytes,
               std::vector<archive_member>& members, int depth, const std::string& prefix);

// A member that is itself an archive or a compressed file gives its members.
void add_member(archive_member m, std::vector<archive_member>& members, int depth) {
  std::vector<archive_member> inner;
  const std::string prefix = m.name + "/";
  if (unpack_at(m.name, m.bytes, inner, depth + 1, prefix)) {
    for (auto& i : inner) members.push_back(std::move(i));
  } else {
    members.push_back(std::move(m));
  }
}

bool unpack_at(std::string_view file_name, const std::string& bytes,
               std::vector<archive_member>& members, int depth, const std::string& prefix) {
  if (bytes.empty()) return false;
  // An archive of members.
  {
    archive_ptr a(archive_read_new());
    if (!a) throw import_error("out of memory for the archive reader");
    add_filters(a.get());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_7zip(a.get());
    archive_read_support_format_cpio(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_ar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) == ARCHIVE_OK) {
      if (depth > deepest_nesting)
        throw import_error("archives nested more than " + std::to_string(deepest_nesting) +
                           " deep");
      struct archive_entry* entry = nullptr;
      for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
          throw import_error("damaged archive: " + reason(a.get()));
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const char* path = archive_entry_pathname(entry);
        archive_member m;
        m.name = prefix + (path != nullptr ? path : "?");
        m.bytes = entry_data(a.get(), m.name);
        add_member(std::move(m), members, depth);
      }
      return true;
    }
  }
  // A compressed file of one member.
  archive_ptr a(archive_read_new());
  if (!a) throw import_error("out of memory for the archive reader");
  add_filters(a.get());
  archive_read_support_format_raw(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return false;
  if (archive_filter_count(a.get()) < 2) return false;  // only the "none" filter: not compressed
  if (depth > deepest_nesting)
    throw import_error("archives nested more than " + std::to_string(deepest_nesting) + " deep");
  struct archive_entry* entry = nullptr;
  const int r = archive_read_next_header(a.get(), &entry);
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
    throw import_error("damaged compressed file: " + reason(a.get()));
  archive_member m;
  m.name = without_suffix(file_name);
  m.bytes = entry_data(a.get(), m.name);
  add_member(std::move(m), members, depth);
  return true;
}

}  // namespace

bool unpack(std::string_view file_name, const std::string& bytes,
            std::vector<archive_member>& members) {
  members.clear();
  return unpack_at(file_name, bytes, members, 0, "");
}

}  // namespace quendrel::import
