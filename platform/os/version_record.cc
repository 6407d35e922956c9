/*
 * Locates a named section in a 64-bit ELF file and turns its NUL-separated texts into a map. The
 * path runs from the ELF header to the section table, the section-name table and then the record
 * itself; a broken structure up to the name table gives ENOEXEC, a later one ENODATA. Sizes taken
 * from the file are bounded before a buffer is allocated for them.
 */
#include "platform/os/version_record.h"

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace platform {
namespace os {

namespace {

constexpr char kSectionName[] = ".zarn_version";
// The terminating NUL counts, so sizeof(kMagic) is 9: that NUL is compared as well, and the fields
// start at byte 9.
constexpr char kMagic[] = "ZARNVER1";
// Far above any real record; bounds what a hostile file can make us read.
constexpr uint64_t kMaxSection = 64 * 1024;
constexpr uint64_t kMaxNames = 1024 * 1024;

bool ReadAt(std::ifstream& file, uint64_t offset, void* out, uint64_t size) {
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return file.good();
}

}  // namespace

int ReadVersionRecord(const std::string& path, std::map<std::string, std::string>* fields) {
  fields->clear();
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return ENOENT;
  Elf64_Ehdr header;
  // The index test also turns away a file without sections, since 0 >= 0 holds.
  if (!ReadAt(file, 0, &header, sizeof(header)) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) {
    return ENOEXEC;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(file, header.e_shoff, sections.data(), sizeof(Elf64_Shdr) * header.e_shnum))
    return ENOEXEC;
  const Elf64_Shdr& names_header = sections[header.e_shstrndx];
  if (names_header.sh_size == 0 || names_header.sh_size > kMaxNames)
    return ENOEXEC;
  std::vector<char> names(names_header.sh_size);
  if (!ReadAt(file, names_header.sh_offset, names.data(), names.size()))
    return ENOEXEC;
  // Keeps strcmp inside the buffer for a name that runs to the table's end.
  names.back() = '\0';
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.size() ||
        std::strcmp(&names[section.sh_name], kSectionName) != 0) {
      continue;
    }
    if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxSection ||
        section.sh_size < sizeof(kMagic)) {
      return ENODATA;
    }
    std::string record(section.sh_size, '\0');
    if (!ReadAt(file, section.sh_offset, &record[0], record.size()) ||
        record.compare(0, sizeof(kMagic), std::string(kMagic, sizeof(kMagic))) != 0) {
      return ENODATA;
    }
    size_t position = sizeof(kMagic);
    // With "a=1" at byte 9, |end| is 12 and the next field starts at 13. Texts without '=' or with
    // nothing before it are skipped, and a repeated name keeps its last value.
    while (position < record.size()) {
      size_t end = record.find('\0', position);
      if (end == std::string::npos)
        end = record.size();
      const std::string field = record.substr(position, end - position);
      size_t equals = field.find('=');
      if (equals != std::string::npos && equals > 0)
        (*fields)[field.substr(0, equals)] = field.substr(equals + 1);
      position = end + 1;
    }
    return 0;
  }
  return ENODATA;
}

}  // namespace os
}  // namespace platform
