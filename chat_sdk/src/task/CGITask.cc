/*
 * Holds the helpers that tasks share: task ids, failure texts, size checks on decoded values,
 * delivery of callback items and lines for the report log. Both push functions shorten long texts
 * with ShowTexts before CompactJson turns the value into text.
 */
#include "task/CGITask.h"

#include <json/json.h>

#include "ChatUtils.h"
#include "JWTaskCallBack.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "proto/ChatV2ProResultCode.h"

namespace jw_chat {

CGITask::CGITask() : taskId(GenTaskId()) {}

CGITask::CGITask(const uint32_t& id) : taskId(id) {}

CGITask::~CGITask() = default;

std::string TaskFailureText(int32_t errorType, int32_t errorCode) {
  return "errorType: " + std::to_string(errorType) + " errorCode: " + std::to_string(errorCode);
}

bool WithinBounds(const platform::tars::DecodedSize& size, const DecodedBounds& bounds,
                  const char* what) {
  // Both limits are inclusive: under kAnswerBounds a list of 10000 entries passes and one of 10001
  // does not.
  if (size.longest_list <= bounds.maxListEntries && size.bytes <= bounds.maxBytes)
    return true;
  ZLOG_ERROR("%_ over limit: a list of %_ entries, %_ bytes", what, size.longest_list,
             size.bytes);
  return false;
}

// Asks only for an instance that already exists, so the check itself never builds an engine.
bool EngineReleased() {
  return ZariWrapper::GetExistingInstance() == nullptr;
}

void PostItem(const std::shared_ptr<JWTaskRespBase>& item) {
  // Not through the engine: a task or collector may end its work while the
  // client is torn down, when the engine may be freed under it.
  ZariWrapper::PostToDelivery(item);
}

// Changes the value in place and descends into objects and arrays. Member names are left as they
// are, and a text of exactly kMaxShownBytes is kept.
void ShowTexts(Json::Value& value) {
  if (value.isString()) {
    if (value.asString().size() > kMaxShownBytes)
      value = ShownText(value.asString());
  } else if (value.isObject()) {
    for (const std::string& key : value.getMemberNames())
      ShowTexts(value[key]);
  } else if (value.isArray()) {
    for (Json::Value& entry : value)
      ShowTexts(entry);
  }
}

void PushRecvReport(const std::string& from, const std::string& to, const std::string& callback,
                    int32_t reportCode, int32_t resultCode, const Json::Value* extra) {
  Json::Value report(Json::objectValue);
  report["priority"] = -1;
  report["from"] = from;
  report["to"] = to;
  report["callback"] = callback;
  report["rcv_time"] = GetCurrentTimeString();
  report["code"] = reportCode;
  report["msg"] = ChatV2Pro::ResultCodeName(resultCode);
  // Copied after the fixed members, so an extra member named "code" or "msg" replaces the fixed
  // one.
  if (extra && extra->isObject()) {
    for (const auto& key : extra->getMemberNames())
      report[key] = (*extra)[key];
  }
  ShowTexts(report);
  NetworkService::GetInstance()->GetLogHandle().PushMsg(CompactJson(report));
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

void PushReportLine(const Json::Value& value) {
  // Works on a copy, as ShowTexts would otherwise shorten the caller's own value.
  Json::Value shown = value;
  ShowTexts(shown);
  NetworkService::GetInstance()->GetLogHandle().PushMsg(CompactJson(shown) + "\n");
}

}  // namespace jw_chat
