#include "ZariWrapper.h"

#include <json/json.h>
#include <pthread.h>

#include <chrono>
#include <sstream>

#include "CDNQulityTest.h"
#include "CURLHandle.h"
#include "ChatDevice.h"
#include "ChatUtils.h"
#include "JWTaskCallBack.h"
#include "JWTimer.h"
#include "MsgSender.h"
#include "SdkVersion.h"
#include "ZariWrapperNetwork.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"
#include "longlink/stn.h"
#include "task/LogReport.h"

namespace jw_chat {
namespace {

const char kNoAccessAddrs[] = "can not get access addrs.";

std::atomic<ZariWrapper*> g_engine{nullptr};
std::mutex g_engineLock;
// The engine's delivery object as posters outside the engine see it.
std::mutex g_deliveryLock;
JWTaskCallBack* g_delivery = nullptr;

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

}  // namespace

ZariWrapper* ZariWrapper::GetInstance() {
  if (ZariWrapper* engine = g_engine.load(std::memory_order_acquire))
    return engine;
  std::lock_guard<std::mutex> guard(g_engineLock);
  if (!g_engine.load(std::memory_order_relaxed))
    g_engine.store(new ZariWrapper(), std::memory_order_release);
  return g_engine.load(std::memory_order_relaxed);
}

ZariWrapper* ZariWrapper::GetExistingInstance() {
  return g_engine.load(std::memory_order_acquire);
}

void ZariWrapper::ReleaseInstance() {
  std::lock_guard<std::mutex> guard(g_engineLock);
  delete g_engine.load(std::memory_order_relaxed);
  g_engine.store(nullptr, std::memory_order_release);
}

ZariWrapper::ZariWrapper()
    : queryMulti_(std::make_unique<CURLMHandle>()),
      timer_(std::make_unique<JWTimer>()),
      sender_(std::make_shared<MsgSender>(timer_.get())) {
  loginTime = NowMs();
  device = net::MakeDevice();
  net::StartLogHandle();
}

ZariWrapper::~ZariWrapper() {
  StopTimerAndFailPending();
  if (inited)
    UnInit();
  net::ReleaseCollectors();
  net::StopLogHandle();
  StopAccessThread();
  gslbLoopStop();
  // No easy handle of a query may outlive the engine's query handle.
  while (CURLHandle::LiveCount() > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  device.reset();
}

void ZariWrapper::SetCallBack(JWTaskCallBack* callBack) {
  {
    std::lock_guard<std::mutex> guard(g_deliveryLock);
    g_delivery = callBack;
  }
  callback = callBack;
  net::SetPushObserver(callBack);
}

void ZariWrapper::PostToDelivery(const std::shared_ptr<JWTaskRespBase>& item) {
  std::lock_guard<std::mutex> guard(g_deliveryLock);
  if (g_delivery)
    g_delivery->PostTask(item);
}

void ZariWrapper::SetEnvironment(const int32_t& env) {
  net::SetEnvironment(env);
}

int32_t ZariWrapper::SetForeGround(const bool& foreground) {
  net::SetForeGround(foreground);
  return 0;
}

void ZariWrapper::SetLiveInfo(const JWLiveInfo& info) {
  std::lock_guard<std::mutex> guard(identityLock_);
  liveInfo = info;
  reportName = info.nickname;
}

int32_t ZariWrapper::SetSDKProperty(const JWSDKProperty& property) {
  std::lock_guard<std::mutex> guard(sdkPropertyLock_);
  sdkProperty = property;
  return 0;
}

int32_t ZariWrapper::SetProxyInfo(const JWProxyInfo& proxy) {
  std::lock_guard<std::mutex> guard(identityLock_);
  proxyInfo = proxy;
  return 0;
}

bool ZariWrapper::TestProxy(const JWProxyInfo& proxy) {
  base_chat::comm::ProxyInfo info;
  switch (proxy.type) {
    case 0:
      info.type = base_chat::comm::kProxyNone;
      break;
    case 1:
      info.type = base_chat::comm::kProxyHttp;
      break;
    case 2:
      info.type = base_chat::comm::kProxySocks5;
      break;
    default:
      ZLOG_ERROR("proxy type %_ is not supported", proxy.type);
      return false;
  }
  // The kit takes the user's proxy host as its address.
  info.ip = proxy.host;
  info.port = proxy.port > 0 && proxy.port <= 65535 ? static_cast<uint16_t>(proxy.port) : 0;
  info.username = proxy.user;
  info.password = proxy.password;
  return base_chat::stn::TestProxy(info);
}

void ZariWrapper::SetAccessQuery(std::shared_ptr<AccessQuery> query) {
  std::lock_guard<std::mutex> guard(accessQueryLock_);
  accessQuery = std::move(query);
}

void ZariWrapper::ResetNetwork() {
  net::ResetNetwork();
}

int32_t ZariWrapper::Init(const std::string& newAppId,
                          const std::string& newAppKey,
                          const std::string& workPath,
                          const DAZuzaRole& newRole) {
  fileLogEnabled = !workPath.empty();
  const int64_t start = NowMs();
  std::string folder = workPath;
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  {
    std::lock_guard<std::mutex> guard(identityLock_);
    appId = newAppId;
    appKey = newAppKey;
    workFolder = folder;
  }
  role = newRole;
  SetLogPath(folder + "//ZedaZuvLog");
  inited = true;
  loginState = kIdle;
  for (uint32_t cmd : {20, 52, 62,  35, 34,  42, 33,  102, 100, 999, 84, 89,
                       92, 96, 112, 36, 120, 39, 123, 74,  77,  115, 99}) {
    net::AddPushCmd(cmd, callback.load());
  }
  ZLOG_WARN("Init end, time delay[%_ ms]", NowMs() - start);
  return 0;
}

int32_t ZariWrapper::SetLogPath(const std::string& path) {
  if (!fileLogEnabled)
    return 0;
  net::SetLogLevel(base_chat::log::kWarn);
  net::OpenFileLog(path, "DAZUZA");
  ZLOG_WARN("sdk version[%_], log path[%_]", kSdkVersionText, path);
  return 0;
}

int32_t ZariWrapper::UnInit() {
  const int64_t start = NowMs();
  StopTimerAndFailPending();
  loginWanted = false;
  // The access thread may still be querying even when no login is running;
  // left alone it could open the link after UnInit.
  StopAccessThread();
  if (loginState == kLoggedIn)
    Logout(std::string());
  const JWLiveInfo info = GetLiveInfo();
  ZLOG_WARN("Uninit end, nick[%_], jwid[%_], time delay[%_ ms]", info.nickname, GetJwId(),
            NowMs() - start);
  net::CloseFileLog();
  net::ResetNetwork();
  loginState = kIdle;
  ClearJoinedRooms();
  fileLogEnabled = true;
  inited = false;
  net::ReleaseCollectors();
  ClearSynchronizers();
  return 0;
}

int32_t ZariWrapper::GetToken(const std::string& newJwId,
                              const std::string& newPassword,
                              bool unused,
                              bool newKickout,
                              int32_t newMode) {
  (void)unused;
  const int64_t start = NowMs();
  // A running query is stopped before the join: joining it unstopped could
  // hold the caller for as long as the queries keep retrying.
  StopAccessThread();
  const int32_t state = loginState;
  if (state == kIdle || state == kLost)
    net::InitNetwork();
  kickout = newKickout;
  mode = newMode;
  accessStop = false;
  queryMulti_->ClearStop();
  loginState = kLoginRunning;
  {
    std::lock_guard<std::mutex> guard(identityLock_);
    jwId = newJwId;
    password = newPassword;
  }
  loginWanted = true;
  {
    std::lock_guard<std::mutex> guard(accessThreadLock_);
    accessThread = std::thread([this] { SetAccessAddr(); });
  }
  ZLOG_WARN("GetToken end, nick[%_], jwid[%_], time delay[%_ ms]", GetLiveInfo().nickname, newJwId,
            NowMs() - start);
  return 0;
}

void ZariWrapper::StopAccessThread() {
  accessStop = true;
  // A running transfer or wait ends with -999 within one wait step.
  queryMulti_->Stop();
  std::lock_guard<std::mutex> guard(accessThreadLock_);
  JoinThread(accessThread);
}

void ZariWrapper::JoinThread(std::thread& thread) {
  if (!thread.joinable())
    return;
  // Never join from the thread itself (a listener or failure path running on
  // it); the thread then ends on its own.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void ZariWrapper::SetAccessAddr() {
  pthread_setname_np(pthread_self(), "::ZariWrapper");
  std::string err;
  try {
    std::shared_ptr<AccessQuery> query;
    {
      std::lock_guard<std::mutex> guard(accessQueryLock_);
      query = accessQuery;
    }
    const int32_t result = query ? RunInstalledQuery(*query, err) : RunAccessQueries(err);
    if (result == AccessQuery::kStopped)
      return;
    if (result == AccessQuery::kFailed) {
      OnAccessAddrFailed(err);
      return;
    }
    AccessAddr current;
    bool haveAddress = false;
    {
      std::lock_guard<std::mutex> guard(accessAddrLock_);
      if (!normalAccessList.empty()) {
        currentAccess = normalAccessList.front();
        current = currentAccess;
        haveAddress = true;
      }
    }
    if (!haveAddress) {
      err = kNoAccessAddrs;
      OnAccessAddrFailed(err);
      return;
    }
    net::SetLongLinkParam2(static_cast<int32_t>(g_zedaZUVConfig.ping_timeout.load()));
    net::SetLongLinkParam1(static_cast<int32_t>(g_zedaZUVConfig.ping_interval.load()));
    if (accessStop)
      return;
    ZLOG_WARN("setLongLinkAddress, host: %_, port: %_", current.host, current.port);
    net::SetLongLinkAddress(current.host, static_cast<uint16_t>(current.port), std::string());
    net::MakeSureLongLinkConnected();
  } catch (...) {
    if (err.empty())
      err = "parse gslb error.";
    OnAccessAddrFailed(err);
  }
}

int32_t ZariWrapper::RunAccessQueries(std::string& err) {
  for (;;) {
    int32_t result = updateConfig(err);
    ZLOG_WARN("iRes: %_", result);
    if (result == AccessQuery::kStopped || result == AccessQuery::kFailed)
      return result;
    if (result != 0)
      continue;
    result = getAccessAddrs(err);
    if (result == AccessQuery::kStopped || result == AccessQuery::kFailed || result == 0)
      return result;
  }
}

int32_t ZariWrapper::RunInstalledQuery(AccessQuery& query, std::string& err) {
  std::vector<AccessAddr> normalList;
  std::string token;
  for (;;) {
    if (accessStop)
      return AccessQuery::kStopped;
    normalList.clear();
    token.clear();
    const int32_t result = query.Query(accessStop, normalList, token, err);
    ZLOG_WARN("iRes: %_", result);
    if (result == AccessQuery::kStopped || result == AccessQuery::kFailed)
      return result;
    if (result == 0)
      break;
    // Any other answer is tried again; the pause keeps a query that fails
    // at once from spinning.
    for (int i = 0; i < 10 && !accessStop; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!normalList.empty()) {
    std::lock_guard<std::mutex> guard(accessAddrLock_);
    normalAccessList = normalList;
  }
  if (!token.empty()) {
    std::lock_guard<std::mutex> guard(tokenLock_);
    accessToken = token;
  }
  return 0;
}

void ZariWrapper::OnAccessAddrFailed(const std::string& errText) {
  auto item = std::make_shared<JWTaskLoginResp>();
  item->resp.code = 100;
  item->resp.info = errText;
  const JWLiveInfo info = GetLiveInfo();
  item->resp.user.nickname = info.nickname;
  item->resp.user.jwId = GetJwId();
  loginState = kLost;
  net::ResetNetwork();
  if (JWTaskCallBack* taskCallBack = callback.load())
    taskCallBack->PostTask(item);

  Json::Value report(Json::objectValue);
  report["priority"] = -1;
  report["from"] = "";
  report["to"] = "";
  report["nick"] = info.nickname;
  report["callback"] = "OnLoginResponse";
  report["login_code"] = 100;
  report["rcv_time"] = GetCurrentTimeString();
  report["code"] = 611;
  net::PushReport(CompactJson(report));
}

void ZariWrapper::Login(bool reConnect) {
  if (!loginWanted) {
    ZLOG_WARN("Login skipped, no login wanted");
    return;
  }
  timer_->Start();
  std::lock_guard<std::mutex> taskGuard(taskLock_);
  const int64_t start = NowMs();
  loginStartTime = start;
  {
    std::lock_guard<std::mutex> roomGuard(joinedRoomLock_);
    if (!joinedRooms.empty())
      rejoinNeeded = true;
  }
  const int64_t lostAt = disconnectTime;
  if (lostAt != 0) {
    if (start < lostAt || start - lostAt > g_zedaZUVConfig.msg_pull_time_over)
      ClearSynchronizers();
    disconnectTime = 0;
  }
  const DAZuzaRole currentRole = role;
  const int32_t roleCode = currentRole == 1 ? 1 : (currentRole == 2 ? 2 : 0);
  const bool kickoutValue = reConnect ? true : kickout.load();
  const JWLiveInfo info = GetLiveInfo();
  const std::string user = GetJwId();
  net::StartLoginTask(info, user, kickoutValue, roleCode, reConnect, mode, channel);
  connectionActive = true;
  ZLOG_WARN("Login end, nick[%_], jwid[%_], time delay[%_ ms]", info.nickname, user,
            NowMs() - start);
}

void ZariWrapper::Relogin() {
  if (!loginWanted) {
    ZLOG_WARN("Relogin skipped, no login wanted");
    return;
  }
  const int64_t start = NowMs();
  loginStartTime = start;
  Login(true);
  connectionActive = true;
  ZLOG_WARN("Relogin end, nick[%_], jwid[%_], time delay[%_ ms]", GetLiveInfo().nickname, GetJwId(),
            NowMs() - start);
}

int32_t ZariWrapper::chooseAnotherAccess(bool force) {
  updateServIpInfo(force);
  const std::string host = GetAccessHost();
  const uint16_t port = GetAccessPort();
  ZLOG_WARN("setLongLinkAddress, host: %_, port: %_", host, port);
  net::SetLongLinkAddress(host, port, std::string());
  return 0;
}

int32_t ZariWrapper::Logout(const std::string& text) {
  (void)text;
  loginWanted = false;
  const int64_t start = NowMs();
  StopTimerAndFailPending();
  StopAccessThread();
  const JWLiveInfo info = GetLiveInfo();
  const bool loggedIn = loginState == kLoggedIn;
  if (loggedIn) {
    std::lock_guard<std::mutex> taskGuard(taskLock_);
    net::StartLogoutTask(channel);
  }
  if (loggedIn) {
    Json::Value report(Json::objectValue);
    report["url"] = "tcp://" + GetAccessHost() + ":" + std::to_string(GetAccessPort());
    report["code"] = 605;
    report["msg"] = "Logout.";
    report["chatUid"] = info.nickname;
    report["businessId"] = info.businessId;
    report["state"] = HasNoJoinedRooms() ? 1 : 2;
    report["lifetime"] = static_cast<Json::Int64>((NowMs() - loginTime) / 1000);
    report["roomId"] = GetJoinedRoomsText();
    net::MakeLogRecord(*this, report, 621);
  }
  loginState = kLoggingOut;
  net::ResetNetwork();
  loginState = kIdle;
  ClearJoinedRooms();
  rejoinNeeded = false;
  ZLOG_WARN("Logout end, nick[%_], jwid[%_], time delay[%_ ms]", info.nickname, GetJwId(),
            NowMs() - start);
  net::ReleaseCollectors();
  ClearSynchronizers();
  return 0;
}

int32_t ZariWrapper::StartTask(std::shared_ptr<CGITask> task) {
  std::lock_guard<std::mutex> taskGuard(taskLock_);
  net::StartTaskWithFreshId(std::move(task));
  return 0;
}

void ZariWrapper::RejoinRooms() {
  // One join per join type, in ascending type, each with its rooms in table
  // order. The table lock is not held across JoinChatRooms, which takes it.
  std::map<int32_t, std::vector<std::string>> groups;
  {
    std::lock_guard<std::mutex> guard(joinedRoomLock_);
    for (const auto& entry : joinedRooms)
      groups[entry.second.joinType].push_back(entry.first);
  }
  for (const auto& group : groups)
    JoinChatRooms(group.second, group.first);
  ZLOG_WARN("Rejoins end, nick[%_], jwid[%_]", GetLiveInfo().nickname, GetJwId());
}

void ZariWrapper::BeginRejoinWait() {
  std::lock_guard<std::mutex> guard(rejoinWaitLock_);
  waitingRejoin = true;
}

void ZariWrapper::OnRoomJoined(const std::string& roomId) {
  {
    std::lock_guard<std::mutex> guard(rejoinWaitLock_);
    if (!waitingRejoin)
      return;
    rejoinAnswered.insert(roomId);
    bool allAnswered = true;
    {
      std::lock_guard<std::mutex> roomGuard(joinedRoomLock_);
      for (const auto& entry : joinedRooms) {
        if (!rejoinAnswered.count(entry.first)) {
          allAnswered = false;
          break;
        }
      }
    }
    if (!allAnswered)
      return;
    waitingRejoin = false;
    rejoinAnswered.clear();
  }
  // Outside the wait lock: the resend takes the sender's lock, then the task
  // lock.
  sender_->ResendPending();
}

void ZariWrapper::StopRejoinWait() {
  {
    std::lock_guard<std::mutex> guard(rejoinWaitLock_);
    if (rejoinNeeded || !waitingRejoin)
      return;
    waitingRejoin = false;
    rejoinAnswered.clear();
  }
  sender_->ResendPending();
}

void ZariWrapper::StartGslbLoop() {
  std::lock_guard<std::mutex> guard(gslbThreadLock_);
  if (gslbRunning_)
    return;
  // An ended refresh is joined before the next one starts; the refresh never
  // starts another, so this never joins the calling thread.
  if (gslbThread_.joinable())
    gslbThread_.join();
  gslbStop_ = false;
  gslbRunning_ = true;
  gslbThread_ = std::thread([this] { RefreshAccessLists(); });
}

void ZariWrapper::gslbLoopStop() {
  const int64_t start = NowMs();
  gslbStop_ = true;
  {
    std::lock_guard<std::mutex> guard(gslbThreadLock_);
    if (!gslbThread_.joinable())
      return;
    JoinThread(gslbThread_);
  }
  ZLOG_WARN("gslbLoopStop end, nick[%_], jwid[%_], time delay[%_ ms]", GetLiveInfo().nickname,
            GetJwId(), NowMs() - start);
}

void ZariWrapper::parseSdkConfig(const Json::Value& sdkconfig) {
  g_zedaZUVConfig.Store(ParseSdkConfigValues(sdkconfig));
  net::ApplyLogConfig();
  RebuildFrequencyLimits();
}

// Every timeoutMs is taken, read unsigned: 0 means no limit per attempt.
int32_t ZariWrapper::StartCDNQulityTest(const std::vector<std::string>& urls,
                                        const uint32_t& times,
                                        const int32_t& timeoutMs) {
  return CDNQulityTest::GetInstance()->AddTask(urls, times, static_cast<uint32_t>(timeoutMs));
}

void ZariWrapper::GetJoinedRooms(std::vector<std::string>& rooms) {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  if (joinedRoomCache.empty()) {
    for (const auto& entry : joinedRooms)
      joinedRoomCache.push_back(entry.first);
  }
  rooms = joinedRoomCache;
}

std::string ZariWrapper::GetJoinedRoomsText() {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  if (joinedRoomText.empty()) {
    for (const auto& entry : joinedRooms) {
      if (!joinedRoomText.empty())
        joinedRoomText += ",";
      joinedRoomText += entry.first;
    }
  }
  return joinedRoomText;
}

bool ZariWrapper::HasNoJoinedRooms() {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  return joinedRooms.empty();
}

int32_t ZariWrapper::GetRoomUserCount(const std::string& roomId) {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  auto it = joinedRooms.find(roomId);
  return it == joinedRooms.end() ? 0 : it->second.userCount;
}

void ZariWrapper::ResetRoomUserCounts() {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  for (auto& entry : joinedRooms)
    entry.second.userCount = 0;
}

void ZariWrapper::RemoveJoinedRoom(const std::string& roomId) {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  joinedRooms.erase(roomId);
  joinedRoomCache.clear();
  joinedRoomText.clear();
}


void ZariWrapper::FillUpLog(LogReport& report) {
  try {
    const JWLiveInfo info = GetLiveInfo();
    report.appId = GetAppId();
    report.jwId = GetJwId();
    {
      std::lock_guard<std::mutex> guard(identityLock_);
      report.nickname = reportName;
    }
    report.liveId = info.liveId;
    if (ChatDevice* chatDevice = GetDevice()) {
      report.agent = chatDevice->GetAgent();
      report.device = chatDevice->GetDeviceName();
      report.arch = chatDevice->GetArch();
      report.label = chatDevice->GetLabel();
      report.os = chatDevice->GetOsName();
      report.localIp = chatDevice->GetLocalIp();
      report.cpu = chatDevice->GetCpu();
      report.ram = chatDevice->GetRam();
      report.mem = chatDevice->GetMem();
    }
    report.clientIp.clear();
    report.timeStamp = NowMs();
    report.serverIp = GetAccessHost();
    report.url = "tcp://" + report.serverIp + ":" + std::to_string(GetAccessPort());
  } catch (...) {
    ZLOG_WARN("Catch exception.");
  }
}

std::string ZariWrapper::GetAccessToken() {
  std::lock_guard<std::mutex> guard(tokenLock_);
  return accessToken;
}

int64_t ZariWrapper::GetLoginElapsedMs() {
  return NowMs() - loginStartTime;
}

std::string ZariWrapper::GetAccessHost() {
  std::lock_guard<std::mutex> guard(accessAddrLock_);
  return currentAccess.host;
}

uint16_t ZariWrapper::GetAccessPort() {
  std::lock_guard<std::mutex> guard(accessAddrLock_);
  return static_cast<uint16_t>(currentAccess.port);
}

std::string ZariWrapper::GetAppId() {
  std::lock_guard<std::mutex> guard(identityLock_);
  return appId;
}

std::string ZariWrapper::GetJwId() {
  std::lock_guard<std::mutex> guard(identityLock_);
  return jwId;
}

std::string ZariWrapper::GetPassword() {
  std::lock_guard<std::mutex> guard(identityLock_);
  return password;
}

JWLiveInfo ZariWrapper::GetLiveInfo() {
  std::lock_guard<std::mutex> guard(identityLock_);
  return liveInfo;
}

JWSDKProperty ZariWrapper::GetSDKProperty() {
  std::lock_guard<std::mutex> guard(sdkPropertyLock_);
  return sdkProperty;
}

JWServerInfo ZariWrapper::GetLogServerInfo() {
  std::lock_guard<std::mutex> guard(sdkPropertyLock_);
  return sdkProperty.logServer;
}

JWProxyInfo ZariWrapper::GetProxyInfo() {
  std::lock_guard<std::mutex> guard(identityLock_);
  return proxyInfo;
}

std::string ZariWrapper::GetWorkFolder() {
  std::lock_guard<std::mutex> guard(identityLock_);
  return workFolder;
}

void ZariWrapper::SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> guard(identityLock_);
  lastError = text;
}

std::string ZariWrapper::TakeLastError() {
  std::lock_guard<std::mutex> guard(identityLock_);
  std::string taken;
  taken.swap(lastError);
  return taken;
}

}  // namespace jw_chat
