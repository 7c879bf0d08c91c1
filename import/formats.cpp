// SPDX-License-Identifier: Apache-2.0
#include "import/format.h"

namespace quendrel::import {

const std::vector<const format*>& all_formats() {
  // The families whose headers say what they are come first; the plain
  // column forms take what is left.
  static const std::vector<const format*> list = {
      &peer_at2_format(), &cosmos_format(),   &geonet_format(),     &csmip_format(),
      &knet_format(),     &esm_format(),      &afad_format(),       &unam_format(),
      &smc_format(),      &cwb_format(),      &one_column_format(), &time_value_format(),
      &table_format(),
  };
  return list;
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
