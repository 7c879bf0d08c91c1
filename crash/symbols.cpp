// SPDX-License-Identifier: Apache-2.0
#include "crash/symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quendrel {

namespace {

// The DWARF numbers this reader uses (DWARF 5, sections 6.2 and 7.5.6).
constexpr unsigned lns_copy = 1;
constexpr unsigned lns_advance_pc = 2;
constexpr unsigned lns_advance_line = 3;
constexpr unsigned lns_set_file = 4;
constexpr unsigned lns_const_add_pc = 8;
constexpr unsigned lns_fixed_advance_pc = 9;
constexpr unsigned lne_end_sequence = 1;
constexpr unsigned lne_set_address = 2;
constexpr uint64_t lnct_path = 1;
constexpr uint64_t lnct_directory_index = 2;
constexpr uint64_t form_block = 0x09;
constexpr uint64_t form_data1 = 0x0b;
constexpr uint64_t form_data2 = 0x05;
constexpr uint64_t form_data4 = 0x06;
constexpr uint64_t form_data8 = 0x07;
constexpr uint64_t form_data16 = 0x1e;
constexpr uint64_t form_string = 0x08;
constexpr uint64_t form_strp = 0x0e;
constexpr uint64_t form_udata = 0x0f;
constexpr uint64_t form_line_strp = 0x1f;

// ---------------------------------------------------------------------------
// Bounds-checked reading of little-endian DWARF data. Reading past the end
// clears `ok` and yields zeros, so a damaged table ends the look-up at the
// next check instead of reading outside its section.

struct cursor {
  const unsigned char* p;
  const unsigned char* end;
  bool ok = true;

  cursor(const unsigned char* begin, const unsigned char* stop) : p(begin), end(stop) {}

  bool has(uint64_t n) {
    if (ok && n <= static_cast<uint64_t>(end - p)) return true;
    ok = false;
    p = end;
    return false;
  }
  uint64_t fixed(unsigned n) {
    if (n > 8 || !has(n)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    p += n;
    return v;
  }
  uint8_t u8() { return static_cast<uint8_t>(fixed(1)); }
  uint16_t u16() { return static_cast<uint16_t>(fixed(2)); }
  uint64_t uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (!has(1)) return 0;
      unsigned char b = *p++;
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
  }
  int64_t sleb() {
    uint64_t v = 0;
    unsigned shift = 0;
    unsigned char b = 0;
    do {
      if (!has(1)) return 0;
      b = *p++;
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) v |= ~uint64_t{0} << shift;
    return static_cast<int64_t>(v);
  }
  void skip(uint64_t n) {
    if (has(n)) p += n;
  }
  // A NUL-terminated string that lies wholly inside the data.
  std::string_view text() {
    if (!ok) return {};
    const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
    if (nul == nullptr) {
      ok = false;
      p = end;
      return {};
    }
    std::string_view s(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(static_cast<const unsigned char*>(nul) - p));
    p += s.size() + 1;
    return s;
  }
};

// A NUL-terminated string at `offset` in a string section, or empty.
std::string_view string_at(byte_span section, uint64_t offset, bool& ok) {
  if (offset >= section.size) {
    ok = false;
    return {};
  }
  cursor c(section.data + offset, section.data + section.size);
  std::string_view s = c.text();
  if (!c.ok) ok = false;
  return s;
}

// ---------------------------------------------------------------------------
// Line-table headers.

struct line_header {
  int version = 0;
  bool dwarf64 = false;
  unsigned min_inst_length = 1;
  int line_base = 0;
  unsigned line_range = 1;
  unsigned opcode_base = 1;
  const unsigned char* standard_lengths = nullptr;  // opcode_base - 1 entries
  const unsigned char* tables = nullptr;            // directories, then files
  const unsigned char* program = nullptr;
  const unsigned char* unit_end = nullptr;
};

enum class unit { usable, skipped, unreadable };

// Reads the header of the unit at c.p and leaves c at the next unit. Units
// are self-delimiting, so one of a version or layout this reader does not
// know is skipped; a bad length ends the section.
unit read_line_header(cursor& c, line_header& h) {
  uint64_t length = c.fixed(4);
  h.dwarf64 = false;
  if (length == 0xffffffff) {
    length = c.fixed(8);
    h.dwarf64 = true;
  } else if (length >= 0xfffffff0) {
    return unit::unreadable;
  }
  if (!c.ok || !c.has(length)) return unit::unreadable;
  cursor u(c.p, c.p + length);
  c.p += length;
  h.unit_end = u.end;
  h.version = u.u16();
  if (h.version < 2 || h.version > 5) return unit::skipped;
  if (h.version >= 5) {
    u.u8();  // address size: DW_LNE_set_address carries its own length
    u.u8();  // segment selector size
  }
  uint64_t header_length = u.fixed(h.dwarf64 ? 8 : 4);
  if (!u.ok || header_length > static_cast<uint64_t>(u.end - u.p)) return unit::skipped;
  h.program = u.p + header_length;
  h.min_inst_length = u.u8();
  if (h.version >= 4) u.u8();  // maximum operations per instruction: VLIW only
  u.u8();                      // default is_stmt
  h.line_base = static_cast<int8_t>(u.u8());
  h.line_range = u.u8();
  h.opcode_base = u.u8();
  if (!u.ok || h.line_range == 0 || h.opcode_base == 0) return unit::skipped;
  h.standard_lengths = u.p;
  u.skip(h.opcode_base - 1u);
  h.tables = u.p;
  return u.ok && h.tables <= h.program ? unit::usable : unit::skipped;
}

// One attribute value of a version-5 directory or file entry: a string or a
// number, as its form says.
bool read_form(cursor& c, uint64_t form, const line_header& h, const line_sections& s,
               std::string_view& text, uint64_t& number) {
  bool ok = true;
  switch (form) {
    case form_string:
      text = c.text();
      break;
    case form_line_strp:
      text = string_at(s.line_str, c.fixed(h.dwarf64 ? 8 : 4), ok);
      break;
    case form_strp:
      text = string_at(s.str, c.fixed(h.dwarf64 ? 8 : 4), ok);
      break;
    case form_udata:
      number = c.uleb();
      break;
    case form_data1:
      number = c.fixed(1);
      break;
    case form_data2:
      number = c.fixed(2);
      break;
    case form_data4:
      number = c.fixed(4);
      break;
    case form_data8:
      number = c.fixed(8);
      break;
    case form_data16:
      c.skip(16);
      break;
    case form_block:
      c.skip(c.uleb());
      break;
    default:
      return false;  // a form a line header has no business using
  }
  return ok && c.ok;
}

// Reads a whole version-5 directory or file table starting at c.p, taking
// the path and directory index of entry `wanted` when there is one. False
// when the table cannot be read to its end.
bool read_v5_table(cursor& c, const line_header& h, const line_sections& s, uint64_t wanted,
                   std::string_view& path, uint64_t& directory, bool& found) {
  constexpr unsigned max_formats = 16;
  uint64_t content[max_formats];
  uint64_t forms[max_formats];
  unsigned format_count = c.u8();
  if (format_count > max_formats) return false;
  for (unsigned i = 0; i < format_count; ++i) {
    content[i] = c.uleb();
    forms[i] = c.uleb();
  }
  uint64_t count = c.uleb();
  found = false;
  // Every entry then takes at least one byte, which bounds the loop below by
  // the size of the table whatever count says.
  if (format_count == 0) return c.ok && count == 0;
  for (uint64_t n = 0; n < count && c.ok; ++n) {
    for (unsigned i = 0; i < format_count; ++i) {
      std::string_view text;
      uint64_t number = 0;
      if (!read_form(c, forms[i], h, s, text, number)) return false;
      if (n != wanted) continue;
      if (content[i] == lnct_path) path = text;
      if (content[i] == lnct_directory_index) directory = number;
      found = true;
    }
  }
  return c.ok;
}

// Directory and name of file `index` of the unit.
bool file_entry(const line_header& h, const line_sections& s, uint64_t index, source_line& out) {
  cursor c(h.tables, h.program);
  if (h.version >= 5) {
    // Directories come first, but the file says which one it needs.
    const unsigned char* directories = c.p;
    std::string_view path;
    uint64_t directory = 0;
    bool found = false;
    if (!read_v5_table(c, h, s, ~uint64_t{0}, path, directory, found)) return false;
    if (!read_v5_table(c, h, s, index, out.file, directory, found) || !found) return false;
    cursor d(directories, h.program);
    uint64_t unused = 0;
    if (read_v5_table(d, h, s, directory, path, unused, found) && found) out.directory = path;
    return true;
  }
  // Versions 2 to 4: directories from 1, files from 1; directory 0 is the
  // compilation directory, which only .debug_info knows.
  std::string_view directories[64];
  uint64_t directory_count = 0;
  for (;;) {
    std::string_view d = c.text();
    if (!c.ok) return false;
    if (d.empty()) break;
    if (directory_count < 64) directories[directory_count] = d;
    ++directory_count;
  }
  for (uint64_t n = 1;; ++n) {
    std::string_view name = c.text();
    if (!c.ok || name.empty()) return false;
    uint64_t directory = c.uleb();
    c.uleb();  // modification time
    c.uleb();  // length
    if (n != index) continue;
    out.file = name;
    if (directory >= 1 && directory <= directory_count && directory <= 64) {
      out.directory = directories[directory - 1];
    }
    return c.ok;
  }
}

// Runs the unit's line program; on the row pair that brackets `address`,
// gives the earlier row's file index and line.
bool run_line_program(const line_header& h, uint64_t address, uint64_t& file, int& line) {
  cursor c(h.program, h.unit_end);
  // The registers of the row being built, as every sequence starts them.
  uint64_t row_address = 0, row_file = 1;
  int64_t row_line = 1;
  auto start_sequence = [&] {
    row_address = 0;
    row_file = 1;
    row_line = 1;
  };
  bool have_previous = false;
  uint64_t prev_address = 0, prev_file = 0;
  int64_t prev_line = 0;

  // Appends a row; true when the previous row covers the address.
  auto emit = [&](bool end_sequence) {
    if (have_previous && prev_address <= address && address < row_address) {
      file = prev_file;
      line = static_cast<int>(prev_line);
      return true;
    }
    have_previous = !end_sequence;
    prev_address = row_address;
    prev_file = row_file;
    prev_line = row_line;
    return false;
  };

  while (c.ok && c.p < c.end) {
    unsigned op = c.u8();
    if (op >= h.opcode_base) {
      unsigned adjusted = op - h.opcode_base;
      row_address += (adjusted / h.line_range) * h.min_inst_length;
      row_line += h.line_base + static_cast<int>(adjusted % h.line_range);
      if (emit(false)) return true;
      continue;
    }
    switch (op) {
      case 0: {  // extended opcode: its length, then the sub-opcode
        uint64_t length = c.uleb();
        if (length == 0 || !c.has(length)) return false;
        cursor e(c.p, c.p + length);
        c.p += length;
        unsigned sub = e.u8();
        if (sub == lne_end_sequence) {
          if (emit(true)) return true;
          start_sequence();
        } else if (sub == lne_set_address) {
          row_address = e.fixed(static_cast<unsigned>(length - 1));
        }
        break;
      }
      case lns_copy:
        if (emit(false)) return true;
        break;
      case lns_advance_pc:
        row_address += c.uleb() * h.min_inst_length;
        break;
      case lns_advance_line:
        row_line += c.sleb();
        break;
      case lns_set_file:
        row_file = c.uleb();
        break;
      case lns_const_add_pc:
        row_address += ((255 - h.opcode_base) / h.line_range) * h.min_inst_length;
        break;
      case lns_fixed_advance_pc:
        row_address += c.u16();
        break;
      default:
        // Any other standard opcode: skip the operands its length entry
        // announces (set_column, negate_stmt, set_isa and later ones).
        for (unsigned i = 0; i < h.standard_lengths[op - 1]; ++i) c.uleb();
        break;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The program file.

struct own_module {
  bool tried = false;
  bool has_symbols = false;
  const char* cause = nullptr;
  int error_number = 0;
  uintptr_t bias = 0;  // run-time address minus link-time address
  byte_span symbols;   // .symtab
  byte_span names;     // its string table
  line_sections lines;
};

own_module module;

bool section_bytes(const unsigned char* file, size_t size, const ElfW(Shdr) & sh, byte_span& out) {
  if (sh.sh_type == SHT_NOBITS || (sh.sh_flags & SHF_COMPRESSED) != 0) return false;
  if (sh.sh_offset > size || sh.sh_size > size - sh.sh_offset) return false;
  out = {file + sh.sh_offset, static_cast<size_t>(sh.sh_size)};
  return true;
}

void fail(const char* cause, int error_number) {
  module.cause = cause;
  module.error_number = error_number;
}

// The loaded module whose segments hold this code: its load bias and the
// name its file was loaded by ("" for the main program). Asked of the list
// of loaded modules, which a statically linked program has too (one entry).
struct module_place {
  bool found = false;
  uintptr_t bias = 0;
  const char* name = nullptr;
};

int find_own_module(dl_phdr_info* info, size_t, void* data) {
  // An address inside this module's code: this routine's own.
  const auto here = reinterpret_cast<uintptr_t>(&find_own_module);
  for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (here >= start && here - start < ph.p_memsz) {
      auto* place = static_cast<module_place*>(data);
      *place = {true, info->dlpi_addr, info->dlpi_name};
      return 1;
    }
  }
  return 0;
}

void load_module() {
  module_place place;
  ::dl_iterate_phdr(find_own_module, &place);
  if (!place.found) return fail("the program's own module is not among the loaded ones", 0);
  module.bias = place.bias;
  // The main program's entry has no name; its file is still reachable when
  // it has been moved or deleted since it started.
  const char* path =
      (place.name != nullptr && place.name[0] != '\0') ? place.name : "/proc/self/exe";
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open the program file", errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail("cannot read the program file", e);
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  int map_error = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) return fail("cannot map the program file", size > 0 ? map_error : 0);
  const auto* file = static_cast<const unsigned char*>(mapped);

  ElfW(Ehdr) eh;
  if (size < sizeof eh) return fail("the program file is not an ELF file", 0);
  std::memcpy(&eh, file, sizeof eh);
  const unsigned char native_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != native_class ||
      eh.e_shentsize != sizeof(ElfW(Shdr)) || eh.e_shoff > size ||
      eh.e_shnum > (size - eh.e_shoff) / sizeof(ElfW(Shdr)) || eh.e_shstrndx >= eh.e_shnum) {
    return fail("the program file is not an ELF file", 0);
  }
  // Section headers need not be aligned in the file: copy each one out.
  auto header = [&](unsigned i) {
    ElfW(Shdr) sh;
    std::memcpy(&sh, file + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  byte_span section_names;
  section_bytes(file, size, header(eh.e_shstrndx), section_names);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    ElfW(Shdr) sh = header(i);
    if (sh.sh_type == SHT_SYMTAB && sh.sh_link < eh.e_shnum && sh.sh_entsize == sizeof(ElfW(Sym)) &&
        section_bytes(file, size, sh, module.symbols) &&
        section_bytes(file, size, header(sh.sh_link), module.names)) {
      module.has_symbols = true;
      continue;
    }
    bool ok = true;
    std::string_view name = string_at(section_names, sh.sh_name, ok);
    if (!ok) continue;
    if (name == ".debug_line") section_bytes(file, size, sh, module.lines.line);
    if (name == ".debug_line_str") section_bytes(file, size, sh, module.lines.line_str);
    if (name == ".debug_str") section_bytes(file, size, sh, module.lines.str);
  }
  if (!module.has_symbols) fail("the program file has no symbol table", 0);
}

}  // namespace

bool find_source_line(const line_sections& sections, uint64_t address, source_line& out) {
  cursor c(sections.line.data, sections.line.data + sections.line.size);
  line_header h;
  while (c.ok && c.p < c.end) {
    unit u = read_line_header(c, h);
    if (u == unit::unreadable) return false;
    if (u == unit::skipped) continue;
    uint64_t file = 0;
    int line = 0;
    if (run_line_program(h, address, file, line)) {
      source_line found;
      found.line = line;
      if (!file_entry(h, sections, file, found) || found.file.empty()) return false;
      if (found.file.front() == '/') found.directory = {};
      out = found;
      return true;
    }
  }
  return false;
}

bool open_own_symbols(const char*& cause, int& error_number) {
  if (!module.tried) {
    module.tried = true;
    load_module();
  }
  cause = module.cause;
  error_number = module.error_number;
  return module.has_symbols;
}

const char* own_routine_at(uintptr_t address) {
  if (!module.has_symbols || address < module.bias) return nullptr;
  const uint64_t target = address - module.bias;
  const size_t count = module.symbols.size / sizeof(ElfW(Sym));
  for (size_t i = 0; i < count; ++i) {
    ElfW(Sym) sym;
    std::memcpy(&sym, module.symbols.data + i * sizeof sym, sizeof sym);
    const unsigned type = ELF64_ST_TYPE(sym.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF) continue;
    if (target < sym.st_value || target - sym.st_value >= sym.st_size) continue;
    bool ok = true;
    std::string_view name = string_at(module.names, sym.st_name, ok);
    if (ok && !name.empty()) return name.data();
  }
  return nullptr;
}

bool any_own_routine(bool (*visit)(const char* name, void* context), void* context) {
  const char* cause = nullptr;
  int error_number = 0;
  if (!open_own_symbols(cause, error_number)) return false;
  const size_t count = module.symbols.size / sizeof(ElfW(Sym));
  for (size_t i = 0; i < count; ++i) {
    ElfW(Sym) sym;
    std::memcpy(&sym, module.symbols.data + i * sizeof sym, sizeof sym);
    const unsigned type = ELF64_ST_TYPE(sym.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF) continue;
    bool ok = true;
    const std::string_view name = string_at(module.names, sym.st_name, ok);
    if (ok && !name.empty() && visit(name.data(), context)) return true;
  }
  return false;
}

bool own_source_line_at(uintptr_t address, source_line& out) {
  if (module.lines.line.size == 0 || address < module.bias) return false;
  return find_source_line(module.lines, address - module.bias, out);
}

}  // namespace quendrel
