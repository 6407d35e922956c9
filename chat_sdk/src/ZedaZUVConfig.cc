/*
 * Turns a JSON settings object into typed values and keeps the current ones in one shared object.
 * ParseSdkConfigValues starts from the defaults of ZedaZUVConfigValues and overwrites only what
 * the JSON holds in usable form. Store copies such a set into the shared object, and Snapshot
 * copies it back out. Both go field by field with no lock over the whole, so a Snapshot taken
 * during a Store can mix old and new values. Only the send frequency map has a lock of its own.
 */
#include "ZedaZUVConfig.h"

#include <json/json.h>

#include <limits>

#include "longlink/kit_log.h"

namespace jw_chat {

ZedaZUVConfig g_zedaZUVConfig;

// A new setting has to be added here, in Snapshot and in ParseSdkConfigValues; left out of one of
// them, it silently keeps its default or old value there.
void ZedaZUVConfig::Store(const ZedaZUVConfigValues& v) {
  connect_timeout = v.connect_timeout;
  connect_interval = v.connect_interval;
  connect_retry_count = v.connect_retry_count;
  msg_send_limit_enable = v.msg_send_limit_enable;
  {
    // A map cannot be replaced while another thread reads it, hence the lock. The block limits it
    // to this one copy.
    std::lock_guard<std::mutex> guard(frequencyLock_);
    msg_send_frequency_ = v.msg_send_frequency;
  }
  tcp_acceleration_enable = v.tcp_acceleration_enable;
  m_connSwitch.interval = v.m_connSwitch.interval;
  m_connSwitch.count = v.m_connSwitch.count;
  msg_send_retry_enable = v.msg_send_retry_enable;
  msg_send_retry = v.msg_send_retry;
  msg_send_timeout = v.msg_send_timeout;
  ping_interval = v.ping_interval;
  ping_timeout = v.ping_timeout;
  msg_pull_enable = v.msg_pull_enable;
  msg_pull_time_over = v.msg_pull_time_over;
  msg_pull_max_num = v.msg_pull_max_num;
  msg_pull_waittime = v.msg_pull_waittime;
  msg_pull_timeout = v.msg_pull_timeout;
  accu_log_buf_size = v.accu_log_buf_size;
  accu_log_count = v.accu_log_count;
  instant_log_buf_size = v.instant_log_buf_size;
  report_binary_log_enable = v.report_binary_log_enable;
  drop_timeout_binary_msg = v.drop_timeout_binary_msg;
}

ZedaZUVConfigValues ZedaZUVConfig::Snapshot() const {
  ZedaZUVConfigValues v;
  v.connect_timeout = connect_timeout;
  v.connect_interval = connect_interval;
  v.connect_retry_count = connect_retry_count;
  v.msg_send_limit_enable = msg_send_limit_enable;
  // Goes through the getter because that takes the lock around the map.
  v.msg_send_frequency = GetMsgSendFrequency();
  v.tcp_acceleration_enable = tcp_acceleration_enable;
  v.m_connSwitch.interval = m_connSwitch.interval;
  v.m_connSwitch.count = m_connSwitch.count;
  v.msg_send_retry_enable = msg_send_retry_enable;
  v.msg_send_retry = msg_send_retry;
  v.msg_send_timeout = msg_send_timeout;
  v.ping_interval = ping_interval;
  v.ping_timeout = ping_timeout;
  v.msg_pull_enable = msg_pull_enable;
  v.msg_pull_time_over = msg_pull_time_over;
  v.msg_pull_max_num = msg_pull_max_num;
  v.msg_pull_waittime = msg_pull_waittime;
  v.msg_pull_timeout = msg_pull_timeout;
  v.accu_log_buf_size = accu_log_buf_size;
  v.accu_log_count = accu_log_count;
  v.instant_log_buf_size = instant_log_buf_size;
  v.report_binary_log_enable = report_binary_log_enable;
  v.drop_timeout_binary_msg = drop_timeout_binary_msg;
  return v;
}

// Returns a copy, so the caller can search it without the lock, and a later Store does not change
// it.
std::map<int64_t, MsgSendFrequency> ZedaZUVConfig::GetMsgSendFrequency() const {
  std::lock_guard<std::mutex> guard(frequencyLock_);
  return msg_send_frequency_;
}

// Writes to `out` only when it returns true, which lets callers keep a default. The object test
// comes first because isMember may not be used on other kinds of value, such as a number inside an
// array.
bool JsonGetInt64(const Json::Value& object, const std::string& key, int64_t& out) {
  if (!object.isObject() || !object.isMember(key))
    return false;
  const Json::Value& member = object[key];
  // isInt64/isUInt64 also accept reals with an integral value; only true
  // integers count here.
  if (member.type() == Json::intValue) {
    out = member.asInt64();
    return true;
  }
  // Unsigned values are taken up to 9223372036854775807; one more would turn negative in the cast,
  // so it counts as not found.
  if (member.type() == Json::uintValue &&
      member.asUInt64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(member.asUInt64());
    return true;
  }
  return false;
}

namespace {

void ReadInt(const Json::Value& object, const char* key, int64_t& field) {
  int64_t value = 0;
  if (JsonGetInt64(object, key, value))
    field = value;
}

// Any integer other than 0 sets the flag. A JSON true or false is not an integer to JsonGetInt64,
// so it leaves the field as it was.
void ReadFlag(const Json::Value& object, const char* key, bool& field) {
  int64_t value = 0;
  if (JsonGetInt64(object, key, value))
    field = value != 0;
}

}  // namespace

ZedaZUVConfigValues ParseSdkConfigValues(const Json::Value& sdkconfig) {
  ZedaZUVConfigValues v;
  if (!sdkconfig.isObject())
    return v;
  ReadInt(sdkconfig, "connect_timeout", v.connect_timeout);
  ReadInt(sdkconfig, "connect_interval", v.connect_interval);
  ReadInt(sdkconfig, "connect_retry_count", v.connect_retry_count);
  ReadFlag(sdkconfig, "msg_send_limit_enable", v.msg_send_limit_enable);
  if (sdkconfig.isMember("msg_send_frequency") && sdkconfig["msg_send_frequency"].isArray()) {
    size_t dropped = 0;
    for (const Json::Value& item : sdkconfig["msg_send_frequency"]) {
      MsgSendFrequency entry;
      // All three members must be integers. An incomplete element is skipped without being counted
      // as dropped, and it leaves an earlier entry of its priority in place.
      if (JsonGetInt64(item, "priority", entry.priority) &&
          JsonGetInt64(item, "interval", entry.interval) &&
          JsonGetInt64(item, "count", entry.count)) {
        // Noted before anything is changed: replacing a priority that is already there does not
        // enlarge the map, so the limit on entries below applies only to new ones.
        const bool known = v.msg_send_frequency.count(entry.priority) != 0;
        if (entry.count > kMaxSendRateCount) {
          // A later element replaces an earlier one of its priority, even
          // when it is dropped.
          v.msg_send_frequency.erase(entry.priority);
          ++dropped;
          continue;
        }
        // With the map full, a new priority is dropped while a known one can still be replaced. An
        // entry erased above frees its place for a later element.
        if (!known && v.msg_send_frequency.size() >= kMaxSendRateEntries) {
          ++dropped;
          continue;
        }
        // The last usable element of a priority wins: counts of 5 and then 8 for priority 1 leave
        // 8, if both are within the limit.
        v.msg_send_frequency[entry.priority] = entry;
      }
    }
    if (dropped > 0)
      ZLOG_WARN("msg_send_frequency: %_ entries past %_ priorities or a count of %_ dropped",
                dropped, kMaxSendRateEntries, kMaxSendRateCount);
  }
  ReadFlag(sdkconfig, "tcp_acceleration_enable", v.tcp_acceleration_enable);
  // Each of the two nested values is optional on its own; a missing one keeps its default.
  if (sdkconfig.isMember("connect_switch") && sdkconfig["connect_switch"].isObject()) {
    const Json::Value& connSwitch = sdkconfig["connect_switch"];
    ReadInt(connSwitch, "interval", v.m_connSwitch.interval);
    ReadInt(connSwitch, "count", v.m_connSwitch.count);
  }
  ReadFlag(sdkconfig, "msg_send_retry_enable", v.msg_send_retry_enable);
  ReadInt(sdkconfig, "msg_send_retry", v.msg_send_retry);
  ReadInt(sdkconfig, "msg_send_timeout", v.msg_send_timeout);
  ReadInt(sdkconfig, "ping_interval", v.ping_interval);
  ReadInt(sdkconfig, "ping_timeout", v.ping_timeout);
  ReadFlag(sdkconfig, "msg_pull_enable", v.msg_pull_enable);
  ReadInt(sdkconfig, "msg_pull_time_over", v.msg_pull_time_over);
  ReadInt(sdkconfig, "msg_pull_max_num", v.msg_pull_max_num);
  ReadInt(sdkconfig, "msg_pull_waittime", v.msg_pull_waittime);
  ReadInt(sdkconfig, "msg_pull_timeout", v.msg_pull_timeout);
  ReadInt(sdkconfig, "accu_log_buf_size", v.accu_log_buf_size);
  ReadInt(sdkconfig, "accu_log_count", v.accu_log_count);
  ReadInt(sdkconfig, "instant_log_buf_size", v.instant_log_buf_size);
  ReadFlag(sdkconfig, "report_binary_log_enable", v.report_binary_log_enable);
  ReadFlag(sdkconfig, "drop_timeout_binary_msg", v.drop_timeout_binary_msg);
  return v;
}

}  // namespace jw_chat
