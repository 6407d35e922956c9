// Whole encodings of a table struct (see tars_fields.h for how a struct
// declares its table): Encode, Decode and DecodeInPlace, and Display.
#ifndef PLATFORM_TARS_TARS_STRUCT_H_
#define PLATFORM_TARS_TARS_STRUCT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tars/tars_display.h"
#include "tars/tars_fields.h"
#include "tars/tars_reader.h"
#include "tars/tars_stream.h"
#include "tars/tars_writer.h"

namespace platform::tars {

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

template <typename S>
bool HoldsDefaults(const S& s);

template <typename M, typename D>
bool HoldsDefault(const M& value, const D& default_value) {
  if constexpr (std::is_floating_point_v<M>) {
    const M d = default_value;
    return std::memcmp(&value, &d, sizeof(M)) == 0;
  } else if constexpr (IsTarsStruct<M>::value) {
    return HoldsDefaults(value);
  } else {
    return IsDefault(value, default_value);
  }
}

// True when every field of `s` holds its default exactly (a float to the
// bit), as a new object does: such an object is the same again once reset.
template <typename S>
bool HoldsDefaults(const S& s) {
  return std::apply(
      [&](const auto&... f) { return (HoldsDefault(s.*(f.member), f.default_value) && ...); },
      S::TarsFields());
}

// Decodes a top-level struct; on -1 `out` is unchanged and `error` holds the
// reason. An `out` that holds only its defaults (most often a new object) is
// read into straight and, on a failure, swapped with a new one, which frees
// what the failed read allocated; any other is assigned from a temporary
// only on success.
// No exception leaves it: a frame that still asks for more memory than there is (or a
// container that throws) is a decode error, never an exception into the caller's I/O thread.
// `max_budget` caps what the decode may allocate (see InputStream).
template <typename S>
int Decode(const uint8_t* data, size_t size, S* out, std::string* error,
           size_t max_budget = SIZE_MAX) {
  const bool straight = HoldsDefaults(*out);
  try {
    if (straight) {
      InputStream stream(data, size, max_budget);
      if (ReadFields(stream, *out))
        return 0;
      if (error)
        *error = stream.error();
    } else {
      S decoded;
      InputStream stream(data, size, max_budget);
      if (!ReadFields(stream, decoded)) {
        if (error)
          *error = stream.error();
        return -1;
      }
      *out = std::move(decoded);
      return 0;
    }
  } catch (const std::exception& exception) {
    if (error)
      *error = std::string("decoding failed: ") + exception.what();
  }
  if (straight) {
    S empty;
    std::swap(*out, empty);
  }
  return -1;
}

// Decodes a top-level struct straight into `out`, reusing the storage of its
// strings and lists, for a caller that decodes message after message into one
// object. On -1 `out` holds its defaults and `error` the reason.
template <typename S>
int DecodeInPlace(const uint8_t* data, size_t size, S* out, std::string* error) {
  try {
    // Lists keep their buffers for reuse, but no element of the last decode.
    DropElements(*out);
    InputStream stream(data, size);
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

}  // namespace platform::tars

#endif  // PLATFORM_TARS_TARS_STRUCT_H_
