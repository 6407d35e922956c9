// Reading a table struct: the one reader of every decode, over an
// InputStream whose budget bounds what the lists it fills may allocate.
#ifndef PLATFORM_TARS_TARS_READER_H_
#define PLATFORM_TARS_TARS_READER_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tars/tars_fields.h"
#include "tars/tars_stream.h"

namespace platform::tars {

// The reasons of the reader, built out of line so the common path stays small.
void FailMissingField(InputStream& in, uint32_t tag, const char* name);
void FailFieldRead(InputStream& in, const char* name);
void FailValueFit(InputStream& in, int64_t raw, const char* what);
void FailNotAStruct(InputStream& in, HeadType type);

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
      FailValueFit(in, raw, "a byte");
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(raw));
  }
  in.LeaveNested();
  value = std::move(bytes);
  return true;
}

// Stores an integer read from the wire into a field of type T, when it fits.
template <typename T>
bool StoreInteger(InputStream& in, int64_t raw, T& value) {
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
    FailValueFit(in, raw, "its field");
    return false;
  }
  value = static_cast<T>(raw);
  return true;
}

template <typename T>
bool ReadIntegerInto(InputStream& in, HeadType type, T& value) {
  int64_t raw;
  return in.ReadInt(type, &raw) && StoreInteger(in, raw, value);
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
    using Element = typename T::value_type;
    size_t count;
    if (!in.ReadContainerCount(type, kList, &count) || !in.EnterNested())
      return false;
    // Elements the vector already holds are read over in place, so a reused
    // object keeps their storage; the rest are appended as they arrive. The
    // budget is charged when a buffer is allocated, not for each element.
    if (value.size() > count)
      value.erase(value.begin() + static_cast<std::ptrdiff_t>(count), value.end());
    const size_t kept = value.size();
    for (size_t i = 0; i < count; ++i) {
      // A short string element is taken in one step: its head is known whole
      // before room is made for it, as ReadHead would have it.
      size_t length = 0;
      bool short_string = false;
      if constexpr (std::is_same_v<Element, std::string>)
        short_string = in.PeekShortString(kString1, &length);
      uint32_t tag;
      HeadType element_type = kString1;
      if (!short_string && !in.ReadHead(&tag, &element_type))
        return false;
      if (i >= kept) {
        if (value.size() == value.capacity() &&
            !MakeRoom(value, count, in.remaining(),
                      [&in](size_t bytes) { return in.Charge(bytes); }))
          return false;
        value.emplace_back();
      }
      if constexpr (std::is_same_v<Element, std::string>) {
        if (short_string) {
          in.TakeShortString(length, &value[i]);
          continue;
        }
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
      FailNotAStruct(in, type);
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


// Reads one field of a table (of `s` or of a struct it derives from): its
// value, or its default when it is left out.
template <typename S, typename Owner, typename M>
[[gnu::always_inline]] inline bool ReadField(InputStream& in, S& s, const Field<Owner, M>& field) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (field.tag < 15 &&
        in.ReadShortString(static_cast<uint8_t>(field.tag << 4 | kString1), &(s.*(field.member))))
      return true;
  } else if constexpr (std::is_integral_v<M> || std::is_enum_v<M>) {
    int64_t raw;
    if (field.tag < 15 && in.ReadShortInt(field.tag, &raw)) {
      if (StoreInteger(in, raw, s.*(field.member)))
        return true;
      FailFieldRead(in, field.name);
      return false;
    }
  }
  HeadType type;
  if (in.SkipToTag(field.tag, &type)) {
    if (ReadValue(in, type, s.*(field.member)))
      return true;
    FailFieldRead(in, field.name);
    return false;
  }
  if (in.failed())
    return false;
  if (field.required) {
    FailMissingField(in, field.tag, field.name);
    return false;
  }
  SetDefault(s.*(field.member), field.default_value);
  return true;
}

template <typename S>
void DropElements(S& s);

template <typename M>
void DropElementsOf(M& value) {
  if constexpr (IsVector<M>::value || IsMap<M>::value)
    value.clear();
  else if constexpr (IsTarsStruct<M>::value)
    DropElements(value);
}

// Empties every list and map of `s` and of the structs it holds, each list
// keeping its buffer: what a decode into a used object drops before it reads,
// so that no element of the last decode stays. Strings and numbers are left:
// reading the table gives every field a value, the one read or its default.
template <typename S>
void DropElements(S& s) {
  std::apply([&](const auto&... f) { (DropElementsOf(s.*(f.member)), ...); }, S::TarsFields());
}

// The walk over the table, one ReadField for each field, the first that fails
// ending it. The stream and the struct are its own arguments, not a closure's:
// they stay in registers across the copies the fields make.
template <typename S, size_t... I>
bool ReadFieldsInOrder(InputStream& in, S& s, std::index_sequence<I...>) {
  const auto& fields = S::TarsFields();
  return (ReadField(in, s, std::get<I>(fields)) && ...);
}

template <typename S>
bool ReadFields(InputStream& in, S& s) {
  constexpr size_t kFields = std::tuple_size_v<std::decay_t<decltype(S::TarsFields())>>;
  return ReadFieldsInOrder(in, s, std::make_index_sequence<kFields>()) && !in.failed();
}

}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_READER_H_
