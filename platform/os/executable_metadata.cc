#include "platform/os/executable_metadata.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/base/whole_file.h"

namespace platform {
namespace os {
namespace {

constexpr char kSectionName[] = ".zarn_meta";

// Reads pieces of a file by offset. The metadata lies in one small section, so
// only the ELF header, the section table, the section names and the section
// itself are read: executables are tens of megabytes and the version is asked
// for on page calls.
class ImageFile {
 public:
  explicit ImageFile(const std::string& path)
      : fd_(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat status;
    if (fd_ >= 0 && fstat(fd_, &status) == 0 && S_ISREG(status.st_mode))
      size_ = static_cast<uint64_t>(status.st_size);
  }
  ~ImageFile() {
    if (fd_ >= 0)
      close(fd_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }

  // false unless all of [offset, offset + length) lies in the file and was read.
  bool Read(uint64_t offset, size_t length, void* destination) const {
    if (offset > size_ || length > size_ - offset)
      return false;
    return platform::base::ReadAllAt(fd_, offset, length, destination);
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Offset and size of the metadata section in a 64-bit ELF image; false when
// the image is not one or has no such section. Every offset is checked against
// the file, since the file may be anything.
bool FindSection(const ImageFile& image, size_t* offset, size_t* size) {
  Elf64_Ehdr header;
  if (!image.Read(0, sizeof(header), &header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return false;
  }
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff == 0 ||
      header.e_shoff > image.size() ||
      header.e_shnum > (image.size() - header.e_shoff) / sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum) {
    return false;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!image.Read(header.e_shoff, sections.size() * sizeof(Elf64_Shdr), sections.data()))
    return false;
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  if (names.sh_offset > image.size() || names.sh_size > image.size() - names.sh_offset)
    return false;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= names.sh_size || s.sh_type == SHT_NOBITS)
      continue;
    // The name with its NUL, when the names section holds that many bytes.
    char name[sizeof(kSectionName)];
    if (names.sh_size - s.sh_name < sizeof(name) ||
        !image.Read(names.sh_offset + s.sh_name, sizeof(name), name) ||
        std::memcmp(name, kSectionName, sizeof(name)) != 0) {
      continue;
    }
    if (s.sh_offset > image.size() || s.sh_size > image.size() - s.sh_offset)
      return false;
    *offset = static_cast<size_t>(s.sh_offset);
    *size = static_cast<size_t>(s.sh_size);
    return true;
  }
  return false;
}

}  // namespace

int ReadExecutableMetadata(const std::string& path, std::map<std::string, std::string>* values) {
  ImageFile image(path);
  if (!image.is_open())
    return ENOENT;
  size_t offset = 0;
  size_t size = 0;
  if (!FindSection(image, &offset, &size))
    return ENODATA;
  // The build writes a fixed small block; anything far larger is not ours.
  if (size > 64 * kExecutableMetadataSize)
    return ENODATA;
  std::vector<char> block(size);
  if (!image.Read(offset, size, block.data()))
    return ENODATA;
  values->clear();
  size_t position = 0;
  const size_t end = block.size();
  while (position < end) {
    size_t length = strnlen(block.data() + position, end - position);
    std::string item(block.data() + position, length);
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
  size_t offset = 0;
  size_t size = 0;
  {
    ImageFile image(path);
    if (!image.is_open())
      return ENOENT;
    if (!FindSection(image, &offset, &size))
      return ENODATA;
  }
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
