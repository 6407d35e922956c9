/*
 * Parses text into a jsoncpp or cJSON tree once its size and bracket nesting have been measured,
 * and writes jsoncpp values back out. ParseJsonStatus does the jsoncpp work, ParseJsonObjectStatus
 * adds a check of the root, and the two bool forms reduce the status to success or failure.
 * ParseCJson applies the same two bounds before it calls cJSON. No state outlives a call.
 */
#include "platform/base/json.h"

#include <exception>
#include <memory>

#include <cjson/cJSON.h>
#include <json/reader.h>
#include <json/writer.h>

namespace platform {
namespace base {

namespace {

// The deepest nesting of arrays and objects in `text`, counting only
// brackets outside strings; stops counting once past `limit`.
int NestingDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // An escape covers one character, so the middle quote in "a\"[" does not end the string and
      // the bracket stays uncounted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[[" returns 3 at the third bracket and leaves the rest unread, so a result
      // above the limit is not the full depth.
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > limit)
          return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stray closers must not take the depth below zero, or they would hide later openers: "]][["
      // still counts 2.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

JsonStatus ParseJsonStatus(std::string_view text, Json::Value* value, const JsonLimits& limits) {
  *value = Json::Value();
  if (text.size() > limits.max_bytes)
    return kJsonTooLarge;
  if (NestingDepth(text, limits.max_depth) > limits.max_depth)
    return kJsonTooDeep;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // The depth is checked above (comments could hide brackets from the count,
  // so the parser keeps a bound of its own).
  builder["stackLimit"] = limits.max_depth + 1;
  builder["failIfExtra"] = limits.refuse_trailing_text;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Parsing into a local keeps a half-built tree out of `*value` when the parse fails.
  Json::Value parsed;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
  } catch (const std::exception&) {
    // jsoncpp throws when its stackLimit is passed.
    return kJsonTooDeep;
  }
  if (!ok)
    return kJsonSyntax;
  *value = std::move(parsed);
  return kJsonOk;
}

cJSON* ParseCJson(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes || NestingDepth(text, limits.max_depth) > limits.max_depth)
    return nullptr;
  return cJSON_ParseWithLength(text.data(), text.size());
}

JsonStatus ParseJsonObjectStatus(std::string_view text, Json::Value* object,
                                 const JsonLimits& limits) {
  const JsonStatus status = ParseJsonStatus(text, object, limits);
  if (status != kJsonOk)
    return status;
  // "[1]" parses but ends here, with the array dropped again.
  if (!object->isObject()) {
    *object = Json::Value();
    return kJsonNotObject;
  }
  return kJsonOk;
}

bool ParseJson(std::string_view text, Json::Value* value) {
  return ParseJsonStatus(text, value) == kJsonOk;
}

bool ParseJsonObject(std::string_view text, Json::Value* object) {
  return ParseJsonObjectStatus(text, object) == kJsonOk;
}

std::string WriteCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace base
}  // namespace platform
