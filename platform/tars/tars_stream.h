#ifndef PLATFORM_TARS_TARS_STREAM_H_
#define PLATFORM_TARS_TARS_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "longlink/frame_limits.h"

namespace platform::tars {

// The type nibble of a field head.
enum HeadType : uint8_t {
  kInt8 = 0,
  kInt16 = 1,
  kInt32 = 2,
  kInt64 = 3,
  kFloat = 4,
  kDouble = 5,
  kString1 = 6,
  kString4 = 7,
  kMap = 8,
  kList = 9,
  kStructBegin = 10,
  kStructEnd = 11,
  kZero = 12,
  kSimpleList = 13,
};

// The one maximum for every length: strings, lists, maps, byte lists and frames.
constexpr uint64_t kMaxLength = base_chat::kMaxFrameBodyLength;
// Nesting of structs, lists and maps, when reading and when skipping.
constexpr int kMaxDepth = 32;
constexpr uint32_t kMaxTag = 255;

const char* HeadTypeName(uint8_t type);

// Appends the encoding to a byte string. A failure is sticky: the first reason
// is kept and later writes do nothing.
class OutputStream {
 public:
  void WriteHead(uint32_t tag, HeadType type);
  // Integers take the smallest type that holds them; zero is the zero type.
  void WriteInt(uint32_t tag, int64_t value);
  void WriteFloat(uint32_t tag, float value);
  void WriteDouble(uint32_t tag, double value);
  void WriteString(uint32_t tag, const std::string& value);
  void WriteBytes(uint32_t tag, const uint8_t* data, size_t size);
  // Begins a list or map: its head and its element count.
  void WriteContainerHead(uint32_t tag, HeadType type, size_t count);
  void WriteStructBegin(uint32_t tag) { WriteHead(tag, kStructBegin); }
  void WriteStructEnd() { WriteHead(0, kStructEnd); }

  void Fail(const std::string& reason);
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  const std::string& data() const { return data_; }
  std::string& mutable_data() { return data_; }

 private:
  void AppendBigEndian(uint64_t value, int width);

  std::string data_;
  bool failed_ = false;
  std::string error_;
};

// Reads an encoding in place. Every length is checked against the bytes left
// and kMaxLength before anything is allocated. A failure is sticky.
class InputStream {
 public:
  InputStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool AtEnd() const { return pos_ >= size_; }
  size_t remaining() const { return size_ - pos_; }

  // Reads the next head without consuming it; false at the end or on a bad head.
  bool PeekHead(uint32_t* tag, HeadType* type, size_t* head_size);
  bool ReadHead(uint32_t* tag, HeadType* type);

  // Skips fields with a lower tag. True with the head of `tag` consumed and its
  // type in `type`; false when a higher tag, the struct end or the end of the
  // data comes first (nothing consumed then) or when the stream failed.
  bool SkipToTag(uint32_t tag, HeadType* type);
  // Skips the value of a field whose head was read.
  bool SkipField(HeadType type);
  // Skips every field up to and including the end of the current struct.
  bool SkipToStructEnd();

  // Reads the value of a field whose head was read; a mismatched type fails.
  bool ReadInt(HeadType type, int64_t* value);
  bool ReadFloat(HeadType type, float* value);
  bool ReadDouble(HeadType type, double* value);
  bool ReadString(HeadType type, std::string* value);
  // The byte list of a simple-list field: pointer into the input and its size.
  bool ReadBytes(HeadType type, const uint8_t** data, size_t* size);
  // The element count after the head of a list or map of the `expected` type.
  bool ReadContainerCount(HeadType type, HeadType expected, size_t* count);

  bool EnterNested();
  void LeaveNested() { --depth_; }

  void Fail(const std::string& reason);
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool Take(size_t count, const uint8_t** bytes);
  bool ReadBigEndian(int width, uint64_t* value);
  bool CheckLength(int64_t length, uint64_t min_bytes_each, const char* what);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  std::string error_;
};

// Walks a whole encoding, skipping every field, nested ones included; false
// on a malformed stream with the reason in `error`.
bool SkipAll(const uint8_t* data, size_t size, std::string* error);

}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_STREAM_H_
