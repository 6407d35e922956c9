// The engine's access switching after link trouble and the send-rate check.
#include <algorithm>

#include "ChatUtils.h"
#include "JWMsgFrequencyLimit.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"

namespace jw_chat {
namespace {

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

}  // namespace

// The configuration query comes with the HTTP queries; the access-query seam
// stands in for it meanwhile.
int32_t ZariWrapper::updateConfig(std::string& errMsg) {
  (void)errMsg;
  return -1;
}

bool JWMsgFrequencyLimit::Check(int64_t now) {
  if (count <= 0 || interval <= 0)
    return true;
  while (!times.empty()) {
    const int64_t at = times.front();
    if (at > now || now - at > interval)
      times.pop_front();
    else
      break;
  }
  if (static_cast<int64_t>(times.size()) >= count)
    return false;
  times.push_back(now);
  return true;
}

int32_t ZariWrapper::CountRecentFailuresLocked(bool clear) {
  if (clear) {
    connectFailureTimes.clear();
    return 0;
  }
  const int64_t now = NowMs();
  const int64_t window = g_zedaZUVConfig.m_connSwitch.interval;
  // An entry exactly `window` old still counts; one in the future does not
  // (the clock was set back).
  size_t drop = 0;
  while (drop < connectFailureTimes.size()) {
    const int64_t at = connectFailureTimes[drop];
    if (at > now || now - at > window)
      ++drop;
    else
      break;
  }
  connectFailureTimes.erase(connectFailureTimes.begin(), connectFailureTimes.begin() + drop);
  return static_cast<int32_t>(connectFailureTimes.size());
}

void ZariWrapper::RecordConnectFailure() {
  std::lock_guard<std::mutex> guard(accessAddrLock_);
  connectFailureTimes.push_back(NowMs());
}

int32_t ZariWrapper::CountRecentConnectFailures(bool clear) {
  std::lock_guard<std::mutex> guard(accessAddrLock_);
  return CountRecentFailuresLocked(clear);
}

void ZariWrapper::updateServIpInfo(bool force) {
  bool refresh = false;
  {
    // The failure time, the list flip, the rotation and the switch counter
    // change together: the kit's callback threads may run this at once.
    std::lock_guard<std::mutex> guard(accessAddrLock_);
    connectFailureTimes.push_back(NowMs());
    const int32_t failures = CountRecentFailuresLocked(false);
    const int64_t limit = g_zedaZUVConfig.m_connSwitch.count;
    ZLOG_WARN("connFailTimes: %_, g_zedaZUVConfig.m_connSwitch.count: %_, m_currentIsTcpAcc: %_",
              failures, limit, currentIsTcpAcc);
    if (failures >= limit) {
      if (g_zedaZUVConfig.tcp_acceleration_enable && !tcpAccAccessList.empty()) {
        currentIsTcpAcc = !currentIsTcpAcc;
        CountRecentFailuresLocked(true);
      }
      ++switchCount;
      ZLOG_WARN(
          "connFailTimes: %_, g_zedaZUVConfig.m_connSwitch.count: %_, m_currentIsTcpAcc: %_",
          failures, limit, currentIsTcpAcc);
    }
    if (tcpAccAccessList.empty())
      currentIsTcpAcc = false;
    else if (normalAccessList.empty())
      currentIsTcpAcc = true;
    std::vector<AccessAddr>& list = currentIsTcpAcc ? tcpAccAccessList : normalAccessList;
    if (!list.empty()) {
      currentAccess = list.front();
      std::rotate(list.begin(), list.begin() + 1, list.end());
    }
    if (switchCount >= g_zedaZUVConfig.connect_retry_count || force) {
      switchCount = 0;
      refresh = true;
    }
  }
  if (refresh)
    StartGslbLoop();
}

bool ZariWrapper::CheckSendFrequency(const int32_t& priority) {
  std::lock_guard<std::mutex> guard(frequencyLimitLock_);
  if (!g_zedaZUVConfig.msg_send_limit_enable)
    return true;
  auto it = frequencyLimits_.find(priority);
  if (it == frequencyLimits_.end())
    return true;
  return it->second.Check(NowMs());
}

void ZariWrapper::RebuildFrequencyLimits() {
  const std::map<int64_t, MsgSendFrequency> table = g_zedaZUVConfig.GetMsgSendFrequency();
  std::lock_guard<std::mutex> guard(frequencyLimitLock_);
  frequencyLimits_.clear();
  for (const auto& entry : table) {
    frequencyLimits_.emplace(
        entry.first,
        JWMsgFrequencyLimit(entry.second.priority, entry.second.interval, entry.second.count));
  }
}

void ZariWrapper::GetAccessSelection(bool& isTcpAcc, int32_t& switches) {
  std::lock_guard<std::mutex> guard(accessAddrLock_);
  isTcpAcc = currentIsTcpAcc;
  switches = switchCount;
}

void ZariWrapper::SetAccessLists(const std::vector<AccessAddr>& normal,
                                 const std::vector<AccessAddr>& tcpAcc) {
  std::lock_guard<std::mutex> guard(accessAddrLock_);
  normalAccessList = normal;
  tcpAccAccessList = tcpAcc;
}

}  // namespace jw_chat
