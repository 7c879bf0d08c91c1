// SPDX-License-Identifier: Apache-2.0
// The line-table reader on small hand-assembled tables: what it finds, and
// that no damaged or cut table makes it read outside its sections (it runs in
// the middle of a failure report, where a fault would change the exit status).
#include "crash/symbols.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace quendrel {
namespace {

using bytes = std::vector<unsigned char>;

void put(bytes& b, std::initializer_list<int> values) {
  for (int v : values) b.push_back(static_cast<unsigned char>(v));
}
void put_text(bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s) + 1); }
void put_u32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_address(bytes& b, uint64_t v) {
  put(b, {0x00, 0x09, 0x02});  // extended opcode of 9 bytes: DW_LNE_set_address
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void patch_u32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr std::initializer_list<int> standard_lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

// The common middle of a header: min_inst 1, [max_ops 1,] default_is_stmt 1,
// line_base -5, line_range 14, opcode_base 13 and the standard lengths.
void put_header_fields(bytes& b, int version) {
  put(b, {0x01});
  if (version >= 4) put(b, {0x01});
  put(b, {0x01, 0xfb, 0x0e, 0x0d});
  put(b, standard_lengths);
}

// A version-5 unit: directories "/src" and "/src/lib" named through
// .debug_line_str, files main.cpp (in /src) and util.h (in /src/lib).
//   0x1000 main.cpp:10   0x1010 util.h:20   0x1018 util.h:17   end 0x1020
void put_v5_unit(bytes& b) {
  const size_t start = b.size();
  put_u32(b, 0);               // unit length, patched below
  put(b, {0x05, 0x00, 8, 0});  // version 5, address size 8, no segments
  const size_t header_length_at = b.size();
  put_u32(b, 0);
  const size_t header_start = b.size();
  put_header_fields(b, 5);
  put(b, {1, 0x01, 0x1f});  // directory: path as line_strp
  put(b, {2});
  put_u32(b, 0);                        // "/src"
  put_u32(b, 5);                        // "/src/lib"
  put(b, {2, 0x01, 0x08, 0x02, 0x0f});  // file: path as string, directory as udata
  put(b, {2});
  put_text(b, "main.cpp");
  put(b, {0});
  put_text(b, "util.h");
  put(b, {1});
  patch_u32(b, header_length_at, static_cast<uint32_t>(b.size() - header_start));
  put_address(b, 0x1000);
  put(b, {0x04, 0x00, 0x03, 0x09, 0x01});  // file 0, line 10, row
  put(b, {0x02, 0x10});                    // address + 16
  put(b, {0x04, 0x01, 0x03, 0x0a, 0x01});  // file 1, line 20, row
  put(b, {0x7f});                          // special: address + 8, line - 3, row
  put(b, {0x02, 0x08, 0x00, 0x01, 0x01});  // address + 8, end of sequence
  patch_u32(b, start, static_cast<uint32_t>(b.size() - start - 4));
}

// A version-4 unit: include directory "/inc"; a.c in it, b.c in the
// compilation directory (which the line table does not name).
//   0x2000 a.c:5   0x2004 b.c:6   end 0x2008
void put_v4_unit(bytes& b) {
  const size_t start = b.size();
  put_u32(b, 0);
  put(b, {0x04, 0x00});
  const size_t header_length_at = b.size();
  put_u32(b, 0);
  const size_t header_start = b.size();
  put_header_fields(b, 4);
  put_text(b, "/inc");
  put(b, {0});
  put_text(b, "a.c");
  put(b, {1, 0, 0});
  put_text(b, "b.c");
  put(b, {0, 0, 0});
  put(b, {0});
  patch_u32(b, header_length_at, static_cast<uint32_t>(b.size() - header_start));
  put_address(b, 0x2000);
  put(b, {0x03, 0x04, 0x01});                          // file 1, line 5, row
  put(b, {0x02, 0x04, 0x04, 0x02, 0x03, 0x01, 0x01});  // address + 4, file 2, line 6, row
  put(b, {0x02, 0x04, 0x00, 0x01, 0x01});
  patch_u32(b, start, static_cast<uint32_t>(b.size() - start - 4));
}

bytes line_table() {
  bytes b;
  put_v5_unit(b);
  put_v4_unit(b);
  return b;
}

const bytes line_strings = [] {
  bytes b;
  put_text(b, "/src");
  put_text(b, "/src/lib");
  return b;
}();

std::string where(const line_sections& s, uint64_t address) {
  source_line found;
  if (!find_source_line(s, address, found)) return "none";
  std::string path(found.file);
  if (!found.directory.empty()) path = std::string(found.directory) + "/" + path;
  return path + ":" + std::to_string(found.line);
}

TEST(LineTable, FindsTheRowThatCoversTheAddress) {
  const bytes table = line_table();
  const line_sections s{
      {table.data(), table.size()}, {line_strings.data(), line_strings.size()}, {}};
  struct row {
    uint64_t address;
    const char* expected;
  };
  const row rows[] = {
      {0x0fff, "none"},  // before the first sequence
      {0x1000, "/src/main.cpp:10"},
      {0x100f, "/src/main.cpp:10"},
      {0x1010, "/src/lib/util.h:20"},  // a row's own address starts it
      {0x1018, "/src/lib/util.h:17"},  // a special opcode's row
      {0x101f, "/src/lib/util.h:17"},
      {0x1020, "none"},        // the end of a sequence covers nothing
      {0x2000, "/inc/a.c:5"},  // the second unit, version 4
      {0x2004, "b.c:6"},       // directory 0: not in the line table
      {0x2008, "none"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(where(s, r.address), r.expected) << std::hex << r.address;
  }
}

// Bytes placed at the very end of a readable mapping, followed by a page that
// cannot be read: reading one byte too far faults.
class guarded_bytes {
 public:
  explicit guarded_bytes(const bytes& content) {
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t data_pages = (content.size() + page_ - 1) / page_ + 1;
    size_ = (data_pages + 1) * page_;
    base_ = static_cast<unsigned char*>(
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    unsigned char* guard = base_ + data_pages * page_;
    EXPECT_EQ(::mprotect(guard, page_, PROT_NONE), 0);
    data_ = guard - content.size();
    if (!content.empty()) std::memcpy(data_, content.data(), content.size());
    span_ = {data_, content.size()};
  }
  guarded_bytes(const guarded_bytes&) = delete;
  guarded_bytes& operator=(const guarded_bytes&) = delete;
  ~guarded_bytes() { ::munmap(base_, size_); }
  byte_span span() const { return span_; }

 private:
  size_t page_ = 0, size_ = 0;
  unsigned char* base_ = nullptr;
  unsigned char* data_ = nullptr;
  byte_span span_;
};

void look_up_everywhere(const bytes& table, const bytes& strings) {
  guarded_bytes t(table), str(strings);
  const line_sections s{t.span(), str.span(), {}};
  for (uint64_t address : {0x1000, 0x1014, 0x101c, 0x2004, 0x3000}) {
    source_line found;
    if (find_source_line(s, address, found)) {
      // Whatever it found lies inside the sections or is empty.
      EXPECT_LE(found.file.size(), table.size() + strings.size());
    }
  }
}

TEST(LineTable, CutTablesAreReadOnlyWithinTheirBounds) {
  const bytes table = line_table();
  for (size_t length = 0; length <= table.size(); ++length) {
    look_up_everywhere(bytes(table.begin(), table.begin() + static_cast<long>(length)),
                       line_strings);
  }
  for (size_t length = 0; length <= line_strings.size(); ++length) {
    look_up_everywhere(
        table, bytes(line_strings.begin(), line_strings.begin() + static_cast<long>(length)));
  }
}

TEST(LineTable, DamagedBytesAreReadOnlyWithinTheirBounds) {
  const bytes table = line_table();
  for (size_t at = 0; at < table.size(); ++at) {
    for (int value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      bytes damaged = table;
      damaged[at] = static_cast<unsigned char>(value);
      look_up_everywhere(damaged, line_strings);
    }
  }
}

}  // namespace
}  // namespace quendrel
