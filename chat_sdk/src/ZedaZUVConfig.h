// The chat SDK's tunable settings: built-in defaults, replaced as a whole by
// each configuration answer that carries an "sdkconfig" object.
#ifndef QUILLET_ZEDAZUVCONFIG_H_
#define QUILLET_ZEDAZUVCONFIG_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Json {
class Value;
}

namespace jw_chat {

struct MsgSendFrequency {
  int64_t priority = 0;
  int64_t interval = 0;
  int64_t count = 0;
};

// The send-rate table comes from the configuration server. A page sends its
// messages at a handful of priorities, so a table of more limiters than this
// is not one a server means; the priorities past it are left unlimited.
constexpr size_t kMaxSendRateEntries = 64;
// A limiter keeps the time of each send within its interval, up to its count:
// a count past this would let those times grow with every message of a long
// session, and is no limit on a person's chat anyway. An entry past it is
// dropped (its priority unlimited).
constexpr int64_t kMaxSendRateCount = 10000;

// A plain record with the defaults; what the parser builds.
struct ZedaZUVConfigValues {
  struct ConnSwitch {
    int64_t interval = 300000;
    int64_t count = 4;
  };

  int64_t connect_timeout = 10000;
  int64_t connect_interval = 1000;
  int64_t connect_retry_count = 2;
  bool msg_send_limit_enable = false;
  std::map<int64_t, MsgSendFrequency> msg_send_frequency;
  bool tcp_acceleration_enable = true;
  ConnSwitch m_connSwitch;
  bool msg_send_retry_enable = false;
  int64_t msg_send_retry = 2;
  int64_t msg_send_timeout = 5000;
  int64_t ping_interval = 8000;
  int64_t ping_timeout = 20000;
  bool msg_pull_enable = false;
  int64_t msg_pull_time_over = 120000;
  int64_t msg_pull_max_num = 50;
  int64_t msg_pull_waittime = 500;
  int64_t msg_pull_timeout = 5000;
  int64_t accu_log_buf_size = 500;
  int64_t accu_log_count = 50;
  int64_t instant_log_buf_size = 500;
  bool report_binary_log_enable = false;
  bool drop_timeout_binary_msg = true;
};

// The process-wide record. Read from many threads without a lock: every field
// is atomic, so a reader sees each field either before or after a
// replacement. The frequency map is read and written under its own lock.
class ZedaZUVConfig {
 public:
  struct ConnSwitch {
    std::atomic<int64_t> interval{300000};
    std::atomic<int64_t> count{4};
  };

  ZedaZUVConfig() { Store(ZedaZUVConfigValues()); }
  ZedaZUVConfig(const ZedaZUVConfig&) = delete;
  ZedaZUVConfig& operator=(const ZedaZUVConfig&) = delete;

  void Store(const ZedaZUVConfigValues& values);
  ZedaZUVConfigValues Snapshot() const;
  std::map<int64_t, MsgSendFrequency> GetMsgSendFrequency() const;

  std::atomic<int64_t> connect_timeout{0};
  std::atomic<int64_t> connect_interval{0};
  std::atomic<int64_t> connect_retry_count{0};
  std::atomic<bool> msg_send_limit_enable{false};
  std::atomic<bool> tcp_acceleration_enable{false};
  ConnSwitch m_connSwitch;
  std::atomic<bool> msg_send_retry_enable{false};
  std::atomic<int64_t> msg_send_retry{0};
  std::atomic<int64_t> msg_send_timeout{0};
  std::atomic<int64_t> ping_interval{0};
  std::atomic<int64_t> ping_timeout{0};
  std::atomic<bool> msg_pull_enable{false};
  std::atomic<int64_t> msg_pull_time_over{0};
  std::atomic<int64_t> msg_pull_max_num{0};
  std::atomic<int64_t> msg_pull_waittime{0};
  std::atomic<int64_t> msg_pull_timeout{0};
  std::atomic<int64_t> accu_log_buf_size{0};
  std::atomic<int64_t> accu_log_count{0};
  std::atomic<int64_t> instant_log_buf_size{0};
  std::atomic<bool> report_binary_log_enable{false};
  std::atomic<bool> drop_timeout_binary_msg{false};

 private:
  mutable std::mutex frequencyLock_;
  std::map<int64_t, MsgSendFrequency> msg_send_frequency_;
};

extern ZedaZUVConfig g_zedaZUVConfig;

// Stores the member as int64 and answers true only when it is a JSON integer,
// signed or unsigned (an unsigned value above INT64_MAX does not fit and
// counts as missing).
bool JsonGetInt64(const Json::Value& object, const std::string& key, int64_t& out);

// Builds a fresh record from an "sdkconfig" object: absent keys and members of
// a wrong type keep their defaults.
ZedaZUVConfigValues ParseSdkConfigValues(const Json::Value& sdkconfig);

}  // namespace jw_chat

#endif  // QUILLET_ZEDAZUVCONFIG_H_
