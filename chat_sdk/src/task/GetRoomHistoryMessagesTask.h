#ifndef QUILLET_TASK_GET_ROOM_HISTORY_MESSAGES_TASK_H_
#define QUILLET_TASK_GET_ROOM_HISTORY_MESSAGES_TASK_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "JWCallBack.h"
#include "proto/ChatV2ProHistory.h"
#include "task/CGITask.h"

namespace jw_chat {

// How one history entry read.
enum class HistoryEntryRead {
  kMessage,    // `out` holds the message
  kEmpty,      // an empty text
  kNotObject,  // not JSON, or not a JSON object
};

// Reads one history entry, a JSON object text, into a room message. Members
// of a wrong type, and numbers that do not fit their field, count as missing:
// "priority" then falls back to "notice" (non-zero 1, zero 99), then to 99;
// "msgid" and "id" to 0. The parse has a nesting limit.
HistoryEntryRead ReadHistoryEntry(const std::string& text, JWCallBack::JWRoomChatMessage& out);

// Fetches a room's text history; one callback with every readable entry.
class GetRoomHistoryMessagesTask : public CGITask {
 public:
  GetRoomHistoryMessagesTask(const std::string& roomId, const int64_t& msgId);
  ~GetRoomHistoryMessagesTask() override;

  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int32_t& errorCode,
               const int32_t channelSelect) override;
  int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& extend, int32_t& errorCode,
                   const int32_t channelSelect) override;
  int32_t OnTaskEnd(uint32_t taskId, void* userContext, int32_t errorType,
                    int32_t errorCode) override;

 private:
  void OnGetRoomHistoryMessagesResp();

  ChatV2Pro::GetRoomHistoryMessage req;
  ChatV2Pro::GetRoomHistoryMessageResp resp;
  std::mutex lock_;
  bool answered = false;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_ROOM_HISTORY_MESSAGES_TASK_H_
