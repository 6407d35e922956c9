// The clock and the readers of page parameters that the player controller's
// files share.
#ifndef PLUGINS_ORVATH_PLAYER_CONTROLLER_PARAMS_H_
#define PLUGINS_ORVATH_PLAYER_CONTROLLER_PARAMS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace orvath {

// Milliseconds since the Unix epoch by the wall clock. The clock can be set while the program
// runs, so the difference of two readings may jump or be negative.
inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline bool IsInt32(const Json::Value& value) {
  return value.isInt();
}

// JsonCpp also accepts a floating-point number here if it is whole and in range: 5.0 passes and
// 5.5 does not.
inline bool IsInt64(const Json::Value& value) {
  return value.isInt64();
}

// An optional member: absent or null keeps |*out|; a wrong type is false.
inline bool OptionalBool(const Json::Value& object, const char* name, bool* out) {
  // The lookup on a const value adds nothing to the object and yields null for an absent name.
  const Json::Value& value = object[name];
  if (value.isNull())
    return true;
  if (!value.isBool())
    return false;
  *out = value.asBool();
  return true;
}

inline bool OptionalInt64(const Json::Value& object, const char* name, int64_t* out) {
  const Json::Value& value = object[name];
  if (value.isNull())
    return true;
  if (!IsInt64(value))
    return false;
  *out = value.asInt64();
  return true;
}

inline bool OptionalString(const Json::Value& object, const char* name, std::string* out) {
  const Json::Value& value = object[name];
  if (value.isNull())
    return true;
  if (!value.isString())
    return false;
  *out = value.asString();
  return true;
}

// Replaces the content of |*out|; null gives an empty list and true. On false the elements read so
// far remain, so ["a", 3] leaves "a" behind and the caller must discard the list.
inline bool StringArray(const Json::Value& value, std::vector<std::string>* out) {
  out->clear();
  if (value.isNull())
    return true;
  if (!value.isArray())
    return false;
  for (const Json::Value& element : value) {
    if (!element.isString())
      return false;
    out->push_back(element.asString());
  }
  return true;
}

}  // namespace orvath

#endif  // PLUGINS_ORVATH_PLAYER_CONTROLLER_PARAMS_H_
