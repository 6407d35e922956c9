#ifndef PLATFORM_TARS_TARS_STREAM_H_
#define PLATFORM_TARS_TARS_STREAM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
// What one decode may allocate for the elements of its lists and maps: a
// multiple of the input's size, plus a floor for small inputs. An element
// takes at least two bytes on the wire but may be a struct of hundreds of
// bytes in memory, so without a bound a 10 MB frame of empty structs would
// ask for a gigabyte. Real messages stay well within a few bytes of memory per
// byte of input. A list is charged for every buffer it allocates as it grows
// (the old one lives while its elements move), so what a decode holds at
// any moment stays within it.
constexpr size_t kDecodeBudgetPerInputByte = 16;
constexpr size_t kDecodeBudgetFloor = 1u << 20;

const char* HeadTypeName(uint8_t type);

// A number in wire order, most significant byte first (and back: the swap is its own inverse).
template <typename U>
inline U ToBigEndian(U value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(U) == 2)
    return __builtin_bswap16(value);
  else if constexpr (sizeof(U) == 4)
    return __builtin_bswap32(value);
  else
    return __builtin_bswap64(value);
#else
  return value;
#endif
}

// Writes the encoding into a byte string: its own, or a caller's whose storage
// it reuses. Bytes go through a cursor into the string's buffer, which grows
// ahead of the cursor and is cut to the bytes written when the data is read
// or the stream ends. A failure is sticky: the first reason is kept and later
// writes do nothing. The common writes are inline; reasons are built out of
// line.
class OutputStream {
 public:
  OutputStream() : data_(&own_) { Rewind(); }
  // Writes over `target` from its start, replacing what it held; `target`
  // must outlive the stream and holds exactly the bytes written once the
  // stream is gone.
  explicit OutputStream(std::string* target) : data_(target) { Rewind(); }
  ~OutputStream() { Trim(); }
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void WriteHead(uint32_t tag, HeadType type) {
    if (failed_)
      return;
    if (tag >= 15) {
      WriteLongHead(tag, type);
      return;
    }
    *Room(1) = static_cast<char>((tag << 4) | type);
    ++cursor_;
  }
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
  const std::string& data() {
    Trim();
    return *data_;
  }
  std::string& mutable_data() {
    Trim();
    return *data_;
  }

 private:
  char* Begin() { return &(*data_)[0]; }
  void Rewind() {
    cursor_ = Begin();
    end_ = cursor_ + data_->size();
  }
  // Cuts the string to the bytes written; the cursor stays valid.
  void Trim() {
    const size_t written = static_cast<size_t>(cursor_ - Begin());
    data_->resize(written);
    cursor_ = Begin() + written;
    end_ = cursor_;
  }
  // Where `bytes` more can be written; the caller moves the cursor past them.
  char* Room(size_t bytes) {
    if (static_cast<size_t>(end_ - cursor_) < bytes)
      Grow(bytes);
    return cursor_;
  }
  void Grow(size_t bytes);
  void WriteLongHead(uint32_t tag, HeadType type);
  // A head, `width` big-endian bytes of `value`, then `size` raw bytes.
  void WriteHeadNumberAndRaw(uint32_t tag,
                             HeadType type,
                             uint64_t value,
                             int width,
                             const char* raw = nullptr,
                             size_t size = 0) {
    if (failed_)
      return;
    if (tag >= 15) {
      WriteLongHead(tag, type);
      if (failed_)
        return;
      char* p = Room(static_cast<size_t>(width) + size);
      PutNumberAndRaw(p, value, width, raw, size);
      return;
    }
    char* p = Room(1 + static_cast<size_t>(width) + size);
    *p++ = static_cast<char>((tag << 4) | type);
    PutNumberAndRaw(p, value, width, raw, size);
  }
  void PutNumberAndRaw(char* p, uint64_t value, int width, const char* raw, size_t size) {
    for (int i = 0; i < width; ++i)
      p[i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
    p += width;
    if (size > 0)
      std::memcpy(p, raw, size);
    cursor_ = p + size;
  }
  void FailLength(const char* what, size_t size);

  std::string own_;
  std::string* data_;
  // The next byte to write and the end of the string's room ahead of it.
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

inline void OutputStream::WriteInt(uint32_t tag, int64_t value) {
  if (value == 0)
    WriteHead(tag, kZero);
  else if (value >= -128 && value <= 127)
    WriteHeadNumberAndRaw(tag, kInt8, static_cast<uint64_t>(value), 1);
  else if (value >= -32768 && value <= 32767)
    WriteHeadNumberAndRaw(tag, kInt16, static_cast<uint64_t>(value), 2);
  else if (value >= INT32_MIN && value <= INT32_MAX)
    WriteHeadNumberAndRaw(tag, kInt32, static_cast<uint64_t>(value), 4);
  else
    WriteHeadNumberAndRaw(tag, kInt64, static_cast<uint64_t>(value), 8);
  if (failed_)
    cursor_ = Begin();
}

inline void OutputStream::WriteString(uint32_t tag, const std::string& value) {
  if (value.size() > kMaxLength) {
    FailLength("string", value.size());
    return;
  }
  if (value.size() <= 255)
    WriteHeadNumberAndRaw(tag, kString1, value.size(), 1, value.data(), value.size());
  else
    WriteHeadNumberAndRaw(tag, kString4, value.size(), 4, value.data(), value.size());
}

inline void OutputStream::WriteContainerHead(uint32_t tag, HeadType type, size_t count) {
  if (count > kMaxLength) {
    FailLength(HeadTypeName(type), count);
    return;
  }
  WriteHead(tag, type);
  WriteInt(0, static_cast<int64_t>(count));
}

// Reads an encoding in place. Every length is checked against the bytes left
// and kMaxLength before anything is allocated. A failure is sticky and ends
// the input: no byte is left to read after it, so the inline reads, which
// all need a byte, refuse without a check of their own. The common reads are
// inline; reasons are built out of line.
class InputStream {
 public:
  // `max_budget` lowers the decode's budget below DecodeBudget(size) for a
  // caller that refuses a value past a bound of its own anyway: a frame past
  // it then fails while it is read, before it has allocated what the frame's
  // size alone would allow.
  InputStream(const uint8_t* data, size_t size, size_t max_budget = SIZE_MAX)
      : cursor_(data), end_(data + size), budget_(std::min(DecodeBudget(size), max_budget)) {}

  // The budget of one decode of `size` input bytes.
  static size_t DecodeBudget(size_t size) {
    return size > (SIZE_MAX - kDecodeBudgetFloor) / kDecodeBudgetPerInputByte
               ? SIZE_MAX
               : size * kDecodeBudgetPerInputByte + kDecodeBudgetFloor;
  }

  bool AtEnd() const { return cursor_ >= end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - cursor_); }

  // Reads the next head without consuming it; false at the end or on a bad head.
  bool PeekHead(uint32_t* tag, HeadType* type, size_t* head_size);
  bool ReadHead(uint32_t* tag, HeadType* type);

  // Skips fields with a lower tag. True with the head of `tag` consumed and its
  // type in `type`; false when a higher tag, the struct end or the end of the
  // data comes first (nothing consumed then) or when the stream failed.
  bool SkipToTag(uint32_t tag, HeadType* type);
  // Skips the value of a field whose head was read.
  bool SkipField(HeadType type);
  // SkipToTag past fields of lower tags.
  bool SkipToTagSlowly(uint32_t tag, HeadType* type);
  // Skips every field up to and including the end of the current struct.
  bool SkipToStructEnd();

  // Reads the value of a field whose head was read; a mismatched type fails.
  bool ReadInt(HeadType type, int64_t* value);
  bool ReadFloat(HeadType type, float* value);
  bool ReadDouble(HeadType type, double* value);
  bool ReadString(HeadType type, std::string* value);
  // The most common fields in one step: a string with a one-byte length
  // after a `head` byte of a tag below 15, its text all there; an integer of
  // a `tag` below 15, its value all there. False with nothing consumed for
  // anything else, which SkipToTag or ReadHead and then ReadString or ReadInt
  // read as ever (and refuse with their reasons).
  bool PeekShortString(uint8_t head, size_t* length) const {
    if (remaining() < 2 || cursor_[0] != head)
      return false;
    *length = cursor_[1];
    return *length <= remaining() - 2;
  }
  void TakeShortString(size_t length, std::string* value) {
    const uint8_t* text = cursor_ + 2;
    AssignAndMove(value, text, length);
  }
  bool ReadShortString(uint8_t head, std::string* value) {
    size_t length;
    if (!PeekShortString(head, &length))
      return false;
    TakeShortString(length, value);
    return true;
  }
  bool ReadShortInt(uint32_t tag, int64_t* value) {
    if (cursor_ >= end_ || cursor_[0] >> 4 != tag)
      return false;
    const uint8_t type = cursor_[0] & 0x0F;
    if (type <= kInt64) {
      // int8, int16, int32 and int64 take 1, 2, 4 and 8 bytes.
      const size_t width = size_t{1} << type;
      if (remaining() > 8) {
        // Eight bytes follow the head: one load, shifted down to the
        // value's width with its sign, where a switch on the width would
        // cost a jump the processor cannot foresee.
        uint64_t word;
        std::memcpy(&word, cursor_ + 1, 8);
        *value = static_cast<int64_t>(ToBigEndian(word)) >> (64 - 8 * width);
      } else if (remaining() > width) {
        *value = LoadInt(static_cast<HeadType>(type), cursor_ + 1);
      } else {
        return false;
      }
      cursor_ += 1 + width;
      return true;
    }
    if (type == kZero) {
      ++cursor_;
      *value = 0;
      return true;
    }
    return false;
  }
  // The byte list of a simple-list field: pointer into the input and its size.
  bool ReadBytes(HeadType type, const uint8_t** data, size_t* size);
  // The element count after the head of a list or map of the `expected` type.
  bool ReadContainerCount(HeadType type, HeadType expected, size_t* count);

  bool EnterNested() {
    if (depth_ >= kMaxDepth) {
      FailDepth();
      return false;
    }
    ++depth_;
    return true;
  }
  void LeaveNested() { --depth_; }

  // Takes `bytes` of memory from the decode's budget (see
  // kDecodeBudgetPerInputByte); fails the stream once it is spent.
  bool Charge(size_t bytes) {
    if (failed_)
      return false;
    if (bytes > budget_) {
      FailBudget();
      return false;
    }
    budget_ -= bytes;
    return true;
  }

  void Fail(const std::string& reason);
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool Take(size_t count, const uint8_t** bytes) {
    if (failed_)
      return false;
    if (count > remaining()) {
      FailOverflow(count);
      return false;
    }
    *bytes = cursor_;
    cursor_ += count;
    return true;
  }
  // Gives `value` the `length` bytes at `text`. They are the input's, never
  // inside `value`: appending to the cleared string copies them without the
  // overlap checks of an assignment, which cost a short field more than the
  // copy itself.
  static void CopyText(std::string* value, const uint8_t* text, size_t length) {
    value->clear();
    value->append(reinterpret_cast<const char*>(text), length);
  }
  // Gives `value` the `length` bytes at `text` and moves the cursor past
  // them. The cursor moves after the copy, whose call the compiler cannot
  // see into: so it stays in a register for the next read, where moving it
  // first would have it stored and loaded again around the call.
  void AssignAndMove(std::string* value, const uint8_t* text, size_t length) {
    CopyText(value, text, length);
    cursor_ = text + length;
  }
  // `width` (1, 2, 4 or 8) bytes, most significant first; a constant width
  // folds to one load.
  bool ReadBigEndian(int width, uint64_t* value) {
    const uint8_t* bytes;
    if (!Take(static_cast<size_t>(width), &bytes))
      return false;
    *value = LoadBigEndian(bytes, width);
    return true;
  }
  static uint64_t LoadBigEndian(const uint8_t* bytes, int width) {
    switch (width) {
      case 1:
        return bytes[0];
      case 2: {
        uint16_t v;
        std::memcpy(&v, bytes, 2);
        return ToBigEndian(v);
      }
      case 4: {
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        return ToBigEndian(v);
      }
      default: {
        uint64_t v;
        std::memcpy(&v, bytes, 8);
        return ToBigEndian(v);
      }
    }
  }
  // The value of an integer of `type` (int8 to int64) at `bytes`.
  static int64_t LoadInt(HeadType type, const uint8_t* bytes) {
    switch (type) {
      case kInt8:
        return static_cast<int8_t>(bytes[0]);
      case kInt16:
        return static_cast<int16_t>(LoadBigEndian(bytes, 2));
      case kInt32:
        return static_cast<int32_t>(LoadBigEndian(bytes, 4));
      default:
        return static_cast<int64_t>(LoadBigEndian(bytes, 8));
    }
  }
  // True when `length` elements of at least `min_bytes_each` can follow.
  bool LengthFits(int64_t length, uint64_t min_bytes_each) const {
    return length >= 0 && static_cast<uint64_t>(length) <= kMaxLength &&
           static_cast<uint64_t>(length) * min_bytes_each <= remaining();
  }
  bool CheckLength(int64_t length, uint64_t min_bytes_each, const char* what) {
    if (LengthFits(length, min_bytes_each))
      return true;
    FailLength(length, what);
    return false;
  }
  // What the inline reads leave: every case but the common one, with its reason.
  bool ReadStringSlowly(HeadType type, std::string* value);
  // Each records its reason.
  void FailOverflow(size_t count);
  void FailTruncatedHead();
  void FailHeadExpected();
  void FailBadHead(uint8_t type);
  void FailMismatch(const char* expected, HeadType got);
  void FailLength(int64_t length, const char* what);
  void FailDepth();
  void FailBudget();

  // The next byte to read and the end of the input.
  const uint8_t* cursor_;
  const uint8_t* end_;
  size_t budget_;
  int depth_ = 0;
  bool failed_ = false;
  std::string error_;
};

inline bool InputStream::PeekHead(uint32_t* tag, HeadType* type, size_t* head_size) {
  if (AtEnd())
    return false;
  const uint8_t first = cursor_[0];
  const uint8_t t = first & 0x0F;
  if (t > kSimpleList) {
    FailBadHead(t);
    return false;
  }
  *type = static_cast<HeadType>(t);
  *tag = first >> 4;
  *head_size = 1;
  if (*tag == 15) {
    if (remaining() < 2) {
      FailTruncatedHead();
      return false;
    }
    *tag = cursor_[1];
    *head_size = 2;
  }
  return true;
}

inline bool InputStream::ReadHead(uint32_t* tag, HeadType* type) {
  size_t head_size;
  if (!PeekHead(tag, type, &head_size)) {
    if (!failed_)
      FailHeadExpected();
    return false;
  }
  cursor_ += head_size;
  return true;
}

inline bool InputStream::SkipToTag(uint32_t tag, HeadType* type) {
  // Most often the next field is the one asked for.
  if (cursor_ < end_ && tag < 15) {
    const uint8_t first = cursor_[0];
    const uint8_t t = first & 0x0F;
    if ((first >> 4) == tag && t <= kSimpleList && t != kStructEnd) {
      ++cursor_;
      *type = static_cast<HeadType>(t);
      return true;
    }
  }
  return SkipToTagSlowly(tag, type);
}

inline bool InputStream::ReadInt(HeadType type, int64_t* value) {
  if (type == kZero) {
    *value = 0;
    return true;
  }
  if (type > kInt64) {
    FailMismatch("integer", type);
    return false;
  }
  // int8, int16, int32 and int64 take 1, 2, 4 and 8 bytes.
  const uint8_t* bytes;
  if (!Take(size_t{1} << type, &bytes))
    return false;
  *value = LoadInt(type, bytes);
  return true;
}

inline bool InputStream::ReadContainerCount(HeadType type, HeadType expected, size_t* count) {
  if (type != expected) {
    FailMismatch(HeadTypeName(expected), type);
    return false;
  }
  // The count is an integer field of tag 0, most often read in one step.
  int64_t length;
  if (!ReadShortInt(0, &length)) {
    uint32_t tag;
    HeadType length_type;
    if (!ReadHead(&tag, &length_type) || !ReadInt(length_type, &length))
      return false;
  }
  // Every element takes at least one head byte; a map entry takes two. The
  // name is looked up only for the reason.
  if (!LengthFits(length, type == kMap ? 2 : 1)) {
    FailLength(length, HeadTypeName(type));
    return false;
  }
  *count = static_cast<size_t>(length);
  return true;
}

inline bool InputStream::ReadString(HeadType type, std::string* value) {
  // Most strings are short and whole: their length byte and text are there.
  if (type == kString1 && cursor_ < end_) {
    const size_t length = cursor_[0];
    if (length < remaining()) {
      AssignAndMove(value, cursor_ + 1, length);
      return true;
    }
  }
  return ReadStringSlowly(type, value);
}

// Walks a whole encoding, skipping every field, nested ones included; false
// on a malformed stream with the reason in `error`.
bool SkipAll(const uint8_t* data, size_t size, std::string* error);

}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_STREAM_H_
