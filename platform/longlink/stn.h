#ifndef PLATFORM_LONGLINK_STN_H_
#define PLATFORM_LONGLINK_STN_H_

// The long-link kit's interface: the task record, the error vocabulary, the
// two callback interfaces, the packer hook table and the operations.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "longlink/auto_buffer.h"

namespace base_chat {

namespace comm {

enum ProxyType { kProxyNone = 0, kProxyHttp = 1, kProxySocks5 = 2 };

struct ProxyInfo {
  ProxyType type = kProxyNone;
  std::string host;
  std::string ip;
  uint16_t port = 0;
  std::string username;
  std::string password;
  // Never shows the password.
  std::string ToString() const;
};

}  // namespace comm

namespace stn {

// Error types of a task end and of a network error report.
enum ErrCmdType {
  kEctOk = 0,
  kEctFalse = 1,
  kEctDial = 2,
  kEctDns = 3,
  kEctSocket = 4,
  kEctHttp = 5,
  kEctNetMsgXP = 6,
  kEctEnDecode = 7,
  kEctServer = 8,
  kEctLocal = 9,
  kEctCanceled = 10,
};

// Error codes of the kit.
enum KitErrorCode {
  kErrNone = 0,
  kErrNotCreated = -10501,   // a task started while the kit is not created
  kErrDestroyed = -10502,    // the kit was destroyed while the task ran
  kErrLinkLost = -10503,     // the link ended after the task was sent
  kErrUnpack = -10504,       // the received stream is broken
  kErrTaskTimeout = -10505,  // the task's total time-out passed
  kErrBodyRequest = -10506,  // the body request failed (the task could not be encoded)
  kErrPackTooLarge = -10507, // the body exceeds the frame maximum
  kErrHeartbeat = -10508,    // the heartbeat answer did not come in time
  kErrConnect = -10509,      // a connect failed or timed out
  kErrAddressChanged = -10510,
};

// Long-link status reported to ReportConnectStatus.
enum LongLinkStatus {
  kLongLinkIdle = 0,
  kLongLinkConnecting = 1,
  kLongLinkConnected = 2,
  kLongLinkDisconnected = 3,
  kLongLinkConnectFailed = 4,
};

constexpr int kChannelLongLink = 2;

struct Task {
  uint32_t taskid = 0;
  uint32_t cmdid = 0;
  int32_t channel_select = kChannelLongLink;
  std::string cgi;
  bool send_only = false;
  bool need_authed = false;
  int32_t retry_count = -1;
  bool network_status_sensitive = false;
  // Milliseconds from the start to the forced end; 0 or less: no limit.
  int32_t total_timeout = -1;
  void* user_context = nullptr;

  std::string ToString() const;
};

class Callback {
 public:
  virtual ~Callback() = default;
  virtual bool IsAuthed() = 0;
  virtual void TrafficData(int64_t send, int64_t recv) = 0;
  virtual std::vector<std::string> OnNewDns(const std::string& host) = 0;
  virtual void OnPush(uint64_t channel_id, uint32_t cmdid, uint32_t taskid,
                      const AutoBuffer& body, const AutoBuffer& extend) = 0;
  virtual bool Req2Buf(uint32_t taskid, void* user_context, AutoBuffer& outbuffer,
                       AutoBuffer& extend, int& error_code, const int channel_select) = 0;
  virtual int Buf2Resp(uint32_t taskid, void* user_context, const AutoBuffer& inbuffer,
                       const AutoBuffer& extend, int& error_code, const int channel_select) = 0;
  virtual int OnTaskEnd(uint32_t taskid, void* user_context, int error_type, int error_code) = 0;
  virtual void ReportConnectStatus(int status, int longlink_status) = 0;
  virtual void OnLongLinkNetworkError(ErrCmdType err_type, int err_code, const std::string& ip,
                                      uint16_t port) = 0;
  virtual void OnShortLinkNetworkError(ErrCmdType err_type, int err_code, const std::string& ip,
                                       const std::string& host, uint16_t port) = 0;
  virtual int GetIdentifyCheckBuffer(AutoBuffer& identify_buffer, AutoBuffer& buffer_hash,
                                     int32_t& cmdid) = 0;
  virtual bool OnIdentifyResponse(const AutoBuffer& response_buffer,
                                  const AutoBuffer& identify_buffer_hash) = 0;
  virtual void RequestSync() = 0;
};

// Per-link state of the packer; the kit makes one per link.
class longlink_tracker {
 public:
  virtual ~longlink_tracker() = default;
};

// Unpack results.
constexpr int kUnpackOk = 0;
constexpr int kUnpackFail = -1;
constexpr int kUnpackContinue = -2;

// The framing the program installs. Every hook must be set.
struct PackerHooks {
  std::function<void(const std::string& reason)> link_end_reason;
  std::function<void(AutoBuffer& body, AutoBuffer& extension)> heartbeat_request_body;
  std::function<void(const AutoBuffer& body, const AutoBuffer& extension)>
      heartbeat_response_body;
  std::function<void(uint32_t cmdid, uint32_t seq, const AutoBuffer& body,
                     const AutoBuffer& extension, AutoBuffer& packed, longlink_tracker* tracker)>
      pack;
  std::function<std::unique_ptr<longlink_tracker>()> create_tracker;
  std::function<bool(uint32_t cmdid, uint32_t taskid, const AutoBuffer& body,
                     const AutoBuffer& extension)>
      is_push;
  std::function<unsigned()> heartbeat_timeout_ms;
  std::function<uint32_t()> signalling_cmdid;
  std::function<unsigned()> heartbeat_interval_ms;
  std::function<int(const AutoBuffer& packed, uint32_t& cmdid, uint32_t& seq,
                    size_t& package_len, AutoBuffer& body, AutoBuffer& extension,
                    longlink_tracker* tracker)>
      unpack;
  std::function<bool()> need_connection_check;
  std::function<bool(uint32_t sent_seq, uint32_t cmdid, uint32_t recv_seq,
                     const AutoBuffer& body, const AutoBuffer& extension)>
      is_identify_response;
  std::function<bool(uint32_t heartbeat_taskid, uint32_t cmdid, uint32_t recv_seq,
                     const AutoBuffer& body, const AutoBuffer& extension)>
      is_heartbeat_response;
  std::function<uint32_t()> heartbeat_cmdid;
};

// Settings that tests shorten.
struct KitSettings {
  int connect_timeout_ms = 10000;
  int reconnect_delay_ms = 1000;
  // Used when the heartbeat interval hook answers 0.
  int default_heartbeat_interval_ms = 8000;
  // How long Destroy waits for send-only frames (the logout) still to be written before it
  // closes a connected link.
  int destroy_flush_timeout_ms = 2000;
};

// --- Operations on the process-wide kit ---

void SetCallback(Callback* callback);
void SetPackerHooks(PackerHooks hooks);
// The kit's proxy test: whether a request through `proxy` completes. The
// application installs the test at load, as it installs its packer; with
// none installed no proxy is reported as working.
using ProxyTestEntry = bool (*)(const comm::ProxyInfo& proxy);
void SetProxyTestEntry(ProxyTestEntry entry);
bool TestProxy(const comm::ProxyInfo& proxy);
void SetKitSettings(const KitSettings& settings);
// Test seam: replaces the network-presence probe (getifaddrs by default).
void SetNetworkProbe(std::function<bool()> probe);
bool HasNetwork();

// Accepts the task; it ends later, on the I/O thread, exactly once.
bool StartTask(const Task& task);
void SetLongLinkAddress(const std::string& host, const std::vector<uint16_t>& ports,
                        const std::string& debug_ip);
void MakeSureLongLinkConnected();

}  // namespace stn

namespace app {

struct AccountInfo {
  int64_t uin = 0;
  std::string username;
  bool is_logged_in = false;
};

struct DeviceInfo {
  std::string devicename;
  std::string devicetype;
};

class Callback {
 public:
  virtual ~Callback() = default;
  virtual bool GetProxyInfo(const std::string& host, comm::ProxyInfo& proxy_info) = 0;
  virtual std::string GetAppFilePath() = 0;
  virtual AccountInfo GetAccountInfo() = 0;
  virtual unsigned int GetClientVersion() = 0;
  virtual DeviceInfo GetDeviceInfo() = 0;
};

void SetCallback(Callback* callback);
// The kit's way to the application callback; defaults when none is set.
bool GetProxyInfo(const std::string& host, comm::ProxyInfo& proxy_info);
std::string GetAppFilePath();
AccountInfo GetAccountInfo();
unsigned int GetClientVersion();
DeviceInfo GetDeviceInfo();

}  // namespace app

// The create, destroy and foreground events of the process-wide kit. Destroy
// must not run on the kit's I/O thread; it returns once every task has ended.
void OnCreate();
void OnDestroy();
void OnForeground(bool foreground);
// Stops and joins the kit's I/O thread (the network service's destruction).
void ShutdownKit();

}  // namespace base_chat

#endif  // PLATFORM_LONGLINK_STN_H_
