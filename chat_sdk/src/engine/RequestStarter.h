// The start of every task the engine builds. One task lock: a task's fields
// are set and the task is started under it, so tasks reach the link in the
// order their builders took the lock.
#ifndef QUILLET_ENGINE_REQUESTSTARTER_H_
#define QUILLET_ENGINE_REQUESTSTARTER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Json {
class Value;
}

namespace jw_chat {

class CGITask;
class ReportLog;
class SendMessageTaskBase;

class RequestStarter {
 public:
  // The channel every task of the engine goes on.
  static constexpr int32_t kChannel = 2;

  explicit RequestStarter(ReportLog& reports) : reports_(reports) {}

  // The action report pushed after a request starts (none when `action` is
  // empty).
  struct ActionReport {
    std::string action;
    std::string to;
    const Json::Value* extra = nullptr;
  };
  // Under the task lock: sets the task's channel, command and flags, starts it
  // under the task id it was built with, writes that id to `requestId` (when
  // given) and pushes the action report (when given).
  int32_t Start(const std::shared_ptr<CGITask>& task,
                int32_t cmdId,
                bool sendOnly,
                int64_t* requestId = nullptr,
                const ActionReport* report = nullptr);
  // An acknowledgement of a push, sent under the push's own sequence.
  void StartAcknowledgement(const std::shared_ptr<CGITask>& task, uint32_t taskId, int32_t cmdId);
  // Starts a task built elsewhere under a fresh task id.
  void StartWithFreshId(std::shared_ptr<CGITask> task);

  // Holds the task lock, for a caller that builds and starts under it.
  std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(taskLock_); }
  // With the lock held (Hold): sets the send task's fields, hands the message
  // id back and starts the task on the direct path; true when the send queue
  // is to take it instead (after the lock is released).
  static bool StartSendLocked(const std::shared_ptr<SendMessageTaskBase>& task,
                              int32_t cmdId,
                              int32_t priority,
                              int64_t& msgId);

 private:
  ReportLog& reports_;
  std::mutex taskLock_;
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_REQUESTSTARTER_H_
