/*
 * Logs out with a request that has no content: encoding succeeds and leaves the buffer untouched.
 * An answer, if one comes, clears the engine's Sync data, and the task's end changes nothing.
 */
#include "task/LogoutTask.h"

#include "ZariWrapper.h"

namespace jw_chat {

LogoutTask::LogoutTask() = default;

LogoutTask::~LogoutTask() = default;

bool LogoutTask::Req2Buf(uint32_t, void*, base_chat::AutoBuffer&, base_chat::AutoBuffer&,
                         int32_t&, const int32_t) {
  return true;
}

int32_t LogoutTask::Buf2Resp(uint32_t, void*, const base_chat::AutoBuffer&,
                             const base_chat::AutoBuffer&, int32_t&, const int32_t) {
  ZariWrapper::GetInstance()->Sync().Clear();
  return 0;
}

int32_t LogoutTask::OnTaskEnd(uint32_t, void*, int32_t, int32_t) {
  return 0;
}

}  // namespace jw_chat
