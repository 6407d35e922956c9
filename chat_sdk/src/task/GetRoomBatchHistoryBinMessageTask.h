// Asks for the binary history of several rooms. The answer carries a trace id
// and the messages follow as notices, one room each, which a trace waiter
// gathers into one result.
#ifndef QUILLET_TASK_GET_ROOM_BATCH_HISTORY_BIN_MESSAGE_TASK_H_
#define QUILLET_TASK_GET_ROOM_BATCH_HISTORY_BIN_MESSAGE_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChatTypes.h"
#include "JWTaskItems.h"
#include "proto/ChatV2ProNotice.h"
#include "proto/ChatV2ProTrace.h"
#include "task/GetRoomHistoryBinaryMessageTask.h"
#include "task/SingleAnswerTask.h"
#include "task/TraceWaiterHandler.h"

namespace jw_chat {

using JWTaskGetRoomBatchHistoryBinaryMsgResp =
    JWTaskItem<JWCallBack::JWGetRoomBatchHistoryBinaryMsgResp,
               &JWCallBack::OnGetRoomBatchHistoryBinaryMsgResp>;

// A decoded notice of the batch history on its way to its waiter.
class JWTaskGetRoomBatchHistoryBinaryMsgNotice : public TraceWaiterBase {
 public:
  explicit JWTaskGetRoomBatchHistoryBinaryMsgNotice(
      ChatV2Pro::GetRoomBatchHistoryBinMessageNotice notice)
      : notice(std::move(notice)) {}

  ChatV2Pro::GetRoomBatchHistoryBinMessageNotice notice;
};

class GetRoomBatchHistoryBinMessageTask
    : public SingleAnswerTask<ChatV2Pro::GetRoomBatchHistoryBinMessage,
                              ChatV2Pro::GetRoomBatchHistoryBinMessageResp> {
 public:
  explicit GetRoomBatchHistoryBinMessageTask(
      const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms);

 private:
  void OnAnswer() override;

  const int64_t createTime;
};

// Gathers the notices of one batch history by room; the notice marked as the
// last posts the result. Each room keeps at most the messages its request
// asked for (as a single history, kMaxHistoryMessages for a room no request
// names) and the whole batch kMaxHistoryBytes; a notice past either ends the
// batch with the over-limit result.
class GetRoomBatchHistoryBinaryMsgTaskTraceWaiter : public TraceWaiter {
 public:
  GetRoomBatchHistoryBinaryMsgTaskTraceWaiter(
      const std::vector<ChatV2Pro::GetRoomHistoryBinMessage>& requests,
      const ChatV2Pro::GetRoomBatchHistoryBinMessageResp& answer,
      const int64_t& startTime);

  const std::string& GetTraceId() override { return answer.body.traceId; }
  bool IsFinished() override { return finished; }
  int64_t GetStartTime() override { return startTime; }
  void OnError(const int32_t& code, const std::string& message) override;
  void OnRecv(const std::string& traceId,
              const std::shared_ptr<TraceWaiterBase>& notice) override;

 private:
  std::vector<ChatV2Pro::GetRoomHistoryBinMessage> requests;
  ChatV2Pro::GetRoomBatchHistoryBinMessageResp answer;
  bool finished = false;
  int64_t startTime;
  std::shared_ptr<JWTaskGetRoomBatchHistoryBinaryMsgResp> item;
  // The memory the gathered rooms and messages take, against
  // kMaxHistoryBytes.
  size_t bytes = 0;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_ROOM_BATCH_HISTORY_BIN_MESSAGE_TASK_H_
