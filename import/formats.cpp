// SPDX-License-Identifier: Apache-2.0
#include "import/format.h"

namespace quendrel::import {

const std::vector<const format*>& all_formats() {
  // The families whose headers say what they are come first; the plain
  // column forms take what is left.
  // The binary forms are told by fixed bytes and come before all of them.
  static const std::vector<const format*> list = {
      &mseed_format(), &sac_format(),  &peer_at2_format(),   &cosmos_format(),     &geonet_format(),
      &csmip_format(), &knet_format(), &esm_format(),        &afad_format(),       &unam_format(),
      &smc_format(),   &cwb_format(),  &one_column_format(), &time_value_format(), &table_format(),
  };
  return list;
}

std::string format::folder_suffix(const std::vector<std::string>& names, std::size_t index) const {
  return names.size() > 1 || channel_in_folder_name() ? names[index] : std::string();
}

const format* find_format(std::string_view name) {
  for (const format* f : all_formats()) {
    if (f->name() == name) return f;
  }
  return nullptr;
}

const format* recognise(const source_file& file) {
  for (const format* f : all_formats()) {
    if (f->recognises(file)) return f;
  }
  return nullptr;
}

}  // namespace quendrel::import
