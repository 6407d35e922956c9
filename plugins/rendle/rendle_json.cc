#include "plugins/rendle/rendle_json.h"

#include "platform/base/json.h"

namespace rendle {

cJSON* ParseCJson(const std::string& text) {
  // Results are walked member by member, a repeated "overall" included, so
  // the tree keeps every member as the text has it.
  return platform::base::ParseCJson(text);
}

}  // namespace rendle
