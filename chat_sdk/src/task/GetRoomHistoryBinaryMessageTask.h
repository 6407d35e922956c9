// Asks for the binary history of one room. The answer carries a trace id and
// the messages follow as notices, which the collector gathers into one result.
#ifndef QUILLET_TASK_GET_ROOM_HISTORY_BINARY_MESSAGE_TASK_H_
#define QUILLET_TASK_GET_ROOM_HISTORY_BINARY_MESSAGE_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JWTaskItems.h"
#include "jw_chat/PMLimits.h"
#include "proto/ChatV2ProNotice.h"
#include "proto/ChatV2ProTrace.h"
#include "task/SingleAnswerTask.h"
#include "task/TraceCollector.h"

namespace jw_chat {

// The most messages one history keeps when its request asks for none (the
// server then pages by its own default, a few dozen) or for more: a page shows
// a room's history a screen at a time, and a thousand messages is already far
// more than one request of the class pages brings.
constexpr size_t kMaxHistoryMessages = 1000;
// The most memory the messages of one history take: kMaxHistoryBytes of the
// public limits, which the host sizes its events by.

// The messages a history request of `count` may bring: the count, within
// kMaxHistoryMessages.
size_t HistoryMessageLimit(int32_t count);
// The memory one gathered message takes: its struct and its texts.
size_t HistoryMessageMemory(const ChatV2Pro::RecvRoomBinMessage& msg);

using JWTaskGetRoomHistoryBinaryMessagesResp =
    JWTaskItem<JWCallBack::JWGetRoomHistoryBinaryMessagesResp,
               &JWCallBack::OnGetRoomHistoryBinaryMessagesResp>;

class GetRoomHistoryBinaryMessageTask
    : public SingleAnswerTask<ChatV2Pro::GetRoomHistoryBinMessage,
                              ChatV2Pro::GetRoomHistoryBinMessageResp> {
 public:
  // `dbKey` goes unchanged into the request's room id.
  GetRoomHistoryBinaryMessageTask(const std::string& dbKey,
                                  const int64_t& msgId,
                                  const bool& order,
                                  const int32_t& count);

 private:
  void OnAnswer() override;

  const int64_t startTime;
};

// One pending history: the request, the direct answer and the messages of
// the notices so far, kept in their wire form until the end.
class HistoryBinaryMessageTrace {
 public:
  HistoryBinaryMessageTrace(const ChatV2Pro::GetRoomHistoryBinMessage& request,
                            const ChatV2Pro::GetRoomHistoryBinMessageResp& answer,
                            int64_t startTime);
  virtual ~HistoryBinaryMessageTrace() = default;

  // Takes the notice's messages over (they are moved, not copied).
  int OnNotice(ChatV2Pro::GetRoomHistoryBinMessageNotice& notice);
  void OnComplete();
  void OnFail(const int32_t& code, const std::string& text);
  bool IsComplete() const { return complete; }
  int64_t GetStartTime() const { return startTime; }

 private:
  std::shared_ptr<JWTaskGetRoomHistoryBinaryMessagesResp> MakeItem() const;

  ChatV2Pro::GetRoomHistoryBinMessage request;
  ChatV2Pro::GetRoomHistoryBinMessageResp answer;
  bool complete = false;
  std::vector<ChatV2Pro::RecvRoomBinMessage> messages;
  int64_t startTime;
  // What the request asked for, within kMaxHistoryMessages.
  size_t limit;
  // The memory `messages` and the answer's text take, against
  // kMaxHistoryBytes.
  size_t bytes;
};

// The process-wide collector of the binary history notices; a history ends on
// its last notice, after 60000 ms or at release.
class HistoryBinaryMessageHandler : public TraceCollector<HistoryBinaryMessageTrace> {
 public:
  HistoryBinaryMessageHandler();
  static std::shared_ptr<HistoryBinaryMessageHandler> GetInstance();
  static void ReleaseInstance();

  int NewTrace(const ChatV2Pro::GetRoomHistoryBinMessage& request,
               const ChatV2Pro::GetRoomHistoryBinMessageResp& answer,
               const int64_t& startTime);
  int OnRecv(ChatV2Pro::GetRoomHistoryBinMessageNotice notice);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_ROOM_HISTORY_BINARY_MESSAGE_TASK_H_
