#ifndef PLATFORM_BASE_JSON_H_
#define PLATFORM_BASE_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <json/value.h>

struct cJSON;

namespace platform {
namespace base {

// Why a parse failed. Every JSON text the tree reads goes through this parse:
// the bounds are checked before the parser runs, so neither a deep nesting
// (jsoncpp throws, or recurses until the stack ends, on one) nor a huge text
// reaches it.
enum JsonStatus {
  kJsonOk = 0,
  kJsonTooLarge = 1,   // more bytes than the limit allows
  kJsonTooDeep = 2,    // arrays and objects nested deeper than the limit
  kJsonSyntax = 3,     // not a JSON text
  kJsonNotObject = 4,  // ParseJsonObjectStatus only: parsed, but the root is no object
};

struct JsonLimits {
  // Our largest legitimate texts are stored report files and page parameters
  // of a few megabytes.
  size_t max_bytes = 64u << 20;
  // Nesting of arrays and objects. Our documents nest a handful of levels.
  int max_depth = 200;
  // Whether text after the value (other than blanks) fails the parse.
  bool refuse_trailing_text = false;
};

// Parses `text` into `*value`; on failure `*value` is null.
JsonStatus ParseJsonStatus(std::string_view text, Json::Value* value,
                           const JsonLimits& limits = JsonLimits());
// As ParseJsonStatus, and the root must be an object.
JsonStatus ParseJsonObjectStatus(std::string_view text, Json::Value* object,
                                 const JsonLimits& limits = JsonLimits());

// The same bounds for readers that walk a cJSON tree: it keeps every member
// of an object in its order, a repeated name included, where jsoncpp keeps
// only the last. Null when the text is refused; the caller frees the tree
// with cJSON_Delete.
cJSON* ParseCJson(std::string_view text, const JsonLimits& limits = JsonLimits());

// The same with the default limits, answering whether the parse succeeded.
bool ParseJson(std::string_view text, Json::Value* value);
bool ParseJsonObject(std::string_view text, Json::Value* object);

// `value` on one line, without indentation or a final newline; text outside ASCII is escaped
// as \uXXXX.
std::string WriteCompactJson(const Json::Value& value);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_JSON_H_
