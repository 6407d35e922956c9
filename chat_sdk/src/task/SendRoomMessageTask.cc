/*
 * Builds a room message request and answers it room by room. Delivery first posts the results the
 * server gave, then the overall code for rooms without one, and finally the report. It runs with
 * the task lock held, for a decoded answer and for a failure alike, and sets answered so that a
 * later answer or time-out changes nothing. targetRooms serves only to address callbacks; the
 * request itself carries roomIds.
 */
#include "task/SendRoomMessageTask.h"

#include <json/json.h>

#include <set>

#include "JWTaskItems.h"
#include "ZariWrapper.h"
#include "component/stn_callback.h"
#include "longlink/kit_log.h"

namespace jw_chat {

SendRoomMessageTask::SendRoomMessageTask(const std::vector<std::string>& rooms,
                                         const int32_t& priority,
                                         const std::vector<std::string>& roomIds,
                                         const std::string& content)
    : SendMessageTask("taskId: %d, error_code: %d, _channel_select: %d, task: %s\n"),
      targetRooms(rooms) {
  req.priority = priority;
  req.roomIds = roomIds;
  req.content = content;
  req.clientMsgId = GenClientMsgId();
}

SendRoomMessageTask::~SendRoomMessageTask() = default;

void SendRoomMessageTask::LogAnswer(uint32_t taskId, int32_t errorCode, int32_t channelSelect,
                                    const std::string& answerText) {
  ZLOG_INFO("taskId: %d, error_code: %d, channel_select: %d, task: %s\n", taskId, errorCode,
            channelSelect, answerText);
  ZLOG_INFO("%s", answerText);
}

void SendRoomMessageTask::FailAnswer(int32_t code, const std::string& message) {
  ZLOG_WARN("%_, %_, %_", __FILE__, "", 111);
  SendMessageTask::FailAnswer(code, message);
}

void SendRoomMessageTask::Deliver() {
  onSendRoomMessageResponse();
}

void SendRoomMessageTask::onSendRoomMessageResponse() {
  if (answered)
    return;
  const JwIdEntity from = AckAndSender();
  auto post = [&](int32_t code, const std::string& info, const std::string& roomId) {
    auto item = std::make_shared<JWTaskSendRoomMessageResp>();
    FillAnswer(item->resp, from, code, info);
    item->resp.toRoomId = roomId;
    PostItem(item);
  };
  std::set<std::string> answeredRooms;
  for (const ChatV2Pro::RoomResult& result : resp.body.results) {
    post(result.code, result.message, result.roomId);
    answeredRooms.insert(result.roomId);
  }
  // An empty request list falls back to the rooms given at construction, so that a failed send to
  // them still produces a callback for each.
  const std::vector<std::string>& rooms = req.roomIds.empty() ? targetRooms : req.roomIds;
  // With no room in either list, one callback with an empty room id still tells the caller how the
  // send ended.
  if (rooms.empty()) {
    post(resp.code, resp.message, std::string());
  } else {
    for (const std::string& roomId : rooms) {
      if (!answeredRooms.count(roomId))
        post(resp.code, resp.message, roomId);
    }
  }
  answered = true;
  reportSendResult();
}

void SendRoomMessageTask::reportSendResult() {
  if (req.priority == 99)
    return;
  ZariWrapper* engine = ZariWrapper::GetInstance();
  Json::Value report(Json::objectValue);
  FillReport(report, req.priority, "SendRoomMessage", resp.code, resp.message, resp.body.msgId);
  Json::Value to(Json::arrayValue);
  // Only rooms named in the request are listed, so a send that relied on targetRooms has no "to"
  // member.
  for (const std::string& roomId : req.roomIds) {
    Json::Value entry(Json::objectValue);
    entry["recver"] = roomId;
    const int32_t count = engine->Rooms().UserCount(roomId);
    // A room of 50 users is reported as 50 at priority 0 and as 49 at other priorities.
    entry["user_count"] = req.priority == 0 ? count : count - 1;
    to.append(entry);
  }
  if (!to.empty())
    report["to"] = to;
  PushReportLine(report);
}

}  // namespace jw_chat
