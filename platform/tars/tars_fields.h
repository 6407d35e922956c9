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
#ifndef PLATFORM_TARS_TARS_FIELDS_H_
#define PLATFORM_TARS_TARS_FIELDS_H_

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
  if constexpr (IsTarsScalar<M>::value) {
    value = default_value;
  } else if constexpr (std::is_same_v<M, std::string>) {
    // Most defaults are empty; clearing stays inline where an assignment is a call.
    if (default_value.size == 0)
      value.clear();
    else
      value.assign(default_value.data, default_value.size);
  } else if constexpr (IsVector<M>::value || IsMap<M>::value) {
    value.clear();
  } else {
    value = EmptyValue<M>();
  }
}

template <typename S>
void ResetToDefaults(S& s);
template <typename S>
void WriteFields(OutputStream& out, const S& s);
template <typename S>
bool ReadFields(InputStream& in, S& s);
template <typename S>
void DisplayFields(std::ostringstream& os, const S& s);

// --- defaults and comparison ---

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


template <typename S>
void ResetToDefaults(S& s) {
  std::apply([&](const auto&... f) { (SetDefault(s.*(f.member), f.default_value), ...); },
             S::TarsFields());
}


}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_FIELDS_H_
