// The JSON form of every answer and event: jsoncpp's styled writer (tab
// indentation, " : "), ending in a line break.
#ifndef PLUGINS_HOLLIN_STYLED_JSON_H_
#define PLUGINS_HOLLIN_STYLED_JSON_H_

#include <json/json.h>

#include <string>

namespace hollin {

inline std::string WriteStyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, value) + "\n";
}

}  // namespace hollin

#endif  // PLUGINS_HOLLIN_STYLED_JSON_H_
