/*
 * Fills in tasks and hands them to the network service under one mutex, so no two starts through
 * it overlap and the action reports follow in the same order. Text sends are split: the caller
 * takes the lock with Hold, and StartSendLocked either starts the task or returns true and leaves
 * it to the caller.
 */
#include "engine/RequestStarter.h"

#include "NetworkService.h"
#include "ZariWrapperNetwork.h"
#include "ZedaZUVConfig.h"
#include "engine/ReportLog.h"
#include "task/SendMessageTaskBase.h"

namespace jw_chat {

// Takes the non-recursive task lock itself, so a caller still holding the lock from Hold would
// deadlock here.
int32_t RequestStarter::Start(const std::shared_ptr<CGITask>& task,
                              int32_t cmdId,
                              bool sendOnly,
                              int64_t* requestId,
                              const ActionReport* report) {
  std::lock_guard<std::mutex> taskGuard(taskLock_);
  task->channelSelect = kChannel;
  task->cmdId = cmdId;
  task->needAuth = false;
  task->sendOnly = sendOnly;
  // Written before the start, so the caller's id is in place before the task can run or end.
  if (requestId)
    *requestId = static_cast<int64_t>(task->taskId);
  NetworkService::GetInstance()->StartTask(task);
  if (report && !report->action.empty())
    reports_.PushAction(report->action, report->to, report->extra);
  return 0;
}

void RequestStarter::StartAcknowledgement(const std::shared_ptr<CGITask>& task,
                                          uint32_t taskId,
                                          int32_t cmdId) {
  task->taskId = taskId;
  Start(task, cmdId, true);
}

void RequestStarter::StartWithFreshId(std::shared_ptr<CGITask> task) {
  std::lock_guard<std::mutex> taskGuard(taskLock_);
  net::StartTaskWithFreshId(std::move(task));
}

bool RequestStarter::StartSendLocked(const std::shared_ptr<SendMessageTaskBase>& task,
                                     int32_t cmdId,
                                     int32_t priority,
                                     int64_t& msgId) {
  task->sendOnly = false;
  task->needAuth = false;
  task->cmdId = cmdId;
  task->channelSelect = kChannel;
  msgId = task->GetMsgId();
  // The path is recorded now: the task's end reads the record, not the
  // setting, which a configuration answer may change meanwhile.
  const bool viaSender = g_zedaZUVConfig.msg_send_retry_enable && priority == 1;
  task->SetViaSender(viaSender);
  // With retry on, priority 1 starts nothing here and returns true; priority 2, or retry off,
  // starts at once and returns false.
  if (!viaSender)
    NetworkService::GetInstance()->StartTask(task);
  return viaSender;
}

}  // namespace jw_chat
