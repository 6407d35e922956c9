/*
 * Sets the same data on several rooms and gathers the outcome into one callback holding a record
 * per room. OnSending stores the times that OnAnswer later needs for the report. OnAnswer copies
 * the results the server returned, adds records for rooms it did not name, posts the callback and
 * then writes the report. Both steps use the same room list, which is the request's own or, if
 * that is empty, the effective rooms.
 */
#include "task/SetBatchRoomDataTask.h"

#include <json/json.h>

#include <set>

#include "ChatUtils.h"
#include "ZariWrapper.h"
#include "task/ShownText.h"

namespace jw_chat {

SetBatchRoomDataTask::SetBatchRoomDataTask(const std::vector<std::string>& rooms,
                                           const std::map<std::string, JWRoomData>& data,
                                           const std::vector<std::string>& effectiveRooms)
    : effectiveRooms_(effectiveRooms) {
  req.rooms = rooms;
  for (const auto& entry : data) {
    ChatV2Pro::BatchRoomDataItem item;
    item.value = entry.second.value;
    item.flag = entry.second.flag;
    req.data[entry.first] = item;
  }
}

void SetBatchRoomDataTask::OnSending() {
  sendTimeText = GetCurrentTimeString();
  sendTime = static_cast<int64_t>(GetCurrentTimeMs());
}

void SetBatchRoomDataTask::OnAnswer() {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  // The task id doubles as the request id, in the callback as a whole and in each room's record.
  const int64_t requestId = static_cast<int64_t>(taskId);
  auto item = std::make_shared<JWTaskSetRoomsDataResp>();
  item->resp.requestId = requestId;
  item->resp.msgId = resp.body.msgId;
  std::set<std::string> answered;
  for (const auto& entry : resp.body.results) {
    JWCallBack::JWSetRoomDataResp result;
    result.roomId = entry.first;
    result.requestId = requestId;
    result.code = entry.second.code;
    result.info = entry.second.message;
    result.msgId = resp.body.msgId;
    result.keys = entry.second.body.items;
    item->resp.results.push_back(result);
    answered.insert(entry.first);
  }
  const std::vector<std::string>& rooms = req.rooms.empty() ? effectiveRooms_ : req.rooms;
  for (const std::string& roomId : rooms) {
    if (answered.count(roomId))
      continue;
    // A room without a result takes the overall code and message, and its keys stay empty. With
    // rooms r1 and r2 and a result for r1 alone, r2 gets its record here.
    JWCallBack::JWSetRoomDataResp result;
    result.roomId = roomId;
    result.requestId = requestId;
    result.code = resp.code;
    result.info = resp.message;
    result.msgId = resp.body.msgId;
    item->resp.results.push_back(result);
  }
  PostItem(item);

  Json::Value report(Json::objectValue);
  for (const std::string& roomId : rooms) {
    Json::Value to(Json::objectValue);
    to["recver"] = roomId;
    to["user_count"] = engine->Rooms().UserCount(roomId);
    // The first append creates the array, so a report without rooms has no "to" member.
    report["to"].append(to);
  }
  report["priority"] = -1;
  report["from"] = engine->Profile().GetLiveInfo().nickname;
  report["action"] = "SetRoomsData";
  report["snd_time"] = sendTimeText;
  report["code"] = 610;
  report["resp_code"] = resp.code;
  report["resp_info"] = ShownText(resp.message);
  report["msg_id"] = std::to_string(resp.body.msgId);
  // Milliseconds since OnSending, taken after the callback was posted.
  report["rtt"] = Json::Int64(static_cast<int64_t>(GetCurrentTimeMs()) - sendTime);
  PushReportLine(report);
}

}  // namespace jw_chat
