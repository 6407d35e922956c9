/*
 * Holds the less common paths of the wire codec, which the inline reads and writes of the header
 * fall back to, and the building of their error texts. On the write side, bytes go through a
 * cursor into a string that grows ahead of it. On the read side, a head is consumed first and its
 * type then selects how the value is read or skipped, with nested values handled by recursion
 * under a depth limit. Both streams keep their first failure, so a caller may check once after
 * several calls.
 */
#include "tars/tars_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::tars {

const char* HeadTypeName(uint8_t type) {
  // Indexed by the head's type nibble, so the order must follow HeadType, from int8 at 0 to simple
  // list at 13.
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

void OutputStream::WriteLongHead(uint32_t tag, HeadType type) {
  if (tag > kMaxTag) {
    Fail("tag " + std::to_string(tag) + " above " + std::to_string(kMaxTag));
    return;
  }
  char* p = Room(2);
  // A tag nibble of 15 says that the tag is in the next byte, so tag 15 itself needs this form
  // too. Tag 20 with kInt32 becomes 0xF2 0x14.
  p[0] = static_cast<char>(0xF0 | type);
  p[1] = static_cast<char>(tag);
  cursor_ = p + 2;
}

// Takes the string's whole capacity when that is room enough: a reused
// buffer then never reallocates.
void OutputStream::Grow(size_t bytes) {
  // The resize may move the buffer, so the position is kept as an offset and both pointers are set
  // anew from it. With 14 bytes written in a string of size and capacity 15, a request for 4
  // resizes to max(18, 30, 15) = 30; the doubling keeps repeated small writes from reallocating
  // each time.
  const size_t written = static_cast<size_t>(cursor_ - Begin());
  data_->resize(std::max({written + bytes, 2 * data_->size(), data_->capacity()}));
  cursor_ = Begin() + written;
  end_ = Begin() + data_->size();
}

void OutputStream::FailLength(const char* what, size_t size) {
  if (std::strcmp(what, "string") == 0)
    Fail("string of " + std::to_string(size) + " bytes above the maximum");
  else
    Fail(std::string(what) + " of " + std::to_string(size) + " elements above the maximum");
}

void OutputStream::WriteFloat(uint32_t tag, float value) {
  // Negative zero compares equal to zero and takes this short form as well; NaN does not, and is
  // written with its bits.
  if (value == 0.0f) {
    WriteHead(tag, kZero);
    return;
  }
  uint32_t bits;
  // The bits are copied as an integer so that the shifts of PutNumberAndRaw set the byte order on
  // any host: 1.0f is 0x3F800000 and goes out as 3F 80 00 00.
  std::memcpy(&bits, &value, sizeof(bits));
  WriteHeadNumberAndRaw(tag, kFloat, bits, 4);
}

void OutputStream::WriteDouble(uint32_t tag, double value) {
  if (value == 0.0) {
    WriteHead(tag, kZero);
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  WriteHeadNumberAndRaw(tag, kDouble, bits, 8);
}

void OutputStream::WriteBytes(uint32_t tag, const uint8_t* data, size_t size) {
  if (size > kMaxLength) {
    Fail("byte list of " + std::to_string(size) + " bytes above the maximum");
    return;
  }
  // Three bytes at tag 1 give 0x1D (the field head), 0x00 (the element head), 0x00 0x03 (the size
  // as an int8 field of tag 0), then the bytes themselves.
  WriteHead(tag, kSimpleList);
  WriteHead(0, kInt8);
  WriteInt(0, static_cast<int64_t>(size));
  // A head refused for its tag must not be followed by raw bytes, and an empty list skips the
  // copy, as its `data` may be null.
  if (!failed_ && size > 0) {
    char* p = Room(size);
    std::memcpy(p, data, size);
    cursor_ = p + size;
  }
}

// --- InputStream ---

void InputStream::Fail(const std::string& reason) {
  if (failed_)
    return;
  failed_ = true;
  error_ = reason;
  // Leaves no bytes to read, which is what stops the inline reads that do not test failed_.
  // Messages that quote remaining() are built before this call, so they still show the true count.
  end_ = cursor_;
}

void InputStream::FailOverflow(size_t count) {
  Fail("buffer overflow: need " + std::to_string(count) + " bytes, " + std::to_string(remaining()) +
       " left");
}

void InputStream::FailTruncatedHead() {
  Fail("buffer overflow: truncated head");
}

void InputStream::FailHeadExpected() {
  Fail("buffer overflow: head expected");
}

void InputStream::FailBadHead(uint8_t type) {
  Fail("unknown head type " + std::to_string(type));
}

void InputStream::FailMismatch(const char* expected, HeadType got) {
  Fail(std::string("type mismatch: ") + expected + " expected, got " + HeadTypeName(got));
}

void InputStream::FailDepth() {
  Fail("nesting deeper than " + std::to_string(kMaxDepth));
}

void InputStream::FailBudget() {
  Fail("decode needs more memory than its budget (" +
       std::to_string(kDecodeBudgetPerInputByte) + " bytes per input byte, or the caller's)");
}

void InputStream::FailLength(int64_t length, const char* what) {
  if (length < 0) {
    Fail(std::string("negative ") + what + " length " + std::to_string(length));
    return;
  }
  uint64_t n = static_cast<uint64_t>(length);
  if (n > kMaxLength) {
    Fail(std::string(what) + " length " + std::to_string(n) + " above the maximum");
    return;
  }
  // Neither negative nor above the maximum, so the bytes left were too few. For a map each entry
  // counts as two bytes: a length of 5 is refused with 8 bytes left.
  Fail(std::string(what) + " length " + std::to_string(n) + " beyond the " +
       std::to_string(remaining()) + " bytes left");
}

bool InputStream::SkipToTagSlowly(uint32_t tag, HeadType* type) {
  while (!failed_ && !AtEnd()) {
    uint32_t t;
    HeadType y;
    size_t head_size;
    if (!PeekHead(&t, &y, &head_size))
      return false;
    // The head stays unread, so a later call for a higher tag finds it. Asked for tag 2 with tags
    // 1 and 3 present, this skips field 1 and stops before 3. It relies on fields coming in
    // ascending tag order.
    if (y == kStructEnd || t > tag)
      return false;
    cursor_ += head_size;
    if (t == tag) {
      *type = y;
      return true;
    }
    if (!SkipField(y))
      return false;
  }
  return false;
}

bool InputStream::SkipField(HeadType type) {
  const uint8_t* ignored;
  switch (type) {
    case kZero:
    case kStructEnd:
      // Neither type has bytes after its head.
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
      // The length comes from at most four unsigned bytes, so the cast cannot make it negative.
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
      // A map entry is two fields, key and value. The count was checked at two bytes an entry
      // against the bytes left, so doubling it cannot overflow.
      size_t fields = type == kMap ? count * 2 : count;
      for (size_t i = 0; i < fields; ++i) {
        uint32_t t;
        HeadType y;
        // Returning here leaves the depth raised, which no longer matters because the stream has
        // failed for good.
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
    // The end of a nested struct is consumed by the SkipField call that skips it, so an end seen
    // here closes the current struct. Data that runs out before it fails in ReadHead.
    if (type == kStructEnd)
      return true;
    if (!SkipField(type))
      return false;
  }
}

bool InputStream::ReadFloat(HeadType type, float* value) {
  if (type == kZero) {
    *value = 0;
    return true;
  }
  if (type != kFloat) {
    FailMismatch("float", type);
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
  // A float is accepted for a double field, since widening it loses nothing; ReadFloat does not
  // take a double in return.
  if (type == kFloat) {
    float f;
    if (!ReadFloat(type, &f))
      return false;
    *value = f;
    return true;
  }
  if (type != kDouble) {
    FailMismatch("double", type);
    return false;
  }
  uint64_t bits;
  if (!ReadBigEndian(8, &bits))
    return false;
  std::memcpy(value, &bits, sizeof(bits));
  return true;
}

bool InputStream::ReadStringSlowly(HeadType type, std::string* value) {
  if (type != kString1 && type != kString4) {
    FailMismatch("string", type);
    return false;
  }
  uint64_t length;
  if (!ReadBigEndian(type == kString1 ? 1 : 4, &length))
    return false;
  // Checked before CopyText, so a claimed length cannot make the string allocate more than the
  // input holds.
  if (!CheckLength(static_cast<int64_t>(length), 1, "string"))
    return false;
  const uint8_t* bytes;
  if (!Take(static_cast<size_t>(length), &bytes))
    return false;
  CopyText(value, bytes, static_cast<size_t>(length));
  return true;
}

bool InputStream::ReadBytes(HeadType type, const uint8_t** data, size_t* size) {
  if (type != kSimpleList) {
    FailMismatch("byte list", type);
    return false;
  }
  uint32_t tag;
  HeadType element;
  if (!ReadHead(&tag, &element))
    return false;
  // The element head is written once for the whole list, and int8 is the one type accepted.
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
  // `data` points into the input, not to a copy, so it is valid only as long as the input buffer
  // is.
  return Take(*size, data);
}

bool SkipAll(const uint8_t* data, size_t size, std::string* error) {
  InputStream in(data, size);
  while (!in.AtEnd()) {
    uint32_t tag;
    HeadType type;
    if (!in.ReadHead(&tag, &type))
      break;
    // SkipField would accept a struct end as a field without a value, so at the top level, where
    // no struct is open, it has to be refused here.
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
