#include "plugins/rendle/rendle_json.h"

#include <json/value.h>

#include "platform/base/json.h"

namespace rendle {

namespace {

// The nesting is bounded by the parse, so the recursion is too.
cJSON* ToCJson(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return cJSON_CreateNull();
    case Json::booleanValue:
      return cJSON_CreateBool(value.asBool());
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return cJSON_CreateNumber(value.asDouble());
    case Json::stringValue:
      return cJSON_CreateString(value.asCString());
    case Json::arrayValue: {
      cJSON* array = cJSON_CreateArray();
      for (const Json::Value& item : value)
        cJSON_AddItemToArray(array, ToCJson(item));
      return array;
    }
    case Json::objectValue: {
      cJSON* object = cJSON_CreateObject();
      for (auto it = value.begin(); it != value.end(); ++it)
        cJSON_AddItemToObject(object, it.name().c_str(), ToCJson(*it));
      return object;
    }
  }
  return cJSON_CreateNull();
}

}  // namespace

cJSON* ParseCJson(const std::string& text) {
  Json::Value root;
  if (!platform::base::ParseJson(text, &root))
    return nullptr;
  return ToCJson(root);
}

}  // namespace rendle
