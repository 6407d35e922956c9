/*
 * Declares a task that carries one leave request from encoding to the host's callbacks. The
 * request is fixed at construction, while resp is filled by whichever comes first, the decoded
 * answer or the end of the task.
 */
#ifndef QUILLET_TASK_LEAVE_ROOM_TASK_H_
#define QUILLET_TASK_LEAVE_ROOM_TASK_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "proto/ChatV2ProRoom.h"
#include "task/CGITask.h"

namespace jw_chat {

// Leaves rooms; one answer per room, and the rooms are forgotten whatever the
// answer says.
class LeaveRoomTask : public CGITask {
 public:
  explicit LeaveRoomTask(const std::vector<std::string>& roomIds);
  ~LeaveRoomTask() override;

  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int32_t& errorCode,
               const int32_t channelSelect) override;
  int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& extend, int32_t& errorCode,
                   const int32_t channelSelect) override;
  int32_t OnTaskEnd(uint32_t taskId, void* userContext, int32_t errorType,
                    int32_t errorCode) override;

 private:
  // Call with lock_ held and answered still false; it sets answered when done.
  void onLeaveRoomResponse();

  ChatV2Pro::LeaveRoom req;
  ChatV2Pro::LeaveRoomResp resp;
  // Guards resp and answered, which both Buf2Resp and OnTaskEnd use.
  std::mutex lock_;
  bool answered = false;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_LEAVE_ROOM_TASK_H_
