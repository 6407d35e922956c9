// The send queue: messages kept until their answer, sent again after a
// relogin, and given up when their lifetime ("msg_send_retry" ×
// "msg_send_timeout") has run out. Every message ends with exactly one
// callback: its answer, or its time-out here.
#ifndef QUILLET_MSGSENDER_H_
#define QUILLET_MSGSENDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "task/TaskBase.h"

namespace jw_chat {

class JWTimer;
class MsgItemBase;

// Sends, resends and time-outs run only outside the sender's lock: a send
// takes the engine's task lock and the network service's table lock, and a
// time-out delivers and acknowledges, so calling either under this lock would
// close a cycle with a task end that acknowledges its message.
class MsgSender : public TaskBase {
 public:
  explicit MsgSender(JWTimer* timer);
  ~MsgSender() override;

  // Keeps the item under its message id (an equal id replaces the older item)
  // and sends it. Arms the time-out when the queue goes from empty to one. 0.
  int32_t AddMsg(const std::shared_ptr<MsgItemBase>& item);
  // The message was answered: only it leaves the queue. Older messages wait
  // for their own answer or time-out, each of which gives their one callback.
  void AckUpTo(const int64_t& msgId);
  // The time-out pass: gives up the oldest messages past their lifetime, then
  // re-arms for the oldest one left.
  void OnTimer();
  // Sends again every message still inside its lifetime; older ones are left
  // for the time-out.
  void ResendPending();
  // Gives up every message, each once.
  void FailAll();

  size_t PendingCount();

 private:
  int64_t LifetimeMs() const;
  void ArmTimer(int64_t delayMs);

  JWTimer* const timer_;
  std::mutex lock_;
  std::map<int64_t, std::shared_ptr<MsgItemBase>> pending_;
};

}  // namespace jw_chat

#endif  // QUILLET_MSGSENDER_H_
