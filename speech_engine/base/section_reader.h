// Bounded reads inside one resolved section: a reader never reads past the
// section's end, and a short read is a failure rather than garbage.
#ifndef SPEECH_ENGINE_BASE_SECTION_READER_H_
#define SPEECH_ENGINE_BASE_SECTION_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace mirabel {

class SectionReader {
 public:
  // Resolves model_path; ok() tells whether the section was found.
  explicit SectionReader(const char* model_path);
  ~SectionReader();
  SectionReader(const SectionReader&) = delete;
  SectionReader& operator=(const SectionReader&) = delete;

  bool ok() const { return file_ != nullptr; }
  FILE* file() const { return file_; }
  long offset() const { return offset_; }
  long size() const { return size_; }
  long end() const { return offset_ + size_; }
  // Bytes left from the current position to the section end.
  long Remaining() const;
  // Position relative to the section start.
  bool Seek(long relative);
  bool Read(void* out, size_t bytes);
  bool ReadInt32(int32_t* value);
  bool ReadFloat(float* value);
  // True when count records of size bytes can still lie in the section;
  // readers ask before allocating for counts that come from the file.
  bool Fits(size_t count, size_t size) const;
  // Reads count records of size bytes each after checking that they fit.
  bool ReadArray(void* out, size_t count, size_t size);

 private:
  FILE* file_ = nullptr;
  long offset_ = -1;
  long size_ = -1;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_BASE_SECTION_READER_H_
