#include "tars/tars_stream.h"

#include <cstring>
#include <limits>

namespace platform::tars {

const char* HeadTypeName(uint8_t type) {
  static const char* const kNames[] = {"int8",   "int16",  "int32",   "int64",      "float",
                                       "double", "string1", "string4", "map",        "list",
                                       "struct", "struct end", "zero", "simple list"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "unknown";
}

// --- OutputStream ---

void OutputStream::Fail(const std::string& reason) {
  if (failed_)
    return;
  failed_ = true;
  error_ = reason;
}

void OutputStream::AppendBigEndian(uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i)
    data_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void OutputStream::WriteHead(uint32_t tag, HeadType type) {
  if (failed_)
    return;
  if (tag > kMaxTag) {
    Fail("tag " + std::to_string(tag) + " above " + std::to_string(kMaxTag));
    return;
  }
  if (tag < 15) {
    data_.push_back(static_cast<char>((tag << 4) | type));
  } else {
    data_.push_back(static_cast<char>(0xF0 | type));
    data_.push_back(static_cast<char>(tag));
  }
}

void OutputStream::WriteInt(uint32_t tag, int64_t value) {
  if (value == 0) {
    WriteHead(tag, kZero);
  } else if (value >= std::numeric_limits<int8_t>::min() &&
             value <= std::numeric_limits<int8_t>::max()) {
    WriteHead(tag, kInt8);
    AppendBigEndian(static_cast<uint64_t>(value), 1);
  } else if (value >= std::numeric_limits<int16_t>::min() &&
             value <= std::numeric_limits<int16_t>::max()) {
    WriteHead(tag, kInt16);
    AppendBigEndian(static_cast<uint64_t>(value), 2);
  } else if (value >= std::numeric_limits<int32_t>::min() &&
             value <= std::numeric_limits<int32_t>::max()) {
    WriteHead(tag, kInt32);
    AppendBigEndian(static_cast<uint64_t>(value), 4);
  } else {
    WriteHead(tag, kInt64);
    AppendBigEndian(static_cast<uint64_t>(value), 8);
  }
  if (failed_)
    data_.clear();
}

void OutputStream::WriteFloat(uint32_t tag, float value) {
  if (value == 0.0f) {
    WriteHead(tag, kZero);
    return;
  }
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  WriteHead(tag, kFloat);
  AppendBigEndian(bits, 4);
}

void OutputStream::WriteDouble(uint32_t tag, double value) {
  if (value == 0.0) {
    WriteHead(tag, kZero);
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  WriteHead(tag, kDouble);
  AppendBigEndian(bits, 8);
}

void OutputStream::WriteString(uint32_t tag, const std::string& value) {
  if (value.size() > kMaxLength) {
    Fail("string of " + std::to_string(value.size()) + " bytes above the maximum");
    return;
  }
  if (value.size() <= 255) {
    WriteHead(tag, kString1);
    AppendBigEndian(value.size(), 1);
  } else {
    WriteHead(tag, kString4);
    AppendBigEndian(value.size(), 4);
  }
  if (!failed_)
    data_.append(value);
}

void OutputStream::WriteBytes(uint32_t tag, const uint8_t* data, size_t size) {
  if (size > kMaxLength) {
    Fail("byte list of " + std::to_string(size) + " bytes above the maximum");
    return;
  }
  WriteHead(tag, kSimpleList);
  WriteHead(0, kInt8);
  WriteInt(0, static_cast<int64_t>(size));
  if (!failed_ && size > 0)
    data_.append(reinterpret_cast<const char*>(data), size);
}

void OutputStream::WriteContainerHead(uint32_t tag, HeadType type, size_t count) {
  if (count > kMaxLength) {
    Fail(std::string(HeadTypeName(type)) + " of " + std::to_string(count) +
         " elements above the maximum");
    return;
  }
  WriteHead(tag, type);
  WriteInt(0, static_cast<int64_t>(count));
}

// --- InputStream ---

void InputStream::Fail(const std::string& reason) {
  if (failed_)
    return;
  failed_ = true;
  error_ = reason;
}

bool InputStream::Take(size_t count, const uint8_t** bytes) {
  if (failed_)
    return false;
  if (count > remaining()) {
    Fail("buffer overflow: need " + std::to_string(count) + " bytes, " +
         std::to_string(remaining()) + " left");
    return false;
  }
  *bytes = data_ + pos_;
  pos_ += count;
  return true;
}

bool InputStream::ReadBigEndian(int width, uint64_t* value) {
  const uint8_t* bytes;
  if (!Take(static_cast<size_t>(width), &bytes))
    return false;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i)
    v = (v << 8) | bytes[i];
  *value = v;
  return true;
}

bool InputStream::PeekHead(uint32_t* tag, HeadType* type, size_t* head_size) {
  if (failed_ || AtEnd())
    return false;
  uint8_t first = data_[pos_];
  uint8_t t = first & 0x0F;
  if (t > kSimpleList) {
    Fail("unknown head type " + std::to_string(t));
    return false;
  }
  *type = static_cast<HeadType>(t);
  *tag = first >> 4;
  *head_size = 1;
  if (*tag == 15) {
    if (remaining() < 2) {
      Fail("buffer overflow: truncated head");
      return false;
    }
    *tag = data_[pos_ + 1];
    *head_size = 2;
  }
  return true;
}

bool InputStream::ReadHead(uint32_t* tag, HeadType* type) {
  size_t head_size;
  if (!PeekHead(tag, type, &head_size)) {
    if (!failed_)
      Fail("buffer overflow: head expected");
    return false;
  }
  pos_ += head_size;
  return true;
}

bool InputStream::SkipToTag(uint32_t tag, HeadType* type) {
  while (!failed_ && !AtEnd()) {
    uint32_t t;
    HeadType y;
    size_t head_size;
    if (!PeekHead(&t, &y, &head_size))
      return false;
    if (y == kStructEnd || t > tag)
      return false;
    pos_ += head_size;
    if (t == tag) {
      *type = y;
      return true;
    }
    if (!SkipField(y))
      return false;
  }
  return false;
}

bool InputStream::EnterNested() {
  if (depth_ >= kMaxDepth) {
    Fail("nesting deeper than " + std::to_string(kMaxDepth));
    return false;
  }
  ++depth_;
  return true;
}

bool InputStream::CheckLength(int64_t length, uint64_t min_bytes_each, const char* what) {
  if (length < 0) {
    Fail(std::string("negative ") + what + " length " + std::to_string(length));
    return false;
  }
  uint64_t n = static_cast<uint64_t>(length);
  if (n > kMaxLength) {
    Fail(std::string(what) + " length " + std::to_string(n) + " above the maximum");
    return false;
  }
  if (n * min_bytes_each > remaining()) {
    Fail(std::string(what) + " length " + std::to_string(n) + " beyond the " +
         std::to_string(remaining()) + " bytes left");
    return false;
  }
  return true;
}

bool InputStream::SkipField(HeadType type) {
  const uint8_t* ignored;
  switch (type) {
    case kZero:
    case kStructEnd:
      return true;
    case kInt8:
      return Take(1, &ignored);
    case kInt16:
      return Take(2, &ignored);
    case kInt32:
    case kFloat:
      return Take(4, &ignored);
    case kInt64:
    case kDouble:
      return Take(8, &ignored);
    case kString1:
    case kString4: {
      uint64_t length;
      if (!ReadBigEndian(type == kString1 ? 1 : 4, &length))
        return false;
      if (!CheckLength(static_cast<int64_t>(length), 1, "string"))
        return false;
      return Take(static_cast<size_t>(length), &ignored);
    }
    case kMap:
    case kList: {
      size_t count;
      if (!ReadContainerCount(type, type, &count))
        return false;
      if (!EnterNested())
        return false;
      size_t fields = type == kMap ? count * 2 : count;
      for (size_t i = 0; i < fields; ++i) {
        uint32_t t;
        HeadType y;
        if (!ReadHead(&t, &y) || !SkipField(y))
          return false;
      }
      LeaveNested();
      return true;
    }
    case kStructBegin: {
      if (!EnterNested())
        return false;
      bool ok = SkipToStructEnd();
      LeaveNested();
      return ok;
    }
    case kSimpleList: {
      const uint8_t* bytes;
      size_t size;
      return ReadBytes(type, &bytes, &size);
    }
  }
  Fail("unknown head type");
  return false;
}

bool InputStream::SkipToStructEnd() {
  while (true) {
    uint32_t tag;
    HeadType type;
    if (!ReadHead(&tag, &type))
      return false;
    if (type == kStructEnd)
      return true;
    if (!SkipField(type))
      return false;
  }
}

bool InputStream::ReadInt(HeadType type, int64_t* value) {
  uint64_t raw;
  switch (type) {
    case kZero:
      *value = 0;
      return true;
    case kInt8:
      if (!ReadBigEndian(1, &raw))
        return false;
      *value = static_cast<int8_t>(raw);
      return true;
    case kInt16:
      if (!ReadBigEndian(2, &raw))
        return false;
      *value = static_cast<int16_t>(raw);
      return true;
    case kInt32:
      if (!ReadBigEndian(4, &raw))
        return false;
      *value = static_cast<int32_t>(raw);
      return true;
    case kInt64:
      if (!ReadBigEndian(8, &raw))
        return false;
      *value = static_cast<int64_t>(raw);
      return true;
    default:
      Fail(std::string("type mismatch: integer expected, got ") + HeadTypeName(type));
      return false;
  }
}

bool InputStream::ReadFloat(HeadType type, float* value) {
  if (type == kZero) {
    *value = 0;
    return true;
  }
  if (type != kFloat) {
    Fail(std::string("type mismatch: float expected, got ") + HeadTypeName(type));
    return false;
  }
  uint64_t raw;
  if (!ReadBigEndian(4, &raw))
    return false;
  uint32_t bits = static_cast<uint32_t>(raw);
  std::memcpy(value, &bits, sizeof(bits));
  return true;
}

bool InputStream::ReadDouble(HeadType type, double* value) {
  if (type == kZero) {
    *value = 0;
    return true;
  }
  if (type == kFloat) {
    float f;
    if (!ReadFloat(type, &f))
      return false;
    *value = f;
    return true;
  }
  if (type != kDouble) {
    Fail(std::string("type mismatch: double expected, got ") + HeadTypeName(type));
    return false;
  }
  uint64_t bits;
  if (!ReadBigEndian(8, &bits))
    return false;
  std::memcpy(value, &bits, sizeof(bits));
  return true;
}

bool InputStream::ReadString(HeadType type, std::string* value) {
  if (type != kString1 && type != kString4) {
    Fail(std::string("type mismatch: string expected, got ") + HeadTypeName(type));
    return false;
  }
  uint64_t length;
  if (!ReadBigEndian(type == kString1 ? 1 : 4, &length))
    return false;
  if (!CheckLength(static_cast<int64_t>(length), 1, "string"))
    return false;
  const uint8_t* bytes;
  if (!Take(static_cast<size_t>(length), &bytes))
    return false;
  value->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  return true;
}

bool InputStream::ReadBytes(HeadType type, const uint8_t** data, size_t* size) {
  if (type != kSimpleList) {
    Fail(std::string("type mismatch: byte list expected, got ") + HeadTypeName(type));
    return false;
  }
  uint32_t tag;
  HeadType element;
  if (!ReadHead(&tag, &element))
    return false;
  if (element != kInt8) {
    Fail(std::string("byte list of ") + HeadTypeName(element) + " elements");
    return false;
  }
  HeadType length_type;
  if (!ReadHead(&tag, &length_type))
    return false;
  int64_t length;
  if (!ReadInt(length_type, &length) || !CheckLength(length, 1, "byte list"))
    return false;
  *size = static_cast<size_t>(length);
  return Take(*size, data);
}

bool InputStream::ReadContainerCount(HeadType type, HeadType expected, size_t* count) {
  if (type != expected) {
    Fail(std::string("type mismatch: ") + HeadTypeName(expected) + " expected, got " +
         HeadTypeName(type));
    return false;
  }
  uint32_t tag;
  HeadType length_type;
  if (!ReadHead(&tag, &length_type))
    return false;
  int64_t length;
  if (!ReadInt(length_type, &length))
    return false;
  // Every element takes at least one head byte; a map entry takes two.
  if (!CheckLength(length, type == kMap ? 2 : 1, HeadTypeName(type)))
    return false;
  *count = static_cast<size_t>(length);
  return true;
}

bool SkipAll(const uint8_t* data, size_t size, std::string* error) {
  InputStream in(data, size);
  while (!in.AtEnd()) {
    uint32_t tag;
    HeadType type;
    if (!in.ReadHead(&tag, &type))
      break;
    if (type == kStructEnd) {
      in.Fail("struct end outside a struct");
      break;
    }
    if (!in.SkipField(type))
      break;
  }
  if (in.failed() && error)
    *error = in.error();
  return !in.failed();
}

}  // namespace platform::tars
