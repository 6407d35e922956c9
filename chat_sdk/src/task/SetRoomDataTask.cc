/*
 * Copies one room's items into the request, stamps the time at each encoding, and when the task
 * finishes posts the callback item and then pushes a report line. An end without an answer takes
 * the same path, because OnTaskEnd first fills resp with code 100 and a failure text.
 */
#include "task/SetRoomDataTask.h"

#include <json/json.h>

#include "ChatUtils.h"
#include "ZariWrapper.h"
#include "task/ShownText.h"

namespace jw_chat {

ChatV2Pro::RoomDataItem ToRoomDataItem(const JWRoomData& data) {
  ChatV2Pro::RoomDataItem item;
  item.value = data.value;
  item.flag = data.flag;
  return item;
}

SetRoomDataTask::SetRoomDataTask(const std::string& roomId,
                                 const std::map<std::string, JWRoomData>& data) {
  req.roomId = roomId;
  for (const auto& entry : data)
    req.data[entry.first] = ToRoomDataItem(entry.second);
}

void SetRoomDataTask::OnSending() {
  // A resend encodes again and overwrites both stamps, so the reported rtt counts from the latest
  // send.
  sendTimeText = GetCurrentTimeString();
  sendTime = static_cast<int64_t>(GetCurrentTimeMs());
}

void SetRoomDataTask::OnAnswer() {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  auto item = std::make_shared<JWTaskSetRoomDataResp>();
  item->resp.roomId = req.roomId;
  item->resp.requestId = static_cast<int64_t>(taskId);
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  item->resp.msgId = resp.body.msgId;
  item->resp.keys = resp.body.items;
  PostItem(item);

  Json::Value report(Json::objectValue);
  Json::Value to(Json::objectValue);
  to["recver"] = req.roomId;
  to["user_count"] = engine->Rooms().UserCount(req.roomId);
  report["to"].append(to);
  report["priority"] = -1;
  report["from"] = engine->Profile().GetLiveInfo().nickname;
  report["action"] = "SetRoomData";
  report["snd_time"] = sendTimeText;
  report["code"] = 610;
  report["resp_code"] = resp.code;
  // The callback item carries the whole message; only the report replaces a text above 65536 bytes
  // by its size.
  report["resp_info"] = ShownText(resp.message);
  report["msg_id"] = std::to_string(resp.body.msgId);
  report["rtt"] = Json::Int64(static_cast<int64_t>(GetCurrentTimeMs()) - sendTime);
  PushReportLine(report);
}

}  // namespace jw_chat
