/*
 * Keeps the address lists, the address in use, the token and the failure history behind one mutex,
 * so a caller on another thread sees a consistent state. A dispatch answer fills the lists; after
 * that a connect failure goes through SwitchAfterFailure, which prunes the history, may change
 * list and moves to the next address. Storing new lists leaves the address in use alone until the
 * next pick.
 */
#include "engine/AccessTable.h"

#include <algorithm>

#include "ChatUtils.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"

namespace jw_chat {
namespace {

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

}  // namespace

// Replaces both lists even with empty ones, unlike StoreDispatchLists, which keeps the old list
// when the new one is empty.
void AccessTable::SetLists(const std::vector<AccessAddr>& normal,
                           const std::vector<AccessAddr>& tcpAcc) {
  std::lock_guard<std::mutex> guard(lock_);
  normalList_ = normal;
  tcpAccList_ = tcpAcc;
}

bool AccessTable::StoreDispatchLists(const std::vector<AccessAddr>& normal,
                                     const std::vector<AccessAddr>& tcpAcc) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!normal.empty())
    normalList_ = normal;
  if (!tcpAcc.empty())
    tcpAccList_ = tcpAcc;
  // Judges the stored lists, not the arguments: an answer with two empty lists still yields true
  // while addresses from an earlier one remain.
  return !(normalList_.empty() && tcpAccList_.empty());
}

bool AccessTable::UseFirstNormal(AccessAddr& current) {
  std::lock_guard<std::mutex> guard(lock_);
  if (normalList_.empty())
    return false;
  current_ = normalList_.front();
  current = current_;
  return true;
}

int32_t AccessTable::CountRecentFailuresLocked(bool clear) {
  if (clear) {
    connectFailureTimes_.clear();
    return 0;
  }
  const int64_t now = NowMs();
  const int64_t window = g_zedaZUVConfig.m_connSwitch.interval;
  // An entry exactly `window` old still counts; one in the future does not
  // (the clock was set back).
  size_t drop = 0;
  // Times are appended in order, so the scan can stop at the first entry that still counts. With a
  // window of 1000 and now at 5000, 3900 is dropped and 4000 stays.
  while (drop < connectFailureTimes_.size()) {
    const int64_t at = connectFailureTimes_[drop];
    if (at > now || now - at > window)
      ++drop;
    else
      break;
  }
  connectFailureTimes_.erase(connectFailureTimes_.begin(), connectFailureTimes_.begin() + drop);
  return static_cast<int32_t>(connectFailureTimes_.size());
}

bool AccessTable::SwitchAfterFailure(bool force) {
  // The failure time, the list flip, the rotation and the switch counter
  // change together: the kit's callback threads may run this at once.
  std::lock_guard<std::mutex> guard(lock_);
  connectFailureTimes_.push_back(NowMs());
  const int32_t failures = CountRecentFailuresLocked(false);
  const int64_t limit = g_zedaZUVConfig.m_connSwitch.count;
  ZLOG_WARN("connFailTimes: %_, g_zedaZUVConfig.m_connSwitch.count: %_, m_currentIsTcpAcc: %_",
            failures, limit, currentIsTcpAcc_);
  if (failures >= limit) {
    if (g_zedaZUVConfig.tcp_acceleration_enable && !tcpAccList_.empty()) {
      currentIsTcpAcc_ = !currentIsTcpAcc_;
      // A flip starts the count afresh: with a limit of 3, the other list gets three failures
      // before the next flip. Without a flip the times stay, so further failures inside the window
      // each add to switchCount_.
      CountRecentFailuresLocked(true);
    }
    ++switchCount_;
    ZLOG_WARN("connFailTimes: %_, g_zedaZUVConfig.m_connSwitch.count: %_, m_currentIsTcpAcc: %_",
              failures, limit, currentIsTcpAcc_);
  }
  // An empty list overrides the choice made above; with both empty, current_ keeps its old
  // address.
  if (tcpAccList_.empty())
    currentIsTcpAcc_ = false;
  else if (normalList_.empty())
    currentIsTcpAcc_ = true;
  std::vector<AccessAddr>& list = currentIsTcpAcc_ ? tcpAccList_ : normalList_;
  if (!list.empty()) {
    current_ = list.front();
    // Moves the address just taken to the back: A, B, C becomes B, C, A, so the next failure tries
    // B.
    std::rotate(list.begin(), list.begin() + 1, list.end());
  }
  if (switchCount_ >= g_zedaZUVConfig.connect_retry_count || force) {
    switchCount_ = 0;
    return true;
  }
  return false;
}

void AccessTable::RecordConnectFailure() {
  std::lock_guard<std::mutex> guard(lock_);
  connectFailureTimes_.push_back(NowMs());
}

int32_t AccessTable::CountRecentConnectFailures(bool clear) {
  std::lock_guard<std::mutex> guard(lock_);
  return CountRecentFailuresLocked(clear);
}

void AccessTable::GetSelection(bool& isTcpAcc, int32_t& switches) {
  std::lock_guard<std::mutex> guard(lock_);
  isTcpAcc = currentIsTcpAcc_;
  switches = switchCount_;
}

AccessAddr AccessTable::Current() {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

std::string AccessTable::Host() {
  std::lock_guard<std::mutex> guard(lock_);
  return current_.host;
}

uint16_t AccessTable::Port() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<uint16_t>(current_.port);
}

std::string AccessTable::Token() {
  std::lock_guard<std::mutex> guard(lock_);
  return token_;
}

void AccessTable::SetToken(const std::string& token) {
  std::lock_guard<std::mutex> guard(lock_);
  token_ = token;
}

}  // namespace jw_chat
