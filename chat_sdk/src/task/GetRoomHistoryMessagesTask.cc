/*
 * Fetches a room's text history and posts it as one item, each entry parsed from its own JSON
 * text. Buf2Resp brings the decoded answer and OnTaskEnd a failure made up for a task that got
 * none. Both take `lock_` and test `answered` before touching `resp`, so whichever comes first
 * posts the result and the other does nothing.
 */
#include "task/GetRoomHistoryMessagesTask.h"

#include <json/json.h>

#include <memory>

#include "JWTaskItems.h"
#include "longlink/kit_log.h"
#include "platform/base/json.h"

namespace jw_chat {
namespace {

// The stored type is compared because JsonCpp's isInt64() and isInt() also accept a real number
// such as 5.0, which is to count as a wrong type here.
bool IsInteger(const Json::Value& value) {
  return value.type() == Json::intValue || value.type() == Json::uintValue;
}

// The member as a 64-bit signed number, when it is an integer that fits.
bool ReadInt64(const Json::Value& object, const char* key, int64_t& out) {
  // A missing key reads as a null value, which IsInteger refuses. The const lookup needs `object`
  // to be an object, which ReadHistoryEntry makes sure of first.
  const Json::Value& value = object[key];
  if (!IsInteger(value) || !value.isInt64())
    return false;
  out = value.asInt64();
  return true;
}

// A number such as 3000000000 is refused rather than cut down, and `out` then keeps its old value.
bool ReadInt32(const Json::Value& object, const char* key, int32_t& out) {
  const Json::Value& value = object[key];
  if (!IsInteger(value) || !value.isInt())
    return false;
  out = value.asInt();
  return true;
}

// Checking the type first stops asString() from turning a number into text: a sender of 42 reads
// as empty.
std::string ReadString(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

}  // namespace

HistoryEntryRead ReadHistoryEntry(const std::string& text, JWCallBack::JWRoomChatMessage& out) {
  if (text.empty())
    return HistoryEntryRead::kEmpty;
  // The guarded parse: nesting past the reader's limit fails instead of
  // throwing on the kit's thread.
  Json::Value root;
  if (!platform::base::ParseJsonObject(text, &root))
    return HistoryEntryRead::kNotObject;
  // Reset only after a good parse: on the two other results `out` is left as the caller passed it.
  out = JWCallBack::JWRoomChatMessage();
  if (!ReadInt64(root, "msgid", out.msgId))
    out.msgId = 0;
  if (!ReadInt64(root, "id", out.timestamp))
    out.timestamp = 0;
  // A priority of 5 stays 5 whatever "notice" says. With priority "5", a text, a notice of 3 gives
  // 1 and a notice of 0 gives 99. An integer too large for int64 cannot be zero, so it gives 1
  // without being read.
  if (!ReadInt32(root, "priority", out.priority)) {
    const Json::Value& notice = root["notice"];
    if (IsInteger(notice))
      out.priority = (notice.isInt64() ? notice.asInt64() != 0 : true) ? 1 : 99;
    else
      out.priority = 99;
  }
  out.from.nickname = ReadString(root, "sender");
  out.roomId = ReadString(root, "receiver");
  out.content = ReadString(root, "text");
  return HistoryEntryRead::kMessage;
}

GetRoomHistoryMessagesTask::GetRoomHistoryMessagesTask(const std::string& roomId,
                                                       const int64_t& msgId) {
  req.roomId = roomId;
  req.msgId = msgId;
}

GetRoomHistoryMessagesTask::~GetRoomHistoryMessagesTask() = default;

bool GetRoomHistoryMessagesTask::Req2Buf(uint32_t taskId, void* /*userContext*/,
                                         base_chat::AutoBuffer& out,
                                         base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                                         const int32_t channelSelect) {
  // The level is tested first so that the request is turned into text only when it will be logged.
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n", taskId, errorCode,
              channelSelect, Tars2String(req));
  }
  return Tars2Buf(req, out);
}

int32_t GetRoomHistoryMessagesTask::Buf2Resp(uint32_t taskId, void* /*userContext*/,
                                             const base_chat::AutoBuffer& in,
                                             const base_chat::AutoBuffer& /*extend*/,
                                             int32_t& errorCode, const int32_t channelSelect) {
  ZLOG_INFO("taskId: %_, error_code: %_, _channel_select: %_, inbuffer.Length(): %_\n", taskId,
            errorCode, channelSelect, in.Length());
  std::lock_guard<std::mutex> guard(lock_);
  if (answered)
    return 0;
  DecodeAnswer(resp, in, errorCode);
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("taskId: %d, errorCode: %d, channel_select: %d, task: %s\n", taskId, errorCode,
              channelSelect, ShownValue(resp));
  }
  OnGetRoomHistoryMessagesResp();
  return 0;
}

int32_t GetRoomHistoryMessagesTask::OnTaskEnd(uint32_t /*taskId*/, void* /*userContext*/,
                                              int32_t errorType, int32_t errorCode) {
  std::lock_guard<std::mutex> guard(lock_);
  if (answered)
    return 0;
  // Starting from a fresh response leaves no messages in it, so the failure goes out with an empty
  // list.
  resp = ChatV2Pro::GetRoomHistoryMessageResp();
  resp.code = 100;
  resp.message = TaskFailureText(errorType, errorCode);
  OnGetRoomHistoryMessagesResp();
  return 0;
}

// Call with `lock_` held: both callers do, and std::mutex is not recursive, so locking again here
// would be an error. The item is also posted under that lock.
void GetRoomHistoryMessagesTask::OnGetRoomHistoryMessagesResp() {
  if (answered)
    return;
  answered = true;
  auto item = std::make_shared<JWTaskGetRoomHistoryMessagesResp>();
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  for (const std::string& entry : resp.body.messages) {
    JWCallBack::JWRoomChatMessage message;
    // Each break leaves the switch, not the loop, so an unreadable entry is skipped and the rest
    // keep their order.
    switch (ReadHistoryEntry(entry, message)) {
      case HistoryEntryRead::kEmpty:
        ZLOG_WARN("content empty, continue!");
        break;
      case HistoryEntryRead::kNotObject:
        ZLOG_WARN("parse json error, str: %s", ShownText(entry));
        break;
      case HistoryEntryRead::kMessage:
        item->resp.messages.push_back(message);
        break;
    }
  }
  PostItem(item);
}

}  // namespace jw_chat
