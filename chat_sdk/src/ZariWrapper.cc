// The engine's life cycle, its setters and the login and logout.
#include "ZariWrapper.h"

#include <json/json.h>

#include <chrono>
#include <thread>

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

namespace jw_chat {
namespace {

std::atomic<ZariWrapper*> g_engine{nullptr};
// Set while a release waits for the easy handles of queries still running.
std::atomic<bool> g_releaseWaitsForHandles{false};
std::mutex g_engineLock;
// The engine's delivery object. Posters copy it under the lock and post
// outside it: a post may wait on a full queue, and a callback that installs an
// object from the delivery thread must not wait for that post.
std::mutex g_deliveryLock;
std::shared_ptr<JWTaskCallBack> g_delivery;

std::shared_ptr<JWTaskCallBack> CurrentDelivery() {
  std::lock_guard<std::mutex> guard(g_deliveryLock);
  return g_delivery;
}

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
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
    : device_(net::MakeDevice()),
      reports_(profile_, access_, device_),
      timer_(std::make_unique<JWTimer>()),
      sender_(std::make_shared<MsgSender>(timer_.get())),
      sync_(
          timer_.get(),
          [] { return CurrentDelivery(); },
          [this](const std::shared_ptr<CGITask>& task, int32_t cmdId) {
            requests_.Start(task, cmdId, false);
          }),
      queries_(profile_,
               access_,
               reports_,
               device_,
               [this](const Json::Value& sdkconfig) { parseSdkConfig(sdkconfig); }),
      worker_(queries_, access_, session_, profile_, reports_, [] { return CurrentDelivery(); }) {
  session_.SetLoginTime(NowMs());
  net::StartLogHandle();
}

ZariWrapper::~ZariWrapper() {
  StopTimerAndFailPending();
  if (inited_)
    UnInit();
  net::ReleaseCollectors();
  net::StopLogHandle();
  worker_.StopLogin();
  worker_.StopRefresh();
  // No easy handle of a query may outlive the engine's query handle.
  if (CURLHandle::LiveCount() > 0) {
    g_releaseWaitsForHandles.store(true);
    while (CURLHandle::LiveCount() > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    g_releaseWaitsForHandles.store(false);
  }
}

bool ZariWrapper::ReleaseWaitsForHandles() {
  return g_releaseWaitsForHandles.load();
}

void ZariWrapper::SetCallBack(std::shared_ptr<JWTaskCallBack> callBack) {
  // Pushes reach the object on the kit's I/O thread only, through a plain
  // pointer: its owner resets the network, which waits for that thread,
  // before it uninstalls and shuts it down.
  net::SetPushObserver(callBack.get());
  // Let go after the lock: the last reference shuts the object down.
  std::shared_ptr<JWTaskCallBack> replaced;
  std::lock_guard<std::mutex> guard(g_deliveryLock);
  replaced.swap(g_delivery);
  g_delivery = std::move(callBack);
}

std::shared_ptr<JWTaskCallBack> ZariWrapper::GetCallBack() const {
  return CurrentDelivery();
}

void ZariWrapper::PostToDelivery(const std::shared_ptr<JWTaskRespBase>& item) {
  if (std::shared_ptr<JWTaskCallBack> delivery = CurrentDelivery())
    delivery->PostTask(item);
}

void ZariWrapper::SetEnvironment(const int32_t& env) {
  net::SetEnvironment(env);
}

int32_t ZariWrapper::SetForeGround(const bool& foreground) {
  net::SetForeGround(foreground);
  return 0;
}

void ZariWrapper::SetLiveInfo(const JWLiveInfo& info) {
  profile_.SetLiveInfo(info);
  reports_.SetReportName(info.nickname);
}

int32_t ZariWrapper::SetSDKProperty(const JWSDKProperty& property) {
  profile_.SetSDKProperty(property);
  return 0;
}

int32_t ZariWrapper::SetProxyInfo(const JWProxyInfo& proxy) {
  profile_.SetProxyInfo(proxy);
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
  queries_.SetInstalled(std::move(query));
}

void ZariWrapper::ResetNetwork() {
  net::ResetNetwork();
}

bool ZariWrapper::WaitForTaskEnds(std::chrono::milliseconds bound) {
  return net::WaitForTaskEnds(bound);
}

void ZariWrapper::parseSdkConfig(const Json::Value& sdkconfig) {
  g_zedaZUVConfig.Store(ParseSdkConfigValues(sdkconfig));
  net::ApplyLogConfig();
  rateLimits_.Rebuild();
}

int32_t ZariWrapper::Init(const std::string& newAppId,
                          const std::string& newAppKey,
                          const std::string& workPath,
                          const DAZuzaRole& newRole) {
  fileLogEnabled_ = !workPath.empty();
  const int64_t start = NowMs();
  std::string folder = workPath;
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  profile_.SetApplication(newAppId, newAppKey, folder, newRole);
  SetLogPath(folder + "//ZedaZuvLog");
  inited_ = true;
  session_.SetState(kIdle);
  for (uint32_t cmd : {20, 52, 62,  35, 34,  42, 33,  102, 100, 999, 84, 89,
                       92, 96, 112, 36, 120, 39, 123, 74,  77,  115, 99}) {
    net::AddPushCmd(cmd, CurrentDelivery().get());
  }
  ZLOG_WARN("Init end, time delay[%_ ms]", NowMs() - start);
  return 0;
}

int32_t ZariWrapper::SetLogPath(const std::string& path) {
  if (!fileLogEnabled_)
    return 0;
  net::SetLogLevel(base_chat::log::kWarn);
  net::OpenFileLog(path, "DAZUZA");
  ZLOG_WARN("sdk version[%_], log path[%_]", kSdkVersionText, path);
  return 0;
}

int32_t ZariWrapper::UnInit() {
  const int64_t start = NowMs();
  StopTimerAndFailPending();
  session_.SetLoginWanted(false);
  // The access thread may still be querying even when no login is running;
  // left alone it could open the link after UnInit.
  worker_.StopLogin();
  if (session_.IsLoggedIn())
    Logout(std::string());
  ZLOG_WARN("Uninit end, nick[%_], jwid[%_], time delay[%_ ms]", profile_.GetLiveInfo().nickname,
            profile_.GetJwId(), NowMs() - start);
  net::CloseFileLog();
  net::ResetNetwork();
  session_.SetState(kIdle);
  rooms_.Clear();
  fileLogEnabled_ = true;
  inited_ = false;
  net::ReleaseCollectors();
  sync_.Clear();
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
  worker_.StopLogin();
  const int32_t state = session_.State();
  if (state == kIdle || state == kLost)
    net::InitNetwork();
  worker_.ClearLoginStop();
  session_.SetState(kLoginRunning);
  profile_.SetUser(newJwId, newPassword, newKickout, newMode);
  session_.SetLoginWanted(true);
  worker_.StartLogin();
  ZLOG_WARN("GetToken end, nick[%_], jwid[%_], time delay[%_ ms]", profile_.GetLiveInfo().nickname,
            newJwId, NowMs() - start);
  return 0;
}

void ZariWrapper::Login(bool reConnect) {
  if (!session_.LoginWanted()) {
    ZLOG_WARN("Login skipped, no login wanted");
    return;
  }
  timer_->Start();
  auto taskGuard = requests_.Hold();
  const int64_t start = NowMs();
  session_.SetLoginStartTime(start);
  if (!rooms_.IsEmpty())
    session_.SetRejoinNeeded(true);
  const int64_t lostAt = session_.DisconnectTime();
  if (lostAt != 0) {
    if (start < lostAt || start - lostAt > g_zedaZUVConfig.msg_pull_time_over)
      sync_.Clear();
    session_.SetDisconnectTime(0);
  }
  const DAZuzaRole currentRole = profile_.GetRole();
  const int32_t roleCode = currentRole == 1 ? 1 : (currentRole == 2 ? 2 : 0);
  const bool kickoutValue = reConnect ? true : profile_.GetKickout();
  const JWLiveInfo info = profile_.GetLiveInfo();
  const std::string user = profile_.GetJwId();
  net::StartLoginTask(info, user, kickoutValue, roleCode, reConnect, profile_.GetMode(),
                      RequestStarter::kChannel);
  session_.SetLinkActive(true);
  ZLOG_WARN("Login end, nick[%_], jwid[%_], time delay[%_ ms]", info.nickname, user,
            NowMs() - start);
}

void ZariWrapper::Relogin() {
  if (!session_.LoginWanted()) {
    ZLOG_WARN("Relogin skipped, no login wanted");
    return;
  }
  const int64_t start = NowMs();
  session_.SetLoginStartTime(start);
  Login(true);
  session_.SetLinkActive(true);
  ZLOG_WARN("Relogin end, nick[%_], jwid[%_], time delay[%_ ms]", profile_.GetLiveInfo().nickname,
            profile_.GetJwId(), NowMs() - start);
}

int32_t ZariWrapper::chooseAnotherAccess(bool force) {
  worker_.ChooseAnotherAccess(force);
  return 0;
}

void ZariWrapper::gslbLoopStop() {
  worker_.StopRefresh();
}

int32_t ZariWrapper::Logout(const std::string& text) {
  (void)text;
  session_.SetLoginWanted(false);
  const int64_t start = NowMs();
  StopTimerAndFailPending();
  worker_.StopLogin();
  const JWLiveInfo info = profile_.GetLiveInfo();
  if (session_.IsLoggedIn()) {
    {
      auto taskGuard = requests_.Hold();
      net::StartLogoutTask(RequestStarter::kChannel);
    }
    reports_.Logout(rooms_.IsEmpty() ? 1 : 2, (NowMs() - session_.LoginTime()) / 1000,
                    rooms_.JoinedText());
  }
  session_.SetState(kLoggingOut);
  net::ResetNetwork();
  session_.SetState(kIdle);
  rooms_.Clear();
  session_.SetRejoinNeeded(false);
  ZLOG_WARN("Logout end, nick[%_], jwid[%_], time delay[%_ ms]", info.nickname, profile_.GetJwId(),
            NowMs() - start);
  net::ReleaseCollectors();
  sync_.Clear();
  return 0;
}

int32_t ZariWrapper::StartTask(std::shared_ptr<CGITask> task) {
  requests_.StartWithFreshId(std::move(task));
  return 0;
}

void ZariWrapper::RejoinRooms() {
  // One join per join type, in ascending type, each with its rooms in table
  // order; a large group in several (see JoinBatches).
  for (const auto& batch : rooms_.JoinBatches())
    JoinChatRooms(batch.second, batch.first);
  ZLOG_WARN("Rejoins end, nick[%_], jwid[%_]", profile_.GetLiveInfo().nickname, profile_.GetJwId());
}

void ZariWrapper::OnRoomJoined(const std::string& roomId) {
  // Outside the wait lock: the resend takes the sender's lock, then the task
  // lock.
  if (session_.OnRoomJoined(roomId))
    sender_->ResendPending();
}

void ZariWrapper::StopRejoinWait() {
  if (session_.StopRejoinWait())
    sender_->ResendPending();
}

// Every timeoutMs is taken, read unsigned: 0 means no limit per attempt.
int32_t ZariWrapper::StartCDNQulityTest(const std::vector<std::string>& urls,
                                        const uint32_t& times,
                                        const int32_t& timeoutMs) {
  return CDNQulityTest::GetInstance()->AddTask(urls, times, static_cast<uint32_t>(timeoutMs));
}

void ZariWrapper::StopTimerAndFailPending() {
  timer_->Stop();
  sender_->FailAll();
}

}  // namespace jw_chat
