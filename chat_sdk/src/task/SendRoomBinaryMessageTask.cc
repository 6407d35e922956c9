/*
 * Sends bytes to rooms as Base64 text and ends in a single callback. The constructor encodes the
 * content once, so a repeated Req2Buf reuses it, and also records the rooms still waiting for a
 * result. Delivery strikes out the rooms the answer names and hands back the rest with the overall
 * code. A failed send takes the same path with a reset answer, and the report depends on a
 * configuration switch.
 */
#include "task/SendRoomBinaryMessageTask.h"

#include <json/json.h>

#include "ChatUtils.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "component/stn_callback.h"
#include "longlink/kit_log.h"
#include "platform/base/base64.h"
#include "task/ShownText.h"

namespace jw_chat {

SendRoomBinaryMessageTask::SendRoomBinaryMessageTask(const std::vector<std::string>& roomIds,
                                                     const std::string& dbKey,
                                                     const int64_t& keyMsgId,
                                                     const char* data,
                                                     const uint32_t& length)
    : SendMessageTask("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n"),
      pendingRooms(roomIds.begin(), roomIds.end()) {
  req.roomIds = roomIds;
  req.dbKey = dbKey;
  req.keyMsgId = std::to_string(keyMsgId);
  // The limit applies to the raw bytes, before Base64 lengthens them by about a third: 3000 bytes
  // become 4000 characters. A length equal to the limit is still accepted. Null data or a zero
  // length leaves the content empty but does not stop the send.
  if (length > kMaxBinaryMessageLength) {
    oversized = true;
  } else if (data && length > 0) {
    req.content = platform::base::Base64Encode(data, length);
  }
  req.clientMsgId = GenClientMsgId();
}

bool SendRoomBinaryMessageTask::Req2Buf(uint32_t taskId, void* userContext,
                                        base_chat::AutoBuffer& out, base_chat::AutoBuffer& extend,
                                        int32_t& errorCode, const int32_t channelSelect) {
  // Refusing before the base call means that an oversized message is neither stamped nor encoded.
  if (oversized) {
    ZLOG_ERROR("exception: %s", "binary message content longer than the string limit");
    return false;
  }
  return SendMessageTask::Req2Buf(taskId, userContext, out, extend, errorCode, channelSelect);
}

void SendRoomBinaryMessageTask::LogAnswer(uint32_t taskId, int32_t errorCode,
                                          int32_t channelSelect, const std::string& answerText) {
  ZLOG_INFO("taskId: %d, error_code: %d, channel_select: %d, task: %s\n", taskId, errorCode,
            channelSelect, answerText);
  ZLOG_INFO("%s", answerText);
}

void SendRoomBinaryMessageTask::Deliver() {
  onSendRoomBinaryMessageResponse();
}

void SendRoomBinaryMessageTask::onSendRoomBinaryMessageResponse() {
  if (answered)
    return;
  // Only this message leaves the send queue; older ones end by their own
  // answer or time-out.
  const JwIdEntity from = AckAndSender();
  answered = true;
  auto item = std::make_shared<JWTaskSendRoomBinaryMessageResp>();
  item->resp.msgId = TextToInt64(resp.body.msgId);
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  item->resp.dbKey = req.dbKey;
  item->resp.timestamp = resp.body.timestamp;
  // This is the id generated in the constructor, whereas keyMsgId below is the caller's own,
  // parsed back from its text form.
  item->resp.requestKeyMsgId = req.clientMsgId;
  item->resp.keyMsgId = TextToInt64(req.keyMsgId);
  for (const ChatV2Pro::RoomResult& result : resp.body.results) {
    item->resp.results.push_back({result.roomId, result.code, result.message});
    // A room leaves the set whatever its result code. With rooms r1, r2 and r3 and results for r1
    // and r3, the callback's roomIds holds just r2.
    pendingRooms.erase(result.roomId);
  }
  item->resp.roomIds.assign(pendingRooms.begin(), pendingRooms.end());
  PostItem(item);
  // The switch withholds only the report, since the callback has been posted by now.
  if (!g_zedaZUVConfig.report_binary_log_enable)
    return;
  Json::Value report(Json::objectValue);
  report["action"] = "SendRoomBinaryMessage";
  report["from"] = from.nickname;
  report["db_key"] = req.dbKey;
  report["key_msg_id"] = req.keyMsgId;
  report["msg_id"] = ShownText(resp.body.msgId);
  report["code"] = 610;
  report["snd_time"] = sendTimeText;
  report["rtt"] = Json::Int64(static_cast<int64_t>(GetCurrentTimeMs()) - m_sendTime);
  report["resp_code"] = resp.code;
  report["resp_info"] = ShownText(resp.message);
  PushReportLine(report);
}

}  // namespace jw_chat
