// What a decoded value holds: the memory it takes and its longest list. The
// decoder's budget bounds one decode by the bytes that came, so within one
// frame a peer can still fill a list far past anything asked for; a caller
// measures what it decoded against bounds of its own before it keeps it.
#ifndef PLATFORM_TARS_TARS_MEMORY_H_
#define PLATFORM_TARS_TARS_MEMORY_H_

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tars/tars_fields.h"

namespace platform::tars {

struct DecodedSize {
  // The most elements of any one list or map in the value, at any depth. A
  // byte list is one value, not a list of elements: it counts in `bytes` only.
  size_t longest_list = 0;
  // The value's own size, every text and list element it holds, and four
  // words of each map node.
  size_t bytes = 0;
};

// The memory one map entry takes: its node's pair, the texts and lists it
// holds, and the node's four words.
template <typename K, typename V>
size_t MapEntryMemory(const K& key, const V& value);

template <typename T>
void AddDecodedSize(const T& value, DecodedSize& size);
inline void AddDecodedSize(const std::string& value, DecodedSize& size);
template <typename E, typename A>
void AddDecodedSize(const std::vector<E, A>& value, DecodedSize& size);
template <typename K, typename V, typename C, typename A>
void AddDecodedSize(const std::map<K, V, C, A>& value, DecodedSize& size);

template <typename T>
DecodedSize MeasureDecoded(const T& value) {
  DecodedSize size;
  AddDecodedSize(value, size);
  return size;
}

inline void AddDecodedSize(const std::string& value, DecodedSize& size) {
  size.bytes += sizeof(value) + value.size();
}

template <typename E, typename A>
void AddDecodedSize(const std::vector<E, A>& value, DecodedSize& size) {
  if constexpr (std::is_integral_v<E> && sizeof(E) == 1) {
    size.bytes += sizeof(value) + value.size();
  } else {
    size.bytes += sizeof(value);
    size.longest_list = std::max(size.longest_list, value.size());
    for (const E& element : value)
      AddDecodedSize(element, size);
  }
}

template <typename K, typename V, typename C, typename A>
void AddDecodedSize(const std::map<K, V, C, A>& value, DecodedSize& size) {
  size.bytes += sizeof(value);
  size.longest_list = std::max(size.longest_list, value.size());
  for (const auto& entry : value) {
    size.bytes += 4 * sizeof(void*);
    AddDecodedSize(entry.first, size);
    AddDecodedSize(entry.second, size);
  }
}

template <typename T>
void AddDecodedSize(const T& value, DecodedSize& size) {
  if constexpr (IsTarsStruct<T>::value) {
    std::apply([&](const auto&... field) { (AddDecodedSize(value.*(field.member), size), ...); },
               T::TarsFields());
  } else {
    static_assert(IsTarsScalar<T>::value, "a field of a type the codec does not know");
    size.bytes += sizeof(T);
  }
}

template <typename K, typename V>
size_t MapEntryMemory(const K& key, const V& value) {
  DecodedSize size;
  AddDecodedSize(key, size);
  AddDecodedSize(value, size);
  return size.bytes + 4 * sizeof(void*);
}

}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_MEMORY_H_
