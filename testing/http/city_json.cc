/*
 * Builds the script line from quoted member values, so a quote or backslash in a value cannot end
 * its string early.
 */
#include "testing/http/city_json.h"

namespace zarn_testing {

namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  // The text a"b comes out as "a\"b", with the surrounding quotes included.
  for (char c : text) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string CityJsonAnswer(const std::string& ip,
                           const std::string& city_id,
                           const std::string& city_name) {
  std::string members = "\"cip\": " + Quoted(ip);
  if (!city_id.empty())
    members += ", \"cid\": " + Quoted(city_id);
  members += ", \"cname\": " + Quoted(city_name);
  return "var returnCitySN = {" + members + "};";
}

}  // namespace zarn_testing
