// JSON members as the echo plug-in reads them.
#ifndef TESTING_PLUGINS_ECHO_ECHO_EXTENSION_MEMBERS_H_
#define TESTING_PLUGINS_ECHO_ECHO_EXTENSION_MEMBERS_H_

#include <json/value.h>

#include <string>

namespace ems {
namespace echo_internal {

// Reads JSON members with a default, so a member that is missing or of another type is no error
// for the caller.
constexpr char kExtensionId[] = "echo";

// isInt is false for a number outside the int range, so 3000000000 gives the fallback.
inline int IntMember(const Json::Value& object, const char* name, int fallback) {
  const Json::Value& member = object[name];
  return member.isInt() ? member.asInt() : fallback;
}

inline std::string StringMember(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

}  // namespace echo_internal
}  // namespace ems

#endif  // TESTING_PLUGINS_ECHO_ECHO_EXTENSION_MEMBERS_H_
