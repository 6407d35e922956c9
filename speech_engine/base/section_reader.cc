/*
 * Confines reads to a byte range of a larger file: the constructor moves the FILE to the range's
 * start, and Read checks each request against Remaining() before touching it. The typed and array
 * reads go through Read, so the stdio position is the one cursor they share. A null file_ marks a
 * failed open or first seek, after which reads and seeks return false.
 */
#include "base/section_reader.h"

#include "base/resource_section.h"

namespace mirabel {

SectionReader::SectionReader(const char* model_path) {
  if (ReadResourceSection(model_path, &file_, &offset_, &size_) &&
      std::fseek(file_, offset_, SEEK_SET) != 0) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

SectionReader::~SectionReader() {
  if (file_)
    std::fclose(file_);
}

long SectionReader::Remaining() const {
  if (!file_)
    return 0;
  const long pos = std::ftell(file_);
  return pos < offset_ ? 0 : end() - pos;
}

bool SectionReader::Seek(long relative) {
  return file_ && relative >= 0 && relative <= size_ &&
         std::fseek(file_, offset_ + relative, SEEK_SET) == 0;
}

bool SectionReader::Read(void* out, size_t bytes) {
  // A size_t too large for long turns negative in the cast, so the first test refuses it.
  if (!file_ || static_cast<long>(bytes) < 0 || static_cast<long>(bytes) > Remaining())
    return false;
  return std::fread(out, 1, bytes, file_) == bytes;
}

bool SectionReader::ReadInt32(int32_t* value) {
  return Read(value, sizeof *value);
}

bool SectionReader::ReadFloat(float* value) {
  return Read(value, sizeof *value);
}

bool SectionReader::Fits(size_t count, size_t size) const {
  const long left = Remaining();
  return left >= 0 && (size == 0 || count <= static_cast<size_t>(left) / size);
}

bool SectionReader::ReadArray(void* out, size_t count, size_t size) {
  // Division, since count * size could wrap for a huge count: 10 bytes left at size 4 allow 2
  // records, so 3 is refused.
  if (size != 0 && count > static_cast<size_t>(Remaining()) / size)
    return false;
  return Read(out, count * size);
}

}  // namespace mirabel
