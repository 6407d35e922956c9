// Writing a table struct: the stream writer, the count of the bytes an
// encoding takes, and the straight-line writer that Encode tries first.
#ifndef PLATFORM_TARS_TARS_WRITER_H_
#define PLATFORM_TARS_TARS_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tars/tars_fields.h"
#include "tars/tars_stream.h"

namespace platform::tars {

template <typename T>
void WriteValue(OutputStream& out, uint32_t tag, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.WriteInt(tag, value ? 1 : 0);
  } else if constexpr (std::is_enum_v<T>) {
    out.WriteInt(tag, static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    out.WriteInt(tag, static_cast<int64_t>(value));
  } else if constexpr (std::is_same_v<T, float>) {
    out.WriteFloat(tag, value);
  } else if constexpr (std::is_same_v<T, double>) {
    out.WriteDouble(tag, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.WriteString(tag, value);
  } else if constexpr (IsByteVector<T>::value) {
    out.WriteBytes(tag, value.data(), value.size());
  } else if constexpr (IsVector<T>::value) {
    out.WriteContainerHead(tag, kList, value.size());
    for (const auto& element : value)
      WriteValue(out, 0, element);
  } else if constexpr (IsMap<T>::value) {
    out.WriteContainerHead(tag, kMap, value.size());
    for (const auto& entry : value) {
      WriteValue(out, 0, entry.first);
      WriteValue(out, 1, entry.second);
    }
  } else if constexpr (IsTarsStruct<T>::value) {
    out.WriteStructBegin(tag);
    WriteFields(out, value);
    out.WriteStructEnd();
  } else {
    static_assert(sizeof(T) == 0, "type without a TARS encoding");
  }
}


template <typename T>
size_t ByteSize(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || IsByteVector<T>::value)
    return value.size();
  else
    return sizeof(value);
}

// The bytes an encoding takes, counted without writing, so that the encoder
// sizes its buffer once. It mirrors the writers above; were it ever short, the
// buffer would only grow as it writes.
constexpr size_t HeadSize(uint32_t tag) {
  return tag < 15 ? 1 : 2;
}

constexpr size_t IntSize(uint32_t tag, int64_t value) {
  return HeadSize(tag) + (value == 0                                 ? 0
                          : value >= -128 && value <= 127            ? 1
                          : value >= -32768 && value <= 32767        ? 2
                          : value >= INT32_MIN && value <= INT32_MAX ? 4
                                                                     : 8);
}

template <typename S>
size_t FieldsSize(const S& s);

template <typename T>
size_t ValueSize(uint32_t tag, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return IntSize(tag, value ? 1 : 0);
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    return IntSize(tag, static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return HeadSize(tag) + (value == 0 ? 0 : sizeof(T));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return HeadSize(tag) + (value.size() <= 255 ? 1 : 4) + value.size();
  } else if constexpr (IsByteVector<T>::value) {
    return HeadSize(tag) + 1 + IntSize(0, static_cast<int64_t>(value.size())) + value.size();
  } else if constexpr (IsVector<T>::value) {
    size_t size = HeadSize(tag) + IntSize(0, static_cast<int64_t>(value.size()));
    for (const auto& element : value)
      size += ValueSize(0, element);
    return size;
  } else if constexpr (IsMap<T>::value) {
    size_t size = HeadSize(tag) + IntSize(0, static_cast<int64_t>(value.size()));
    for (const auto& entry : value)
      size += ValueSize(0, entry.first) + ValueSize(1, entry.second);
    return size;
  } else if constexpr (IsTarsStruct<T>::value) {
    return HeadSize(tag) + FieldsSize(value) + 1;
  } else {
    static_assert(sizeof(T) == 0, "type without a TARS encoding");
  }
}

template <typename S>
size_t FieldsSize(const S& s) {
  size_t size = 0;
  std::apply(
      [&](const auto&... f) {
        auto count_one = [&](const auto& field) {
          const auto& value = s.*(field.member);
          if (field.required || !IsDefault(value, field.default_value))
            size += ValueSize(field.tag, value);
        };
        (count_one(f), ...);
      },
      S::TarsFields());
  return size;
}

template <typename S>
void WriteFields(OutputStream& out, const S& s) {
  std::apply(
      [&](const auto&... f) {
        auto write_one = [&](const auto& field) {
          const auto& value = s.*(field.member);
          if (field.required || !IsDefault(value, field.default_value))
            WriteValue(out, field.tag, value);
        };
        (write_one(f), ...);
      },
      S::TarsFields());
}


// --- straight-line writer ---
//
// Encode first tries a writer unrolled per struct at compile time: one pass sizes the encoding
// and checks every limit, so the write that follows needs no check at all and keeps its cursor
// in a register. Whatever it does not take (a limit passed) the stream writer above then writes
// from the start, so every error and reason is its own.
namespace straight {

constexpr size_t HeadBytes(uint32_t tag) {
  return tag < 15 ? 1 : 2;
}

constexpr int IntWidth(int64_t value) {
  return value == 0                                 ? 0
         : value >= -128 && value <= 127            ? 1
         : value >= -32768 && value <= 32767        ? 2
         : value >= INT32_MIN && value <= INT32_MAX ? 4
                                                    : 8;
}

template <typename S>
size_t FieldsSize(const S& s, bool& fits);

// The bytes `value` takes with `tag`; `fits` turns false for anything the stream writer would
// refuse (a tag above the maximum, a length above the maximum).
template <typename T>
size_t ValueSize(uint32_t tag, const T& value, bool& fits) {
  if constexpr (std::is_same_v<T, bool>) {
    return HeadBytes(tag) + (value ? 1 : 0);
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    return HeadBytes(tag) + static_cast<size_t>(IntWidth(static_cast<int64_t>(value)));
  } else if constexpr (std::is_floating_point_v<T>) {
    return HeadBytes(tag) + (value == 0 ? 0 : sizeof(T));
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Written without a branch on the common path: a length above the maximum is rare.
    fits &= value.size() <= kMaxLength;
    return HeadBytes(tag) + 1 + 3 * static_cast<size_t>(value.size() > 255) + value.size();
  } else if constexpr (IsByteVector<T>::value) {
    if (value.size() > kMaxLength)
      fits = false;
    return HeadBytes(tag) + 1 + 1 +
           static_cast<size_t>(IntWidth(static_cast<int64_t>(value.size()))) + value.size();
  } else if constexpr (IsVector<T>::value) {
    if (value.size() > kMaxLength)
      fits = false;
    size_t size =
        HeadBytes(tag) + 1 + static_cast<size_t>(IntWidth(static_cast<int64_t>(value.size())));
    for (const auto& element : value)
      size += ValueSize(0, element, fits);
    return size;
  } else if constexpr (IsMap<T>::value) {
    if (value.size() > kMaxLength)
      fits = false;
    size_t size =
        HeadBytes(tag) + 1 + static_cast<size_t>(IntWidth(static_cast<int64_t>(value.size())));
    for (const auto& entry : value)
      size += ValueSize(0, entry.first, fits) + ValueSize(1, entry.second, fits);
    return size;
  } else if constexpr (IsTarsStruct<T>::value) {
    return HeadBytes(tag) + FieldsSize(value, fits) + 1;
  } else {
    static_assert(sizeof(T) == 0, "type without a TARS encoding");
  }
}

// True when every tag of the struct's table is one a head can carry; the other tags of an
// encoding are those of list elements and map entries (0 and 1). The table is a constant, so
// this folds away.
template <typename S>
bool TagsFit() {
  return std::apply([](const auto&... f) { return (true && ... && (f.tag <= kMaxTag)); },
                    S::TarsFields());
}

template <typename S>
size_t FieldsSize(const S& s, bool& fits) {
  size_t size = 0;
  fits &= TagsFit<S>();
  std::apply(
      [&](const auto&... f) {
        auto count_one = [&](const auto& field) {
          const auto& value = s.*(field.member);
          if (field.required || !IsDefault(value, field.default_value))
            size += ValueSize(field.tag, value, fits);
        };
        (count_one(f), ...);
      },
      S::TarsFields());
  return size;
}

inline char* PutHead(char* p, uint32_t tag, HeadType type) {
  if (tag < 15) {
    *p++ = static_cast<char>((tag << 4) | type);
  } else {
    *p++ = static_cast<char>(0xF0 | type);
    *p++ = static_cast<char>(tag);
  }
  return p;
}

// The low `width` bytes of `value` (0, 1, 2, 4 or 8), most significant first.
inline char* PutBigEndian(char* p, uint64_t value, int width) {
  switch (width) {
    case 1:
      *p = static_cast<char>(value);
      return p + 1;
    case 2: {
      const uint16_t v = ToBigEndian(static_cast<uint16_t>(value));
      std::memcpy(p, &v, 2);
      return p + 2;
    }
    case 4: {
      const uint32_t v = ToBigEndian(static_cast<uint32_t>(value));
      std::memcpy(p, &v, 4);
      return p + 4;
    }
    case 8: {
      const uint64_t v = ToBigEndian(value);
      std::memcpy(p, &v, 8);
      return p + 8;
    }
    default:
      return p;
  }
}

inline char* PutInt(char* p, uint32_t tag, int64_t value) {
  static constexpr HeadType kByWidth[9] = {kZero, kInt8, kInt16, kZero, kInt32,
                                           kZero, kZero, kZero, kInt64};
  const int width = IntWidth(value);
  p = PutHead(p, tag, kByWidth[width]);
  return PutBigEndian(p, static_cast<uint64_t>(value), width);
}

template <typename S>
char* PutFields(char* p, const S& s);

// Writes what ValueSize counted, byte for byte as the stream writer would.
template <typename T>
char* PutValue(char* p, uint32_t tag, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return PutInt(p, tag, value ? 1 : 0);
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    return PutInt(p, tag, static_cast<int64_t>(value));
  } else if constexpr (std::is_same_v<T, float>) {
    if (value == 0.0f)
      return PutHead(p, tag, kZero);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return PutBigEndian(PutHead(p, tag, kFloat), bits, 4);
  } else if constexpr (std::is_same_v<T, double>) {
    if (value == 0.0)
      return PutHead(p, tag, kZero);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return PutBigEndian(PutHead(p, tag, kDouble), bits, 8);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.size() <= 255)
      p = PutBigEndian(PutHead(p, tag, kString1), value.size(), 1);
    else
      p = PutBigEndian(PutHead(p, tag, kString4), value.size(), 4);
    if (!value.empty())
      std::memcpy(p, value.data(), value.size());
    return p + value.size();
  } else if constexpr (IsByteVector<T>::value) {
    p = PutHead(p, tag, kSimpleList);
    p = PutHead(p, 0, kInt8);
    p = PutInt(p, 0, static_cast<int64_t>(value.size()));
    if (!value.empty())
      std::memcpy(p, value.data(), value.size());
    return p + value.size();
  } else if constexpr (IsVector<T>::value) {
    p = PutInt(PutHead(p, tag, kList), 0, static_cast<int64_t>(value.size()));
    for (const auto& element : value)
      p = PutValue(p, 0, element);
    return p;
  } else if constexpr (IsMap<T>::value) {
    p = PutInt(PutHead(p, tag, kMap), 0, static_cast<int64_t>(value.size()));
    for (const auto& entry : value) {
      p = PutValue(p, 0, entry.first);
      p = PutValue(p, 1, entry.second);
    }
    return p;
  } else if constexpr (IsTarsStruct<T>::value) {
    p = PutFields(PutHead(p, tag, kStructBegin), value);
    return PutHead(p, 0, kStructEnd);
  } else {
    static_assert(sizeof(T) == 0, "type without a TARS encoding");
  }
}

template <typename S>
char* PutFields(char* p, const S& s) {
  std::apply(
      [&](const auto&... f) {
        auto write_one = [&](const auto& field) {
          const auto& value = s.*(field.member);
          if (field.required || !IsDefault(value, field.default_value))
            p = PutValue(p, field.tag, value);
        };
        (write_one(f), ...);
      },
      S::TarsFields());
  return p;
}

// Writes the encoding of `s` into `out`, or returns false (`out` untouched) when the stream
// writer must do it. Everything it calls is inlined into it, so the struct's fields are written
// in one straight line per struct type.
template <typename S>
[[gnu::flatten]] bool Write(const S& s, std::string* out) {
  bool fits = true;
  const size_t size = FieldsSize(s, fits);
  if (!fits)
    return false;
  // Sized exactly, so the writer runs without a check; a reused buffer of this size or more is
  // not reallocated.
  out->resize(size);
  PutFields(&(*out)[0], s);
  return true;
}

}  // namespace straight

}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_WRITER_H_
