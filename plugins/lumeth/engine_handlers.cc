/*
 * Serves the page methods that run as plain functions instead of members of a media manager: two
 * queries, a page notification and the statistics interval. The handlers share one signature, so
 * the engine's method table can hold pointers to them. Parameters arrive as raw text, and replies,
 * where a handler gives one, leave through the callback. Log lines and the page event go through
 * the MediaStreamEngine singleton.
 */
#include "plugins/lumeth/engine_handlers.h"

#include <json/json.h>

#include "platform/base/shown_text.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "platform/os/executable_metadata.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

// The name is the part after OnCallMethod_, so "JsNotify" gives
// "[MediaStreamEngine::OnCallMethod_JsNotify] params: ". The parameters pass through ShownText
// before they reach the log.
void LogParams(const char* name, const std::string& params) {
  Log(0, std::string("[MediaStreamEngine::OnCallMethod_") + name +
             "] params: " + platform::base::ShownText(params));
}

}  // namespace

namespace Version {

std::string GetFileVersion(const std::string& path) {
  Log(0, "[Version::GetFileVersion] file_path: " + path);
  const std::string version = platform::os::ReadFileVersion(path);
  if (version.empty())
    Log(0, "[Version::GetFileVersion] !::GetFileVersionInfo");
  return version;
}

}  // namespace Version

std::string LiveSdkVersion(const std::string& module_path) {
  std::string version = Version::GetFileVersion(module_path);
  if (version.empty())
    version = MediaConfig::Instance().version();
  return version;
}

void OnCallMethod_GetLiveSdkVersion(const std::string&, PageCallback* callback) {
  Log(0, "[MediaStreamEngine::OnCallMethod_GetLiveSdkVersion]");
  Json::Value answer(Json::objectValue);
  answer["sdk_version"] = LiveSdkVersion(GetModulePathA());
  if (callback)
    scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void OnCallMethod_IsEnableFackeDevice(const std::string&, PageCallback* callback) {
  if (!MediaWrap::GetInstance().initialized() || !callback)
    return;
  // A false result goes out as failure code 3 with empty text, so the page never receives "ret":
  // false.
  if (VantorMediaSdk::IsEnableFackeDevice()) {
    Json::Value answer(Json::objectValue);
    answer["ret"] = true;
    scaffold::AnswerSuccess(callback, StyledJson(answer));
  } else {
    scaffold::AnswerFailure(callback, 3, "");
  }
}

void OnCallMethod_JsNotify(const std::string& params, PageCallback*) {
  LogParams("JsNotify", params);
  Json::Value data(Json::objectValue);
  // The text is not parsed, so even malformed JSON reaches the event, as one string.
  data["params"] = params;
  MediaStreamEngine::GetInstance().NotifyEvent("jsNotify", StyledJson(data));
}

void OnCallMethod_SetStatisticsInterval(const std::string& params, PageCallback* callback) {
  LogParams("SetStatisticsInterval", params);
  // The tests below run left to right: isObject guards the lookup and isInt guards asInt. A
  // missing interval reads as null and fails isInt.
  Json::Value object;
  // Statistics from every tenth of a second to every hour: a page cannot make
  // the SDK report in a loop.
  if (!ParseJson(params, &object) || !object.isObject() || !object["interval"].isInt() ||
      object["interval"].asInt() < kMinStatisticsMs ||
      object["interval"].asInt() > kMaxStatisticsMs) {
    const std::string error = "[MediaStreamEngine::SetStatisticsInterval] param error";
    Log(3, error);
    if (callback)
      scaffold::AnswerFailure(callback, 2, error);
    return;
  }
  // Dividing by 1000.0 keeps the fraction: 1500 becomes 1.5, where integer division would give 1.
  VantorMediaSdk::SetStatisticsInterval(static_cast<float>(object["interval"].asInt() / 1000.0));
  if (callback)
    scaffold::AnswerSuccess(callback, "");
}

}  // namespace lumeth
