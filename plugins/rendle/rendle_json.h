// Page parameters and engine results read through the tree's guarded JSON
// parse (bounded size and nesting) and handed on as cJSON trees.
#ifndef PLUGINS_RENDLE_RENDLE_JSON_H_
#define PLUGINS_RENDLE_RENDLE_JSON_H_

#include <cjson/cJSON.h>

#include <string>

namespace rendle {

// The parsed tree, owned by the caller (cJSON_Delete), or null when |text|
// is refused.
cJSON* ParseCJson(const std::string& text);

}  // namespace rendle

#endif  // PLUGINS_RENDLE_RENDLE_JSON_H_
