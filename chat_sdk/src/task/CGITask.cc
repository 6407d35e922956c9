#include "task/CGITask.h"

#include <json/json.h>

#include "ChatUtils.h"
#include "NetworkService.h"
#include "proto/ChatV2ProResultCode.h"

namespace jw_chat {

CGITask::CGITask() : taskId(GenTaskId()) {}

CGITask::CGITask(const uint32_t& id) : taskId(id) {}

CGITask::~CGITask() = default;

std::string TaskFailureText(int32_t errorType, int32_t errorCode) {
  return "errorType: " + std::to_string(errorType) + " errorCode: " + std::to_string(errorCode);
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
  if (extra && extra->isObject()) {
    for (const auto& key : extra->getMemberNames())
      report[key] = (*extra)[key];
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  NetworkService::GetInstance()->GetLogHandle().PushMsg(Json::writeString(builder, report));
}

}  // namespace jw_chat
