#ifndef QUILLET_COMPONENT_STN_CALLBACK_H_
#define QUILLET_COMPONENT_STN_CALLBACK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "JWCallBack.h"
#include "JWTaskCallBack.h"
#include "longlink/stn.h"

namespace jw_chat {

// The network-status callback item.
class JWTaskNetStatusResp : public JWTaskRespBase {
 public:
  void OnCallback(JWCallBack& callBack) override { callBack.OnNetStatusResp(resp); }

  JWCallBack::JWNetStatusResp resp;
};

// The login request's platform code, computed once: 3 here.
int32_t GetPlatformType();
// The next client message id: 1, 2, … for the life of the process.
int64_t GenClientMsgId();
// A copy with every character upper-cased.
std::string ToUpperCopy(const std::string& text);

// Test seam: the connect-failure counter of ReportConnectStatus.
void ResetConnectFailureCountForTesting();
int32_t GetConnectFailureCountForTesting();

}  // namespace jw_chat

namespace base_chat {
namespace stn {

// The kit's network callback: task traffic to the network service, connection
// reports to the engine's state and the listener.
class StnCallBack : public Callback {
 public:
  static StnCallBack* GetInstance();

  ~StnCallBack() override;
  bool IsAuthed() override;
  void TrafficData(int64_t send, int64_t recv) override;
  std::vector<std::string> OnNewDns(const std::string& host) override;
  void OnPush(uint64_t channel_id, uint32_t cmdid, uint32_t taskid, const AutoBuffer& body,
              const AutoBuffer& extend) override;
  bool Req2Buf(uint32_t taskid, void* user_context, AutoBuffer& outbuffer, AutoBuffer& extend,
               int& error_code, const int channel_select) override;
  int Buf2Resp(uint32_t taskid, void* user_context, const AutoBuffer& inbuffer,
               const AutoBuffer& extend, int& error_code, const int channel_select) override;
  int OnTaskEnd(uint32_t taskid, void* user_context, int error_type, int error_code) override;
  void ReportConnectStatus(int status, int longlink_status) override;
  void OnLongLinkNetworkError(ErrCmdType err_type, int err_code, const std::string& ip,
                              uint16_t port) override;
  void OnShortLinkNetworkError(ErrCmdType err_type, int err_code, const std::string& ip,
                               const std::string& host, uint16_t port) override;
  int GetIdentifyCheckBuffer(AutoBuffer& identify_buffer, AutoBuffer& buffer_hash,
                             int32_t& cmdid) override;
  bool OnIdentifyResponse(const AutoBuffer& response_buffer,
                          const AutoBuffer& identify_buffer_hash) override;
  void RequestSync() override;

 private:
  StnCallBack() = default;
};

}  // namespace stn

namespace app {

class AppCallBack : public Callback {
 public:
  static AppCallBack* GetInstance();

  ~AppCallBack() override;
  bool GetProxyInfo(const std::string& host, comm::ProxyInfo& proxy_info) override;
  std::string GetAppFilePath() override;
  AccountInfo GetAccountInfo() override;
  unsigned int GetClientVersion() override;
  DeviceInfo GetDeviceInfo() override;

 private:
  AppCallBack() = default;
};

}  // namespace app
}  // namespace base_chat

#endif  // QUILLET_COMPONENT_STN_CALLBACK_H_
