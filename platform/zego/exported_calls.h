// How the simulated SDK's exported functions journal their calls and read
// the answer a rule sets: the argument list, the forms of text, pointer and
// number arguments, and the rule's answer read as bool, int or float.
#ifndef PLATFORM_ZEGO_EXPORTED_CALLS_H_
#define PLATFORM_ZEGO_EXPORTED_CALLS_H_

#include <json/value.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/zego/simulated_zego.h"

namespace platform {
namespace zego {
namespace exported_calls {

inline Json::Value Args(std::initializer_list<Json::Value> values) {
  Json::Value args(Json::arrayValue);
  for (const auto& value : values)
    args.append(value);
  return args;
}

inline Json::Value Text(const char* text) {
  return text ? Json::Value(text) : Json::Value();
}

inline Json::Value Pointer(const void* pointer) {
  return pointer ? Json::Value("object") : Json::Value();
}

inline std::string Str(const char* text) {
  return text ? text : "";
}

inline bool AsBool(const Json::Value& value) {
  return value.isBool() ? value.asBool() : (value.isInt() && value.asInt() != 0);
}

inline int AsInt(const Json::Value& value) {
  return value.isInt() ? value.asInt() : (value.isBool() && value.asBool() ? 1 : 0);
}

inline float AsFloat(const Json::Value& value) {
  return value.isNumeric() ? value.asFloat() : 0.0f;
}

// Journals the call; true with |*ruled| set when a rule decides the result.
inline bool Call(const char* name, Json::Value args, Json::Value* ruled) {
  return SimulatedZego::Get().Record(name, std::move(args), ruled);
}

inline bool Initialised() {
  return SimulatedZego::Get().initialized();
}

}  // namespace exported_calls
}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_EXPORTED_CALLS_H_
