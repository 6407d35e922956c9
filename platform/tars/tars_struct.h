#ifndef PLATFORM_TARS_TARS_STRUCT_H_
#define PLATFORM_TARS_TARS_STRUCT_H_

// Structs described by one table of fields. A struct declares
//
//   struct IdEntity {
//     std::string jwId;
//     std::string nickname;
//     IdEntity() { platform::tars::ResetToDefaults(*this); }
//     static const auto& TarsFields() {
//       static const auto fields = std::make_tuple(
//           platform::tars::Required(0, "jwId", &IdEntity::jwId),
//           platform::tars::Required(1, "nickname", &IdEntity::nickname));
//       return fields;
//     }
//   };
//
// and writing, reading, defaults, comparison and the display form all come
// from the table. A default is a number, a bool, an enum or a string literal;
// lists, maps and structs default to their empty value. The table is then a
// constant, built at compile time, so the codec unrolled per struct sees every
// tag and flag as a constant. Fields are listed in ascending tag order. The field's wire
// type follows its C++ type: integers, bool and enums are integers, float and
// double, std::string is a string, std::vector<uint8_t> a simple list, other
// vectors lists, std::map a map, and a table struct a nested struct.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tars/tars_stream.h"

namespace platform::tars {

template <typename T>
struct Identity {
  using type = T;
};

enum Secrecy { kPlain, kSecret };

template <typename T>
struct IsTarsScalar : std::integral_constant<bool, std::is_arithmetic_v<T> || std::is_enum_v<T>> {};

// A field's default is kept in a form that a constant expression can hold: the value itself for
// numbers, bools and enums, a view of the literal for strings, and nothing for lists, maps and
// structs, whose default is always the empty (default-built) one. A table whose every default is
// of that form is built at compile time, so the writer and the reader unrolled per struct see
// each field's tag and flags as constants.
struct EmptyDefault {};

// Only a string literal (or none) is taken, so the view can never outlive what it shows.
struct StringDefault {
  constexpr StringDefault() : data(""), size(0) {}
  template <size_t N>
  constexpr StringDefault(const char (&text)[N]) : data(text), size(N - 1) {}
  const char* data;
  size_t size;
};

template <typename M>
struct DefaultOf {
  using type = std::conditional_t<IsTarsScalar<M>::value, M,
                                  std::conditional_t<std::is_same_v<M, std::string>,
                                                     StringDefault, EmptyDefault>>;
};

template <typename S, typename M>
struct Field {
  uint32_t tag;
  const char* name;
  M S::*member;
  bool required;
  typename DefaultOf<M>::type default_value;
  bool secret;
};

template <typename S, typename M>
constexpr Field<S, M> Required(uint32_t tag,
                               const char* name,
                               M S::*member,
                               typename DefaultOf<M>::type default_value = {},
                               Secrecy secrecy = kPlain) {
  return Field<S, M>{tag, name, member, true, default_value, secrecy == kSecret};
}

template <typename S, typename M>
constexpr Field<S, M> Optional(uint32_t tag,
                               const char* name,
                               M S::*member,
                               typename DefaultOf<M>::type default_value = {},
                               Secrecy secrecy = kPlain) {
  return Field<S, M>{tag, name, member, false, default_value, secrecy == kSecret};
}

template <typename T, typename = void>
struct IsTarsStruct : std::false_type {};
template <typename T>
struct IsTarsStruct<T, std::void_t<decltype(T::TarsFields())>> : std::true_type {};

// True when the struct's table marks at least one field required. A struct
// without one encodes as no bytes at all when every field holds its default.
template <typename S>
bool HasRequiredField() {
  return std::apply([](const auto&... f) { return (false || ... || f.required); },
                    S::TarsFields());
}

template <typename T>
struct IsByteVector : std::false_type {};
template <>
struct IsByteVector<std::vector<uint8_t>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <typename T>
bool Equal(const T& a, const T& b);

// The default of a list, map or struct: the empty one, made once.
template <typename M>
const M& EmptyValue() {
  static const M empty;
  return empty;
}

template <typename M, typename D>
bool IsDefault(const M& value, const D& default_value) {
  if constexpr (IsTarsScalar<M>::value)
    return value == default_value;
  else if constexpr (std::is_same_v<M, std::string>)
    return value.size() == default_value.size &&
           (value.empty() || std::memcmp(value.data(), default_value.data, value.size()) == 0);
  else if constexpr (IsVector<M>::value || IsMap<M>::value)
    return value.empty();
  else
    return Equal(value, EmptyValue<M>());
}

// Gives `value` its default; a list keeps its storage, as an assignment from an empty one would.
template <typename M, typename D>
void SetDefault(M& value, const D& default_value) {
  if constexpr (IsTarsScalar<M>::value)
    value = default_value;
  else if constexpr (std::is_same_v<M, std::string>)
    value.assign(default_value.data, default_value.size);
  else if constexpr (IsVector<M>::value || IsMap<M>::value)
    value.clear();
  else
    value = EmptyValue<M>();
}

template <typename S>
void ResetToDefaults(S& s);
template <typename S>
void WriteFields(OutputStream& out, const S& s);
template <typename S>
bool ReadFields(InputStream& in, S& s);
template <typename S>
void DisplayFields(std::ostringstream& os, const S& s);

// --- one value ---

template <typename T>
bool Equal(const T& a, const T& b) {
  if constexpr (IsTarsStruct<T>::value) {
    bool same = true;
    std::apply([&](const auto&... f) { ((same = same && Equal(a.*(f.member), b.*(f.member))), ...); },
               T::TarsFields());
    return same;
  } else if constexpr (IsVector<T>::value && !IsByteVector<T>::value) {
    if (a.size() != b.size())
      return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Equal(a[i], b[i]))
        return false;
    }
    return true;
  } else if constexpr (IsMap<T>::value) {
    if (a.size() != b.size())
      return false;
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
      if (!Equal(ia->first, ib->first) || !Equal(ia->second, ib->second))
        return false;
    }
    return true;
  } else {
    return a == b;
  }
}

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

// The fewest bytes one element of type T takes on the wire: a head, and for a struct its end
// head too.
template <typename T>
constexpr size_t MinEncodedSize() {
  return IsTarsStruct<T>::value ? 2 : 1;
}

// Most memory a list reserves ahead of its elements.
constexpr size_t kMaxReservedBytes = 1 << 20;

// Makes room in `value`, a list that will hold `count` elements, for one
// more. A count is only bounded by the bytes left at one byte an element;
// elements much larger in memory than on the wire (a struct of 256 bytes)
// could then ask for gigabytes before the first one is read. The first buffer
// holds what the `bytes_left` can really hold, within a cap, and each later
// one doubles up to the count. Every buffer is charged in full through
// `charge` (false: the budget is spent), since the old one lives while its
// elements move into the new.
template <typename T, typename Charge>
bool MakeRoom(T& value, size_t count, size_t bytes_left, Charge&& charge) {
  using Element = typename T::value_type;
  if (value.size() < value.capacity())
    return true;
  size_t next;
  if (value.capacity() == 0) {
    next = std::min({count, value.size() + bytes_left / MinEncodedSize<Element>(),
                     kMaxReservedBytes / sizeof(Element)});
  } else {
    next = value.capacity() > count / 2 ? count : value.capacity() * 2;
  }
  next = std::max(next, value.size() + 1);
  if (next > SIZE_MAX / sizeof(Element) || !charge(next * sizeof(Element)))
    return false;
  value.reserve(next);
  return true;
}

// A byte list sent as a generic list: each element an integer of one byte's range.
inline bool ReadGenericByteList(InputStream& in, std::vector<uint8_t>& value) {
  size_t count;
  if (!in.ReadContainerCount(kList, kList, &count) || !in.EnterNested())
    return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(std::min(count, in.remaining()));
  for (size_t i = 0; i < count; ++i) {
    uint32_t tag;
    HeadType element_type;
    int64_t raw;
    if (!in.ReadHead(&tag, &element_type) || !in.ReadInt(element_type, &raw))
      return false;
    if (raw < -128 || raw > 255) {
      in.Fail("value " + std::to_string(raw) + " does not fit a byte");
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(raw));
  }
  in.LeaveNested();
  value = std::move(bytes);
  return true;
}

template <typename T>
bool ReadIntegerInto(InputStream& in, HeadType type, T& value) {
  int64_t raw;
  if (!in.ReadInt(type, &raw))
    return false;
  using Target = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, Identity<T>>;
  using Number = typename Target::type;
  bool fits;
  if constexpr (std::is_same_v<Number, bool>) {
    // Any non-zero value is true, as peers encode it.
    value = static_cast<T>(raw != 0);
    return true;
  } else if constexpr (std::is_unsigned_v<Number>) {
    fits = raw >= 0 && static_cast<uint64_t>(raw) <= std::numeric_limits<Number>::max();
  } else {
    fits = raw >= std::numeric_limits<Number>::min() && raw <= std::numeric_limits<Number>::max();
  }
  if (!fits) {
    in.Fail("value " + std::to_string(raw) + " does not fit its field");
    return false;
  }
  value = static_cast<T>(raw);
  return true;
}

// Reads the value of a field whose head (with `type`) was consumed.
template <typename T>
bool ReadValue(InputStream& in, HeadType type, T& value) {
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return ReadIntegerInto(in, type, value);
  } else if constexpr (std::is_same_v<T, float>) {
    return in.ReadFloat(type, &value);
  } else if constexpr (std::is_same_v<T, double>) {
    return in.ReadDouble(type, &value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return in.ReadString(type, &value);
  } else if constexpr (IsByteVector<T>::value) {
    // Peers send bytes as a simple list, or as a generic list of one-byte integers; both
    // read the same.
    if (type == kList)
      return ReadGenericByteList(in, value);
    const uint8_t* data;
    size_t size;
    if (!in.ReadBytes(type, &data, &size))
      return false;
    value.assign(data, data + size);
    return true;
  } else if constexpr (IsVector<T>::value) {
    size_t count;
    if (!in.ReadContainerCount(type, kList, &count) || !in.EnterNested())
      return false;
    // Elements the vector already holds are read over in place, so a reused
    // object keeps their storage; the rest are appended as they arrive.
    if (value.size() > count)
      value.erase(value.begin() + static_cast<std::ptrdiff_t>(count), value.end());
    const size_t kept = value.size();
    for (size_t i = 0; i < count; ++i) {
      uint32_t tag;
      HeadType element_type;
      if (!in.ReadHead(&tag, &element_type))
        return false;
      if (i >= kept) {
        if (!MakeRoom(value, count, in.remaining(), [&in](size_t bytes) { return in.Charge(bytes); }))
          return false;
        value.emplace_back();
      }
      if (!ReadValue(in, element_type, value[i]))
        return false;
    }
    in.LeaveNested();
    return true;
  } else if constexpr (IsMap<T>::value) {
    size_t count;
    if (!in.ReadContainerCount(type, kMap, &count) || !in.EnterNested())
      return false;
    T entries;
    for (size_t i = 0; i < count; ++i) {
      uint32_t tag;
      HeadType entry_type;
      typename T::key_type key{};
      typename T::mapped_type mapped{};
      // A tree node holds the pair and about four words of its own.
      if (!in.Charge(sizeof(key) + sizeof(mapped) + 4 * sizeof(void*)))
        return false;
      if (!in.ReadHead(&tag, &entry_type) || !ReadValue(in, entry_type, key))
        return false;
      if (!in.ReadHead(&tag, &entry_type) || !ReadValue(in, entry_type, mapped))
        return false;
      entries[std::move(key)] = std::move(mapped);
    }
    in.LeaveNested();
    value = std::move(entries);
    return true;
  } else if constexpr (IsTarsStruct<T>::value) {
    if (type != kStructBegin) {
      in.Fail(std::string("type mismatch: struct expected, got ") + HeadTypeName(type));
      return false;
    }
    if (!in.EnterNested())
      return false;
    bool ok = ReadFields(in, value) && in.SkipToStructEnd();
    in.LeaveNested();
    return ok;
  } else {
    static_assert(sizeof(T) == 0, "type without a TARS encoding");
  }
}

template <typename T>
void DisplayValue(std::ostringstream& os, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    os << (value ? "true" : "false");
  } else if constexpr (std::is_enum_v<T>) {
    os << static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    os << static_cast<int64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    os << value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    os << value;
  } else if constexpr (IsByteVector<T>::value) {
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t b : value)
      os << kHex[b >> 4] << kHex[b & 0x0F];
  } else if constexpr (IsVector<T>::value) {
    os << '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i)
        os << ", ";
      DisplayValue(os, value[i]);
    }
    os << ']';
  } else if constexpr (IsMap<T>::value) {
    os << '{';
    bool first = true;
    for (const auto& entry : value) {
      if (!first)
        os << ", ";
      first = false;
      DisplayValue(os, entry.first);
      os << ": ";
      DisplayValue(os, entry.second);
    }
    os << '}';
  } else if constexpr (IsTarsStruct<T>::value) {
    os << '{';
    DisplayFields(os, value);
    os << '}';
  } else {
    static_assert(sizeof(T) == 0, "type without a TARS display form");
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

// --- one struct, from its table ---

template <typename S>
void ResetToDefaults(S& s) {
  std::apply([&](const auto&... f) { (SetDefault(s.*(f.member), f.default_value), ...); },
             S::TarsFields());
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

template <typename S>
bool ReadFields(InputStream& in, S& s) {
  bool ok = true;
  std::apply(
      [&](const auto&... f) {
        auto read_one = [&](const auto& field) {
          if (!ok)
            return;
          HeadType type;
          if (!in.SkipToTag(field.tag, &type)) {
            if (in.failed()) {
              ok = false;
            } else if (field.required) {
              in.Fail("require field not exist, tag: " + std::to_string(field.tag) + " (" +
                      field.name + ")");
              ok = false;
            } else {
              SetDefault(s.*(field.member), field.default_value);
            }
            return;
          }
          if (!ReadValue(in, type, s.*(field.member))) {
            in.Fail(std::string("read failed at field ") + field.name);
            ok = false;
          }
        };
        (read_one(f), ...);
      },
      S::TarsFields());
  return ok && !in.failed();
}

template <typename S>
void DisplayFields(std::ostringstream& os, const S& s) {
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        auto show_one = [&](const auto& field) {
          if (!first)
            os << '|';
          first = false;
          os << field.name << '=';
          const auto& value = s.*(field.member);
          if (field.secret)
            os << "<redacted " << ByteSize(value) << " bytes>";
          else
            DisplayValue(os, value);
        };
        (show_one(f), ...);
      },
      S::TarsFields());
}

// --- straight-line writer and reader ---
//
// Encode and decode first try a codec unrolled per struct at compile time: one pass sizes the
// encoding and checks every limit, so the write that follows needs no check at all and keeps
// its cursor in a register; the reader keeps its cursor in a register too and gives up (null)
// at the first thing it does not take on the fast path: a bad or unusual input, a skipped
// field, a type it leaves to the stream, a limit. The stream codec above then does the whole
// operation again from the start, so every error, reason and result is its own.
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

// What one read may still allocate for new list elements, and how deep it is.
struct ReadLimits {
  size_t budget;
  int depth;
};

inline const uint8_t* GetInt(const uint8_t* p, const uint8_t* end, uint8_t type, int64_t& value) {
  int width;
  switch (type) {
    case kZero:
      value = 0;
      return p;
    case kInt8:
      width = 1;
      break;
    case kInt16:
      width = 2;
      break;
    case kInt32:
      width = 4;
      break;
    case kInt64:
      width = 8;
      break;
    default:
      return nullptr;
  }
  if (end - p < width)
    return nullptr;
  switch (width) {
    case 1:
      value = static_cast<int8_t>(*p);
      break;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      value = static_cast<int16_t>(ToBigEndian(v));
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      value = static_cast<int32_t>(ToBigEndian(v));
      break;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      value = static_cast<int64_t>(ToBigEndian(v));
      break;
    }
  }
  return p + width;
}

template <typename S>
const uint8_t* GetFields(const uint8_t* p, const uint8_t* end, S& s, ReadLimits& limits);

// Reads the value of a field whose head (of `type`) was consumed; null when the fast path does
// not take it.
template <typename T>
const uint8_t* GetValue(const uint8_t* p, const uint8_t* end, uint8_t type, T& value,
                        ReadLimits& limits) {
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    int64_t raw;
    p = GetInt(p, end, type, raw);
    if (!p)
      return nullptr;
    using Target = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, Identity<T>>;
    using Number = typename Target::type;
    if constexpr (std::is_same_v<Number, bool>) {
      value = static_cast<T>(raw != 0);
    } else if constexpr (std::is_unsigned_v<Number>) {
      if (raw < 0 || static_cast<uint64_t>(raw) > std::numeric_limits<Number>::max())
        return nullptr;
      value = static_cast<T>(raw);
    } else {
      if (raw < std::numeric_limits<Number>::min() || raw > std::numeric_limits<Number>::max())
        return nullptr;
      value = static_cast<T>(raw);
    }
    return p;
  } else if constexpr (std::is_same_v<T, std::string>) {
    size_t length;
    if (type == kString1) {
      if (p == end)
        return nullptr;
      length = *p++;
    } else if (type == kString4) {
      if (end - p < 4)
        return nullptr;
      length = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
      p += 4;
      if (length > kMaxLength)
        return nullptr;
    } else {
      return nullptr;
    }
    if (length > static_cast<size_t>(end - p))
      return nullptr;
    value.assign(reinterpret_cast<const char*>(p), length);
    return p + length;
  } else if constexpr (IsVector<T>::value && !IsByteVector<T>::value) {
    if (type != kList || p == end || (*p >> 4) == 15 || limits.depth >= kMaxDepth)
      return nullptr;
    const uint8_t count_type = *p & 0x0F;
    int64_t count_raw;
    p = GetInt(p + 1, end, count_type, count_raw);
    if (!p || count_raw < 0 || static_cast<uint64_t>(count_raw) > kMaxLength ||
        static_cast<uint64_t>(count_raw) > static_cast<uint64_t>(end - p))
      return nullptr;
    const size_t count = static_cast<size_t>(count_raw);
    if (value.size() > count)
      value.erase(value.begin() + static_cast<std::ptrdiff_t>(count), value.end());
    const size_t kept = value.size();
    ++limits.depth;
    for (size_t i = 0; i < count; ++i) {
      if (p == end || (*p >> 4) == 15 || (*p & 0x0F) > kSimpleList)
        return nullptr;
      const uint8_t element_type = *p++ & 0x0F;
      if (i >= kept) {
        const bool room = MakeRoom(value, count, static_cast<size_t>(end - p), [&limits](size_t bytes) {
          if (bytes > limits.budget)
            return false;
          limits.budget -= bytes;
          return true;
        });
        if (!room)
          return nullptr;
        value.emplace_back();
      }
      p = GetValue(p, end, element_type, value[i], limits);
      if (!p)
        return nullptr;
    }
    --limits.depth;
    return p;
  } else if constexpr (IsTarsStruct<T>::value) {
    if (type != kStructBegin || limits.depth >= kMaxDepth)
      return nullptr;
    ++limits.depth;
    p = GetFields(p, end, value, limits);
    // The struct's end must follow its last field here; fields to skip are the stream's.
    if (!p || p == end || *p != kStructEnd)
      return nullptr;
    --limits.depth;
    return p + 1;
  } else {
    // Floating point, byte lists and maps are read by the stream.
    return nullptr;
  }
}

template <typename S, typename Owner, typename M>
const uint8_t* GetField(const uint8_t* p, const uint8_t* end, S& s, const Field<Owner, M>& field,
                        ReadLimits& limits) {
  if (field.tag >= 15)
    return nullptr;
  if (p != end) {
    const uint8_t first = *p;
    const uint32_t tag = first >> 4;
    const uint8_t type = first & 0x0F;
    if (type > kSimpleList || tag == 15)
      return nullptr;
    if (type != kStructEnd) {
      if (tag == field.tag)
        return GetValue(p + 1, end, type, s.*(field.member), limits);
      if (tag < field.tag)
        return nullptr;  // a field to skip
    }
  }
  // The field is not there: a higher tag, the struct's end or the end of the data follows.
  if (field.required)
    return nullptr;
  SetDefault(s.*(field.member), field.default_value);
  return p;
}

template <typename S>
const uint8_t* GetFields(const uint8_t* p, const uint8_t* end, S& s, ReadLimits& limits) {
  std::apply(
      [&](const auto&... f) { ((p = p ? GetField(p, end, s, f, limits) : nullptr), ...); },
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

// True when the fast reader took the whole struct into `s`. It spends from
// `budget`, which the stream reader goes on with when this one gives up.
template <typename S>
[[gnu::flatten]] bool Read(const uint8_t* data, size_t size, S& s, size_t& budget) {
  ReadLimits limits{budget, 0};
  const bool read = GetFields(data, data + size, s, limits) != nullptr;
  budget = limits.budget;
  return read;
}

}  // namespace straight

// --- whole encodings ---

// Encodes a struct at the top level into `out`, replacing what it held and
// reusing its storage. 0, or -1 with the reason in `error` and `out` emptied.
template <typename S>
int Encode(const S& s, std::string* out, std::string* error) {
  if (straight::Write(s, out))
    return 0;
  bool failed;
  {
    // An empty buffer is sized up front, so it is allocated once; a reused
    // one is written over and grows only if this encoding is the longer.
    if (out->empty())
      out->resize(FieldsSize(s));
    OutputStream stream(out);
    WriteFields(stream, s);
    failed = stream.failed();
    if (failed && error)
      *error = stream.error();
  }
  if (failed) {
    out->clear();
    return -1;
  }
  return 0;
}

// Decodes a top-level struct into a temporary and assigns `out` only on
// success; on -1 `out` is unchanged and `error` holds the reason.
// No exception leaves it: a frame that still asks for more memory than there is (or a
// container that throws) is a decode error, never an exception into the caller's I/O thread.
template <typename S>
int Decode(const uint8_t* data, size_t size, S* out, std::string* error) {
  try {
    size_t budget = InputStream::DecodeBudget(size);
    S decoded;
    if (straight::Read(data, size, decoded, budget)) {
      *out = std::move(decoded);
      return 0;
    }
    // What the fast reader half filled is freed before the stream reader
    // starts over, and the stream reader has only what is left of the one
    // budget: together they never hold more than one decode may.
    decoded = S();
    InputStream stream(data, size, budget);
    if (!ReadFields(stream, decoded)) {
      if (error)
        *error = stream.error();
      return -1;
    }
    *out = std::move(decoded);
    return 0;
  } catch (const std::exception& exception) {
    if (error)
      *error = std::string("decoding failed: ") + exception.what();
    return -1;
  }
}

// Decodes a top-level struct straight into `out`, reusing the storage of its
// strings and lists, for a caller that decodes message after message into one
// object. On -1 `out` holds its defaults and `error` the reason.
template <typename S>
int DecodeInPlace(const uint8_t* data, size_t size, S* out, std::string* error) {
  try {
    size_t budget = InputStream::DecodeBudget(size);
    if (straight::Read(data, size, *out, budget))
      return 0;
    // As in Decode: the stream reader starts from the defaults (lists keep
    // their buffers for reuse, but no element of the first attempt) with
    // what is left of the budget.
    ResetToDefaults(*out);
    InputStream stream(data, size, budget);
    if (ReadFields(stream, *out))
      return 0;
    if (error)
      *error = stream.error();
  } catch (const std::exception& exception) {
    if (error)
      *error = std::string("decoding failed: ") + exception.what();
  }
  ResetToDefaults(*out);
  return -1;
}

template <typename S>
std::string Display(const S& s) {
  std::ostringstream os;
  DisplayFields(os, s);
  return os.str();
}

}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_STRUCT_H_
