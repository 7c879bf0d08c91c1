// SPDX-License-Identifier: Apache-2.0
// Any bytes as "accelerogram.dat", read value by value as the driver reads
// them. Checks what a wrong reader would break:
// - no crash, no sanitizer finding, at most 100000 samples;
// - every failure is one of the reader's reason texts (which statement a
//   report names is the driver's, checked by the whole-tool tests);
// - the same reads whatever the size of the blocks the bytes arrive in;
// - every number equals, bit for bit, the C library's strtod of its raw
//   value text rewritten in plain decimal form (NaN sign included).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "driver/storage.h"
#include "textio/scan.h"

namespace {

using quendrel::read_result;
using quendrel::scan_outcome;

struct traced_read {
  read_result r;
  std::uint64_t begin, end;
};

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "reader: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The driver's pattern: the time step, then samples until the end of the
// file or the 100000th sample, stopping at the first failure.
std::vector<traced_read> read_like_the_driver(std::string_view bytes, size_t block) {
  quendrel::memory_source source(bytes, block);
  quendrel::record_reader reader(source);
  std::vector<traced_read> reads;
  int samples = 0;
  for (bool first = true;; first = false) {
    read_result r = reader.read_one();
    reads.push_back({r, reader.value_begin(), reader.value_end()});
    if (r.outcome == scan_outcome::failure || r.outcome == scan_outcome::end_of_file) break;
    if (first && r.outcome == scan_outcome::empty) break;  // refused: empty time step
    if (!first && ++samples == quendrel::capacity) break;
  }
  if (samples > quendrel::capacity) fail("too many samples");
  return reads;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The raw value text in a form strtod reads the same way in the C locale:
// every exponent letter becomes "e", a sign right after the mantissa gets an
// "e" before it, the words become "inf" / "nan" with their sign.
std::string plain_decimal(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == 'I' || c == 'i') return out + "inf";
    if (c == 'N' || c == 'n') return out + "nan";
    if (std::strchr("EeDdQq", c) != nullptr) {
      out += 'e';
    } else if ((c == '+' || c == '-') && !out.empty() && out.back() != 'e') {
      out += 'e';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

void check_number(const traced_read& t, std::string_view bytes) {
  if (t.begin > t.end || t.end > bytes.size()) fail("value text outside the input");
  const std::string_view raw = bytes.substr(t.begin, t.end - t.begin);
  const std::string text = plain_decimal(raw);
  const double want = std::strtod(text.c_str(), nullptr);
  double expected = want;
  if (std::isnan(want)) {  // the reader's NaN is the one quiet NaN, with the text's sign
    expected = std::copysign(std::numeric_limits<double>::quiet_NaN(), text[0] == '-' ? -1.0 : 1.0);
  }
  if (!same_bits(t.r.value, expected)) fail("number differs from strtod of", raw);
}

bool known_reason(std::string_view reason) {
  for (std::string_view r :
       {"Bad real number in item 1 of list input", "Error during floating point read",
        "Zero repeat count in item 1 of list input",
        "Repeat count overflow in item 1 of list input"}) {
    if (reason == r) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto whole = read_like_the_driver(bytes, quendrel::memory_source::whole);
  const auto small = read_like_the_driver(bytes, 1 + size % 3);
  if (whole.size() != small.size()) fail("the block size changed the number of reads");
  for (size_t i = 0; i < whole.size(); ++i) {
    const read_result& a = whole[i].r;
    const read_result& b = small[i].r;
    if (a.outcome != b.outcome || a.failure != b.failure || a.stored != b.stored ||
        (a.stored && !same_bits(a.value, b.value))) {
      fail("the block size changed a read");
    }
    if (a.outcome == scan_outcome::failure) {
      if (!known_reason(quendrel::reason_text(a.failure, a.error_number))) fail("unknown reason");
    } else if (a.stored) {
      check_number(whole[i], bytes);
    }
  }
  return 0;
}
