// SPDX-License-Identifier: Apache-2.0
// What a record folder holds, and writing it so that no file is ever left
// half written: each file goes to a temporary name in the same folder and is
// renamed over the old one only once it is whole.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/channel.h"
#include "import/source.h"

namespace quendrel::import {

// accelerogram.dat: the dt text, then one sample text per line, LF ends.
std::string accelerogram_bytes(const channel_record& record);

// Where a channel's samples came from: the file (a member's own name when
// it came out of an archive) and its digest, and the archive and the
// member's path in it (empty when the file was given as it is).
struct record_origin {
  std::string source_name;
  std::string source_sha256;
  std::string archive;
  std::string archive_sha256;
  std::string member;
};

// record.json: one object; its keys are listed in the README.
std::string record_json(const channel_record& record, const record_origin& origin);
std::string record_json(const channel_record& record, std::string_view source_name,
                        std::string_view source_sha256);

// A name made safe for a folder: letters, digits and ". _ - +" stay, every
// other byte becomes "_"; a name of only points gets a leading "_".
std::string safe_name(std::string_view name);

// The record folder's name: the source file name without its extension,
// followed by "." and the channel when the file holds several channels (or
// when `always_channel`).
std::string record_folder_name(std::string_view file_name, std::string_view channel,
                               bool with_channel);

// Writes `files` (name, bytes) into `folder`, making the folder when it is
// missing. A file that exists is replaced only with `force`. Throws
// import_error; then no file of the folder was changed and a folder made
// here is removed again.
using record_files = std::vector<std::pair<std::string, std::string>>;
void write_record(const std::string& folder, const record_files& files, bool force);

// Makes a folder and its missing parents; throws import_error.
void make_folders(const std::string& path);

}  // namespace quendrel::import
