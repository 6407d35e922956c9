/*
 * Answers the kit's callbacks: task and push traffic goes on to NetworkService, while connection
 * reports drive the login state. ReportConnectStatus does most of the work: it maps the link's
 * status to the number the listener gets, starts a login or relogin when the link comes up, marks
 * the session lost when it goes down, and posts the result for delivery. Link losses and some
 * connect failures also become log records through MakeLinkReport. The app callback supplies the
 * proxy from the profile, and fixed client and device data.
 */
#include "component/stn_callback.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include "ChatDevice.h"
#include "ChatUtils.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"
#include "task/LogReport.h"

namespace jw_chat {

namespace {

// Only ReportConnectStatus touches it, and the kit calls that on its one thread.
std::atomic<int32_t> g_connectFailures{0};

std::atomic<int64_t> g_clientMsgId{1};

// The listener receives these numbers in JWNetStatusResp, so renumbering them changes what it
// sees.
enum NetStatus {
  kNetUnknown = 0,
  kNetNone = 1,
  kNetConnectFailed = 2,
  kNetConnecting = 3,
  kNetConnected = 4,
  kNetDisconnected = 5,
};

// FillUpLog has to run first, because "url" is copied from the record it fills. "chatUid" carries
// the nickname. Kind 620 is used for a failed connect, 621 for a lost link.
void MakeLinkReport(ZariWrapper* engine, Json::Value& data, int kind) {
  LogReport report;
  engine->Reports().FillUpLog(report);
  JWLiveInfo live = engine->Profile().GetLiveInfo();
  data["url"] = report.url;
  data["chatUid"] = live.nickname;
  data["businessId"] = live.businessId;
  NetworkService::GetInstance()->GetLogHandle().MakeLogRecord(report, data, kind);
}

}  // namespace

int32_t GetPlatformType() {
  static int32_t platform = 20;
  static std::once_flag computed;
  // The first call fixes the answer for the whole process: with no device, or an agent that names
  // none of these systems, it stays 20. The texts are upper-cased first, so "Windows" is found and
  // gives 3. An agent naming several systems gets the first one tested; iOS is split by device
  // name into 1 for an iPad and 0 for the rest.
  std::call_once(computed, [] {
    ChatDevice* device = ZariWrapper::GetInstance()->GetDevice();
    std::string name = device ? ToUpperCopy(device->GetAgent()) : std::string();
    std::string deviceName = device ? ToUpperCopy(device->GetDeviceName()) : std::string();
    if (name.find("ANDROID") != std::string::npos)
      platform = 2;
    else if (name.find("IOS") != std::string::npos)
      platform = deviceName.find("IPAD") != std::string::npos ? 1 : 0;
    else if (name.find("WINDOWS") != std::string::npos)
      platform = 3;
    else if (name.find("MAC") != std::string::npos)
      platform = 4;
  });
  return platform;
}

int64_t GenClientMsgId() {
  // fetch_add returns the value before the addition, so threads calling at the same moment still
  // get different ids.
  return g_clientMsgId.fetch_add(1);
}

std::string ToUpperCopy(const std::string& text) {
  std::string upper(text);
  // The lambda takes an unsigned char because std::toupper is undefined for negative values, which
  // a plain char can hold for bytes above 0x7f.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

void ResetConnectFailureCountForTesting() {
  g_connectFailures = 0;
}

int32_t GetConnectFailureCountForTesting() {
  return g_connectFailures;
}

}  // namespace jw_chat

namespace base_chat {
namespace stn {

using jw_chat::NetworkService;
using jw_chat::ZariWrapper;

StnCallBack* StnCallBack::GetInstance() {
  // Allocated on first use and not destroyed at process exit, so a kit thread still running then
  // finds a live object.
  static StnCallBack* instance = new StnCallBack();
  return instance;
}

StnCallBack::~StnCallBack() = default;

bool StnCallBack::IsAuthed() {
  return ZariWrapper::GetInstance()->Session().State() == ZariWrapper::kLoggedIn;
}

void StnCallBack::TrafficData(int64_t send, int64_t recv) {
  ZLOG_DEBUG("send:%_, recv:%_", send, recv);
}

std::vector<std::string> StnCallBack::OnNewDns(const std::string& /*host*/) {
  return {};
}

void StnCallBack::OnPush(uint64_t channel_id, uint32_t cmdid, uint32_t taskid,
                         const AutoBuffer& body, const AutoBuffer& extend) {
  NetworkService::GetInstance()->OnPush(channel_id, cmdid, taskid, body, extend);
}

bool StnCallBack::Req2Buf(uint32_t taskid, void* user_context, AutoBuffer& outbuffer,
                          AutoBuffer& extend, int& error_code, const int channel_select) {
  return NetworkService::GetInstance()->Req2Buf(taskid, user_context, outbuffer, extend,
                                                error_code, channel_select);
}

int StnCallBack::Buf2Resp(uint32_t taskid, void* user_context, const AutoBuffer& inbuffer,
                          const AutoBuffer& extend, int& error_code, const int channel_select) {
  return NetworkService::GetInstance()->Buf2Resp(taskid, user_context, inbuffer, extend,
                                                 error_code, channel_select);
}

int StnCallBack::OnTaskEnd(uint32_t taskid, void* user_context, int error_type, int error_code) {
  NetworkService::GetInstance()->OnTaskEnd(taskid, user_context, error_type, error_code);
  return 0;
}

void StnCallBack::ReportConnectStatus(int status, int longlink_status) {
  using jw_chat::g_connectFailures;
  ZLOG_WARN("StnCallBack::ReportConnectStatus(_status: %_, longlink_status: %_) ", status,
            longlink_status);
  ZariWrapper* engine = ZariWrapper::GetInstance();
  auto item = std::make_shared<jw_chat::JWTaskNetStatusResp>();
  // Both values are read at entry. A branch that sets no new status therefore stores and posts the
  // old one again.
  int32_t netStatus = engine->Session().NetStatus();
  int32_t loginState = engine->Session().State();
  switch (longlink_status) {
    case kLongLinkIdle:
    case kLongLinkConnecting:
      ZLOG_ERROR("Network status: kConnecting.");
      netStatus = jw_chat::kNetConnecting;
      break;
    case kLongLinkConnected:
      g_connectFailures = 0;
      ZLOG_ERROR("Network status: kConnected, login state[%d]", loginState);
      netStatus = jw_chat::kNetConnected;
      // From here on a loss of the link gets a log record; the disconnect branch tests this flag.
      engine->Session().SetLinkActive(true);
      // A link that comes up after Logout or UnInit logs nobody in.
      if (engine->Session().LoginWanted()) {
        // An idle session or one whose login was still running starts with Login(false); a lost
        // one goes through Relogin. Any other state, such as logged in, starts nothing.
        if (loginState == ZariWrapper::kIdle || loginState == ZariWrapper::kLoginRunning)
          engine->Login(false);
        else if (loginState == ZariWrapper::kLost)
          engine->Relogin();
      }
      break;
    case kLongLinkDisconnected: {
      ZLOG_ERROR("Network status: kDisConnected, login state[%d]", loginState);
      // A link that ends while idle or logging out is not treated as a loss: no record, no lost
      // state, and the listener gets the previous status.
      if (loginState == ZariWrapper::kLoggingOut || loginState == ZariWrapper::kIdle)
        break;
      netStatus = jw_chat::kNetDisconnected;
      // 0 when not logged in, 1 when logged in without a room, 2 with at least one room. It comes
      // from the state at entry, before SetState below overwrites it.
      int32_t state = 0;
      if (loginState == ZariWrapper::kLoggedIn) {
        state = engine->Rooms().IsEmpty() ? 1 : 2;
        engine->Rooms().ResetUserCounts();
      }
      if (engine->Session().LinkActive()) {
        Json::Value data(Json::objectValue);
        data["state"] = state;
        data["code"] = 604;
        data["msg"] = engine->Reports().TakeLastError();
        // Whole seconds since the login time: 90,500 ms gives 90.
        data["lifetime"] = Json::Int64(
            (static_cast<int64_t>(jw_chat::GetCurrentTimeMs()) - engine->Session().LoginTime()) /
            1000);
        data["roomId"] = engine->Rooms().JoinedText();
        jw_chat::MakeLinkReport(engine, data, 621);
      }
      // Stamped before the state says lost: whoever sees the loss also sees
      // when it happened.
      engine->Session().SetDisconnectTime(static_cast<int64_t>(jw_chat::GetCurrentTimeMs()));
      engine->Session().SetState(ZariWrapper::kLost);
      engine->Session().BeginRejoinWait();
      engine->chooseAnotherAccess(false);
      break;
    }
    case kLongLinkConnectFailed:
      ZLOG_ERROR("Network status: kConnectFailed, login state[%d]", loginState);
      // With status 0 the listener gets kNetNone, and the failure is neither counted nor reported,
      // and no other access is chosen.
      netStatus = status != 0 ? jw_chat::kNetConnectFailed : jw_chat::kNetNone;
      if (status != 0) {
        // Tested before the increment, so failures 1, 7 and 13 in a row are reported, with
        // conn_times 0, 6 and 12. A connected link sets the count back to 0.
        if (g_connectFailures % 6 == 0) {
          Json::Value data(Json::objectValue);
          data["conn_times"] = g_connectFailures.load();
          data["code"] = 15;
          data["msg"] = "Connection timed out.";
          data["delay"] = 0;
          jw_chat::MakeLinkReport(engine, data, 620);
        }
        engine->chooseAnotherAccess(false);
        ++g_connectFailures;
      }
      // A running login keeps its state, so the next connected link goes on with Login(false) and
      // not with Relogin.
      if (engine->Session().State() != ZariWrapper::kLoginRunning)
        engine->Session().SetState(ZariWrapper::kLost);
      break;
    default:
      ZLOG_ERROR("Network status: unknown.");
      netStatus = jw_chat::kNetUnknown;
      break;
  }
  engine->Session().SetNetStatus(netStatus);
  item->resp.netStatus = netStatus;
  // Posted for each report, even when the status has not changed, and only after SetNetStatus has
  // stored the value.
  ZariWrapper::PostToDelivery(item);
  ZLOG_INFO("OnNetStatusChanged netstatus: %d ", netStatus);
}

// Network errors are only logged here; the session's state changes through ReportConnectStatus.
void StnCallBack::OnLongLinkNetworkError(ErrCmdType err_type, int err_code, const std::string& ip,
                                         uint16_t port) {
  if (err_type != kEctOk)
    ZLOG_ERROR("_err_type: %_, _err_code: %_, _ip: %_, _port: %_ \n", err_type, err_code, ip,
               port);
}

void StnCallBack::OnShortLinkNetworkError(ErrCmdType err_type, int err_code,
                                          const std::string& ip, const std::string& /*host*/,
                                          uint16_t port) {
  if (err_type != kEctOk)
    ZLOG_ERROR("_err_type: %_, _err_code: %_, _ip: %_, _port: %_ \n", err_type, err_code, ip,
               port);
}

// Both buffers stay as they came. The is_identify_response hook answers false for every frame to
// match.
int StnCallBack::GetIdentifyCheckBuffer(AutoBuffer& /*identify_buffer*/,
                                        AutoBuffer& /*buffer_hash*/, int32_t& cmdid) {
  cmdid = 1;
  return 2;
}

bool StnCallBack::OnIdentifyResponse(const AutoBuffer& /*response_buffer*/,
                                     const AutoBuffer& /*identify_buffer_hash*/) {
  return false;
}

void StnCallBack::RequestSync() {}

}  // namespace stn

namespace app {

using jw_chat::ZariWrapper;

AppCallBack* AppCallBack::GetInstance() {
  static AppCallBack* instance = new AppCallBack();
  return instance;
}

AppCallBack::~AppCallBack() = default;

bool AppCallBack::GetProxyInfo(const std::string& /*host*/, comm::ProxyInfo& proxy_info) {
  jw_chat::JWProxyInfo proxy = ZariWrapper::GetInstance()->Profile().GetProxyInfo();
  // Type 1 is an HTTP proxy and type 2 a SOCKS5 one; any other returns false and leaves proxy_info
  // untouched.
  if (proxy.type != 1 && proxy.type != 2)
    return false;
  proxy_info.type = proxy.type == 1 ? comm::kProxyHttp : comm::kProxySocks5;
  proxy_info.host = proxy.host;
  // Cleared so that an address already in the caller's record cannot stand beside the new host.
  proxy_info.ip.clear();
  proxy_info.port = static_cast<uint16_t>(proxy.port);
  proxy_info.username = proxy.user;
  proxy_info.password = proxy.password;
  return true;
}

std::string AppCallBack::GetAppFilePath() {
  return "";
}

AccountInfo AppCallBack::GetAccountInfo() {
  return AccountInfo();
}

unsigned int AppCallBack::GetClientVersion() {
  return 200;
}

DeviceInfo AppCallBack::GetDeviceInfo() {
  DeviceInfo info;
  // One byte of value 1, not the digit '1'.
  info.devicetype = std::string(1, '\x01');
  return info;
}

}  // namespace app
}  // namespace base_chat
