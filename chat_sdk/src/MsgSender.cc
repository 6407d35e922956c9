/*
 * Messages wait in a map ordered by id until an acknowledgement, an expiry pass or FailAll takes
 * them out. The lock covers only the map, so the loops that send or time out items first copy or
 * move them out of it. AddMsg arms the first expiry pass, and OnTimer arms the next while messages
 * remain.
 */
#include "MsgSender.h"

#include <vector>

#include "ChatUtils.h"
#include "JWTimer.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"
#include "task/MsgItemBase.h"

namespace jw_chat {

MsgSender::MsgSender(JWTimer* timer) : timer_(timer) {}

MsgSender::~MsgSender() = default;

int64_t MsgSender::LifetimeMs() const {
  return g_zedaZUVConfig.msg_send_retry.load() * g_zedaZUVConfig.msg_send_timeout.load();
}

void MsgSender::ArmTimer(int64_t delayMs) {
  if (!timer_)
    return;
  // The timer gets a weak reference, so a scheduled pass neither keeps the sender alive nor
  // touches a destroyed one. shared_from_this requires a shared_ptr to own the sender.
  std::weak_ptr<MsgSender> weak =
      std::static_pointer_cast<MsgSender>(shared_from_this());
  timer_->Add(delayMs, [weak](const int64_t&) {
    if (std::shared_ptr<MsgSender> sender = weak.lock())
      sender->OnTimer();
  });
}

int32_t MsgSender::AddMsg(const std::shared_ptr<MsgItemBase>& item) {
  if (!item)
    return 0;
  bool arm = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_[item->GetMsgId()] = item;
    arm = pending_.size() == 1;
  }
  // Queued before sending, so an answer that comes at once finds its entry.
  item->sendMsg();
  if (arm)
    ArmTimer(LifetimeMs());
  return 0;
}

void MsgSender::AckUpTo(const int64_t& msgId) {
  // Declared before the guard, so it is destroyed after the unlock.
  std::shared_ptr<MsgItemBase> removed;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = pending_.find(msgId);
  if (it != pending_.end()) {
    // Released after the lock: the last reference may be the task itself.
    removed = it->second;
    pending_.erase(it);
  }
}

void MsgSender::OnTimer() {
  const int64_t limit = LifetimeMs();
  std::vector<std::shared_ptr<MsgItemBase>> expired;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now = static_cast<int64_t>(GetCurrentTimeMs());
    while (!pending_.empty()) {
      const std::shared_ptr<MsgItemBase>& first = pending_.begin()->second;
      // With a limit of 15000, a message created at 1000 stays at 16000 and expires at 16001. A
      // creation time ahead of now, as after the clock moves back, also counts as expired.
      if (now >= first->m_createTime && now - first->m_createTime <= limit)
        break;
      expired.push_back(first);
      pending_.erase(pending_.begin());
    }
  }
  for (const auto& item : expired) {
    ZLOG_WARN("message %_ timed out", item->GetMsgId());
    item->OnTimeout();
  }
  int64_t delay = -1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!pending_.empty()) {
      const int64_t now = static_cast<int64_t>(GetCurrentTimeMs());
      delay = pending_.begin()->second->m_createTime + limit - now;
      if (delay < 0)
        delay = 0;
    }
  }
  if (delay >= 0)
    ArmTimer(delay);
}

void MsgSender::ResendPending() {
  const int64_t limit = LifetimeMs();
  std::vector<std::shared_ptr<MsgItemBase>> resend;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now = static_cast<int64_t>(GetCurrentTimeMs());
    for (const auto& entry : pending_) {
      const int64_t age = now - entry.second->m_createTime;
      if (age < limit)
        resend.push_back(entry.second);
    }
  }
  for (const auto& item : resend)
    item->sendMsg();
}

void MsgSender::FailAll() {
  // Rereading the map each round lets a message acknowledged during a callback escape its
  // time-out.
  for (;;) {
    std::shared_ptr<MsgItemBase> item;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (pending_.empty())
        return;
      item = pending_.begin()->second;
      pending_.erase(pending_.begin());
    }
    item->OnTimeout();
  }
}

size_t MsgSender::PendingCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_.size();
}

}  // namespace jw_chat
