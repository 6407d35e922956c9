#include "platform/base/json.h"

#include <exception>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace platform {
namespace base {

bool ParseJson(std::string_view text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value parsed;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
  } catch (const std::exception&) {
    ok = false;
  }
  *value = ok ? std::move(parsed) : Json::Value();
  return ok;
}

bool ParseJsonObject(std::string_view text, Json::Value* object) {
  if (ParseJson(text, object) && object->isObject())
    return true;
  *object = Json::Value();
  return false;
}

std::string WriteCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace base
}  // namespace platform
