#ifndef PLATFORM_BASE_JSON_H_
#define PLATFORM_BASE_JSON_H_

#include <string>
#include <string_view>

#include <json/value.h>

namespace platform {
namespace base {

// The one JSON parse of the tree. jsoncpp throws (rather than failing) on nesting deeper than
// its stack limit, so a file or an answer of 2000 '[' would end the process through
// std::terminate; this catches that and every other exception of the parser. On failure
// `*value` is null.
bool ParseJson(std::string_view text, Json::Value* value);
// As ParseJson, and the root must be an object.
bool ParseJsonObject(std::string_view text, Json::Value* object);

// `value` on one line, without indentation or a final newline; text outside ASCII is escaped
// as \uXXXX.
std::string WriteCompactJson(const Json::Value& value);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_JSON_H_
