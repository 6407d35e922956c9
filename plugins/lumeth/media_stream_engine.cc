#include "plugins/lumeth/media_stream_engine.h"

#include <sstream>

#include "platform/base/json.h"
#include "platform/base/url.h"
#include "plugins/scaffold/extension_context.h"

namespace lumeth {

MediaStreamEngine& MediaStreamEngine::GetInstance() {
  static MediaStreamEngine engine;
  return engine;
}

void MediaStreamEngine::GetSdkName(std::string* name) const {
  if (name)
    *name = "VM";
}

void MediaStreamEngine::Log(int level, const std::string& text) {
  ExtensionContext* context = context_;
  if (!context)
    return;
  context->WriteLog(level, platform::base::RedactUrlsForLog(text));
}

void MediaStreamEngine::NotifyEvent(const std::string& event_name, const std::string& data) {
  ExtensionContext* context = context_;
  if (!context)
    return;
  Json::Value name(Json::objectValue);
  name["event_name"] = event_name;
  context->NotifyEvent(StyledJson(name), data);
}

bool ParseJson(const std::string& text, Json::Value* value) {
  return platform::base::ParseJson(text, value);
}

std::string StyledJson(const Json::Value& value) {
  std::ostringstream out;
  Json::StyledStreamWriter("\t").write(out, value);
  return out.str();
}

}  // namespace lumeth
