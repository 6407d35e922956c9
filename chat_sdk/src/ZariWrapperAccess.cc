// The engine's access switching after link trouble and the send-rate check.
#include <algorithm>

#include "ChatDevice.h"
#include "ChatUtils.h"
#include "JWMsgFrequencyLimit.h"
#include "ZariWrapper.h"
#include "SdkVersion.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"

namespace jw_chat {
namespace {

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

}  // namespace

// Makes up to six GET attempts and parses the first answer that arrives. When none does, the last
// HttpGet result is returned and errMsg stays as it was; errMsg is written only for a malformed
// URL or a parse failure. A stop ends the query with kStopped and adds no report.
int32_t ZariWrapper::updateConfig(std::string& errMsg) {
  const int kConfigKind = 2;
  const int kAttempts = 6;
  const int kMalformedUrl = 3;
  const int64_t queryStart = NowMs();
  int64_t attemptStart = queryStart;
  int32_t result = -1;
  int dnsMs = 0;
  std::string url;
  std::string body;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The last attempt goes to the backup address with the Host header.
    const bool useIp = attempt == kAttempts - 1;
    std::string host;
    // GetConfigUrl assigns url afresh, so the parameters appended below do not pile up over the
    // attempts, and FillAuthHeaders signs each attempt with a current timestamp.
    GetConfigUrl(url, useIp, host);
    std::map<std::string, std::string> headers;
    FillAuthHeaders(headers);
    if (useIp && !host.empty())
      headers["Host"] = host;
    const JWLiveInfo info = GetLiveInfo();
    url += "?appId=" + UrlEncode(GetAppId()) + "&jwId=" + UrlEncode(GetJwId()) +
           "&nickname=" + UrlEncode(info.nickname) + "&liveId=" + UrlEncode(info.liveId) +
           "&businessId=" + UrlEncode(info.businessId) + "&location=" + UrlEncode(info.location) +
           "&sdkVer=" + UrlEncode(kSdkVersionText) +
           "&agent=" + UrlEncode(GetDevice() ? GetDevice()->GetAgent() : std::string()) +
           "&role=" + std::to_string(static_cast<int>(GetRole()));
    ZLOG_WARN("configUrl: %_", url);
    attemptStart = NowMs();
    double lookupSeconds = 0;
    result = HttpGet(url, headers, lookupSeconds, body);
    // Whole milliseconds for the report: a lookup of 0.25 s becomes 250.
    dnsMs = static_cast<int>(lookupSeconds * 1000);
    ZLOG_WARN("iRes: %_, result: %_", result, body);
    if (result == AccessQuery::kStopped)
      return AccessQuery::kStopped;
    if (result == 0)
      break;
    ReportQueryResult(kConfigKind, attemptStart, queryStart, dnsMs, url, result, body);
    // A malformed URL gives up the remaining attempts, unlike other failures, which wait for the
    // next one.
    if (result == kMalformedUrl) {
      errMsg = "config url para error";
      return AccessQuery::kFailed;
    }
    if (WaitForNextAttempt(attemptStart) == AccessQuery::kStopped)
      return AccessQuery::kStopped;
  }
  if (result != 0)
    return result;
  const int32_t parsed = parseConfigData(body, errMsg);
  if (parsed != 0) {
    ReportQueryError(kConfigKind, attemptStart, queryStart, 2, "Parse gslb response failed.", url,
                     body);
    return parsed;
  }
  ReportQueryResult(kConfigKind, attemptStart, queryStart, dnsMs, url, 0, body);
  return 0;
}

// Sliding window over accepted sends. With count 3 and interval 1000, sends at 0, 100 and 200 pass
// and one at 300 is refused; a send at 1000 is still refused, since an entry exactly one interval
// old counts, and one at 1001 passes. A refused send is not recorded, so retrying does not prolong
// the block. A count or interval of zero or less means no limit.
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

// The caller must hold accessAddrLock_. Times are appended as failures happen, so the scan stops
// at the first one that still counts. With clear set, the history is emptied and 0 returned.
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

// Handles one failed connection: records it, may change between the normal and accelerated lists,
// and picks the next address. With force, a refresh is started even when the switch counter is
// below its limit.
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
      // The history is cleared only when the list flips, so the other list starts with a full
      // allowance. Without a flip, each further failure inside the window raises switchCount
      // again.
      if (g_zedaZUVConfig.tcp_acceleration_enable && !tcpAccAccessList.empty()) {
        currentIsTcpAcc = !currentIsTcpAcc;
        CountRecentFailuresLocked(true);
      }
      ++switchCount;
      ZLOG_WARN(
          "connFailTimes: %_, g_zedaZUVConfig.m_connSwitch.count: %_, m_currentIsTcpAcc: %_",
          failures, limit, currentIsTcpAcc);
    }
    // Overrides the flip when the chosen list has no entries. If both are empty, the normal list
    // is selected and currentAccess keeps its old value.
    if (tcpAccAccessList.empty())
      currentIsTcpAcc = false;
    else if (normalAccessList.empty())
      currentIsTcpAcc = true;
    std::vector<AccessAddr>& list = currentIsTcpAcc ? tcpAccAccessList : normalAccessList;
    if (!list.empty()) {
      // Round robin: from A, B, C the engine takes A and leaves B, C, A, so the next failure takes
      // B.
      currentAccess = list.front();
      std::rotate(list.begin(), list.begin() + 1, list.end());
    }
    if (switchCount >= g_zedaZUVConfig.connect_retry_count || force) {
      switchCount = 0;
      refresh = true;
    }
  }
  // Started after accessAddrLock_ is released, since storing refreshed lists needs the same lock.
  if (refresh)
    StartGslbLoop();
}

// An allowed send is counted by this very call, so call it once per message. Priorities without an
// entry are not limited.
bool ZariWrapper::CheckSendFrequency(const int32_t& priority) {
  std::lock_guard<std::mutex> guard(frequencyLimitLock_);
  if (!g_zedaZUVConfig.msg_send_limit_enable)
    return true;
  auto it = frequencyLimits_.find(priority);
  if (it == frequencyLimits_.end())
    return true;
  return it->second.Check(NowMs());
}

// Clearing the map also drops the recorded send times, so every priority begins with an empty
// window after a rebuild.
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

// Replaces both lists even with empty ones, whereas parseDispatchData keeps a stored list when the
// new one is empty. The current address stays until updateServIpInfo next picks one.
void ZariWrapper::SetAccessLists(const std::vector<AccessAddr>& normal,
                                 const std::vector<AccessAddr>& tcpAcc) {
  std::lock_guard<std::mutex> guard(accessAddrLock_);
  normalAccessList = normal;
  tcpAccAccessList = tcpAcc;
}

}  // namespace jw_chat
