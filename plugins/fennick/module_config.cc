/*
 * Reads the whole config file anew for each question and picks one text member out of it, so a
 * changed file shows at the next call. The two functions that take a text do the same picking on a
 * text the caller already holds.
 */
#include "plugins/fennick/module_config.h"

#include <json/value.h>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "plugins/fennick/tool.h"

namespace fennick {
namespace {

// A text that does not parse as an object, a missing member and a member of another type all give
// the fallback; a member that is an empty text is returned as it is.
std::string TextMember(const std::string& text, const char* key, const std::string& fallback) {
  Json::Value root;
  if (!platform::base::ParseJsonObject(text, &root) || !root[key].isString())
    return fallback;
  return root[key].asString();
}

}  // namespace

std::string ModuleConfig::Load() {
  std::string text;
  platform::base::ReadWholeFile(Tool::GetModuleDir() + "/config.json", &text);
  return text;
}

std::string ModuleConfig::TerminalTypeOf(const std::string& text) {
  return TextMember(text, "terminalType", "pc");
}

std::string ModuleConfig::VersionOf(const std::string& text) {
  return TextMember(text, "version", "");
}

std::string ModuleConfig::GetTerminalType() {
  return TerminalTypeOf(Load());
}

std::string ModuleConfig::GetVersion() {
  return VersionOf(Load());
}

}  // namespace fennick
