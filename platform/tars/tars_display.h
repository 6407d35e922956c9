// The display form of a table struct, for logs (a byte list shows its
// encoded size).
#ifndef PLATFORM_TARS_TARS_DISPLAY_H_
#define PLATFORM_TARS_TARS_DISPLAY_H_

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tars/tars_fields.h"
#include "tars/tars_writer.h"

namespace platform::tars {

// Renders a table struct as name=value text by walking its field table at compile time. Display
// starts a stream, DisplayFields visits the fields in table order, and DisplayValue picks a form
// by type, calling itself for elements and DisplayFields for nested structs. Secrecy is therefore
// applied at every depth, since each nested struct goes through its own table.
template <typename T>
void DisplayValue(std::ostringstream& os, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    os << (value ? "true" : "false");
  } else if constexpr (std::is_enum_v<T>) {
    os << static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    // The cast makes one-byte integers print as numbers; a stream would show them as characters.
    os << static_cast<int64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    os << value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    os << value;
  } else if constexpr (IsByteVector<T>::value) {
    // This branch must precede the IsVector one, which also matches std::vector<uint8_t>. Bytes
    // 0x0A, 0xFF print as 0aff.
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
    // The condition depends on T, so it fails only when an unsupported type is really
    // instantiated.
    static_assert(sizeof(T) == 0, "type without a TARS display form");
  }
}


template <typename S>
void DisplayFields(std::ostringstream& os, const S& s) {
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        // `first` is captured by reference and shared by all calls, so the separator goes between
        // fields only: a=1|b=2.
        auto show_one = [&](const auto& field) {
          if (!first)
            os << '|';
          first = false;
          os << field.name << '=';
          const auto& value = s.*(field.member);
          // A secret field's value never reaches DisplayValue; only its name and size are written.
          if (field.secret)
            os << "<redacted " << ByteSize(value) << " bytes>";
          else
            DisplayValue(os, value);
        };
        (show_one(f), ...);
      },
      S::TarsFields());
}


// The outermost struct gets no braces, unlike nested ones.
template <typename S>
std::string Display(const S& s) {
  std::ostringstream os;
  DisplayFields(os, s);
  return os.str();
}

}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_DISPLAY_H_
