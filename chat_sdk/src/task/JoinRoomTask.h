#ifndef QUILLET_TASK_JOIN_ROOM_TASK_H_
#define QUILLET_TASK_JOIN_ROOM_TASK_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "proto/ChatV2ProRoom.h"
#include "task/CGITask.h"

namespace jw_chat {

// Joins rooms; the listener gets one answer per requested room (and one per
// room the answer names besides), also when the join ends without an answer.
class JoinRoomTask : public CGITask {
 public:
  JoinRoomTask(const std::vector<std::string>& roomIds, const std::vector<int64_t>& lastMsgSeqIds,
               const std::vector<int64_t>& lastBinaryMsgSeqIds, int32_t joinMode);
  ~JoinRoomTask() override;

  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int32_t& errorCode,
               const int32_t channelSelect) override;
  int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& extend, int32_t& errorCode,
                   const int32_t channelSelect) override;
  int32_t OnTaskEnd(uint32_t taskId, void* userContext, int32_t errorType,
                    int32_t errorCode) override;

  const ChatV2Pro::JoinRoom& request() const { return req; }

 private:
  void onJoinRoomResponse();
  void reportJoinResult(int32_t reportCode, const std::string& roomId, int32_t serverCode);

  ChatV2Pro::JoinRoom req;
  ChatV2Pro::JoinRoomResp resp;
  // The kit's thread of the answer and of the end may differ.
  std::mutex lock_;
  bool answered = false;
  bool localFailure = false;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_JOIN_ROOM_TASK_H_
