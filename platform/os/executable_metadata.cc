#include "platform/os/executable_metadata.h"

#include <elf.h>
#include <errno.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {
namespace os {
namespace {

constexpr char kSectionName[] = ".zarn_meta";

bool ReadWholeFile(const std::string& path, std::vector<char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Offset and size of the metadata section in a 64-bit ELF image; false when
// the image is not one or has no such section. Every offset is checked against
// the image, since the file may be anything.
bool FindSection(const std::vector<char>& image, size_t* offset, size_t* size) {
  if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64) {
    return false;
  }
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff == 0 ||
      header.e_shoff > image.size() ||
      header.e_shnum > (image.size() - header.e_shoff) / sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum) {
    return false;
  }
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    std::memcpy(&s, image.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof(s));
    return s;
  };
  Elf64_Shdr names = section(header.e_shstrndx);
  if (names.sh_offset > image.size() || names.sh_size > image.size() - names.sh_offset)
    return false;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr s = section(i);
    if (s.sh_name >= names.sh_size || s.sh_type == SHT_NOBITS)
      continue;
    const char* name = image.data() + names.sh_offset + s.sh_name;
    size_t room = names.sh_size - s.sh_name;
    if (strnlen(name, room) == room || std::strcmp(name, kSectionName) != 0)
      continue;
    if (s.sh_offset > image.size() || s.sh_size > image.size() - s.sh_offset)
      return false;
    *offset = s.sh_offset;
    *size = s.sh_size;
    return true;
  }
  return false;
}

}  // namespace

int ReadExecutableMetadata(const std::string& path, std::map<std::string, std::string>* values) {
  std::vector<char> image;
  if (path.empty() || !ReadWholeFile(path, &image))
    return ENOENT;
  size_t offset = 0;
  size_t size = 0;
  if (!FindSection(image, &offset, &size))
    return ENODATA;
  values->clear();
  size_t position = offset;
  const size_t end = offset + size;
  while (position < end) {
    size_t length = strnlen(image.data() + position, end - position);
    std::string item(image.data() + position, length);
    position += length + 1;
    size_t equals = item.find('=');
    if (equals != std::string::npos && equals > 0)
      (*values)[item.substr(0, equals)] = item.substr(equals + 1);
  }
  return 0;
}

std::string ReadFileVersion(const std::string& path) {
  std::map<std::string, std::string> values;
  if (ReadExecutableMetadata(path, &values) != 0)
    return std::string();
  auto it = values.find(kMetadataFileVersion);
  return it == values.end() ? std::string() : it->second;
}

int StampExecutableMetadata(const std::string& path,
                            const std::map<std::string, std::string>& values) {
  std::vector<char> image;
  if (path.empty() || !ReadWholeFile(path, &image))
    return ENOENT;
  size_t offset = 0;
  size_t size = 0;
  if (!FindSection(image, &offset, &size))
    return ENODATA;
  std::string block;
  for (const auto& entry : values)
    block += entry.first + "=" + entry.second + '\0';
  if (block.size() > size)
    return E2BIG;
  block.resize(size, '\0');
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out)
    return ENOENT;
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return out ? 0 : EIO;
}

}  // namespace os
}  // namespace platform
