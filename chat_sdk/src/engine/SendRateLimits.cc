/*
 * Limits sends with a sliding window per priority: each limiter keeps the times of the sends it
 * let through and refuses one more while the window is full. Until Rebuild has filled the
 * limiters, every priority passes.
 */
#include "engine/SendRateLimits.h"

#include "ChatUtils.h"
#include "ZedaZUVConfig.h"

namespace jw_chat {

bool JWMsgFrequencyLimit::Check(int64_t now) {
  if (count <= 0 || interval <= 0)
    return true;
  while (!times.empty()) {
    const int64_t at = times.front();
    // A time later than now means the clock was set back, and it is dropped so it can't block
    // sends. With count 2, interval 1000 and sends at 0 and 400, a send at 1000 is refused and one
    // at 1001 passes.
    if (at > now || now - at > interval)
      times.pop_front();
    else
      break;
  }
  if (static_cast<int64_t>(times.size()) >= count)
    return false;
  // Only accepted sends are recorded, so refused tries don't prolong the wait.
  times.push_back(now);
  return true;
}

bool SendRateLimits::Check(int32_t priority) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!g_zedaZUVConfig.msg_send_limit_enable)
    return true;
  auto it = limits_.find(priority);
  if (it == limits_.end())
    return true;
  return it->second.Check(static_cast<int64_t>(GetCurrentTimeMs()));
}

void SendRateLimits::Rebuild() {
  const std::map<int64_t, MsgSendFrequency> table = g_zedaZUVConfig.GetMsgSendFrequency();
  std::lock_guard<std::mutex> guard(lock_);
  limits_.clear();
  for (const auto& entry : table) {
    limits_.emplace(entry.first, JWMsgFrequencyLimit(entry.second.priority, entry.second.interval,
                                                     entry.second.count));
  }
}

}  // namespace jw_chat
