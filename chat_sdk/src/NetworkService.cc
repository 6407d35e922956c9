#include "NetworkService.h"

#include <utility>

#include <openssl/crypto.h>

#include "JWTaskCallBack.h"
#include "ZedaZUVConfig.h"
#include "component/JWEncry.h"
#include "component/longlink_packer.h"
#include "component/stn_callback.h"
#include "longlink/kit_log.h"
#include "longlink/stn.h"
#include "proto/ChatV2ProCmd.h"
#include "proxy_test.h"
#include "shortlink.h"
#include "task/CGITask.h"
#include "ChatUtils.h"

namespace jw_chat {

namespace {

// The environment endpoints only record the environment choice; nothing
// reaches them, so they name hosts that can never resolve.
struct Environment {
  const char* logReportUrl;
  const char* accessHost;
  uint16_t accessPort;
  const char* dispatchUrl;
  const char* fifthUrl;
};
constexpr Environment kTestEnvironment = {"https://log.test.invalid/report", "access.test.invalid",
                                          80, "http://dispatch.test.invalid/dispatch",
                                          "http://dispatch.test.invalid/dispatch"};
constexpr Environment kProductionEnvironment = {
    "https://log.production.invalid/report", "access.production.invalid", 443,
    "https://dispatch.production.invalid/dispatch", ""};

// Installed at load so the kit frames with JWMsgHeader from its first use.
const bool kPackerInstalled = [] {
  InstallLongLinkPacker();
  base_chat::stn::SetProxyTestEntry(&base_chat::stn::RunProxyTest);
  base_chat::stn::SetShortLinkFactory(&base_chat::stn::MakeShortLink);
  return true;
}();

}  // namespace

NetworkService* NetworkService::GetInstance() {
  // The service lives until exit (or the library's unload), when it joins the
  // reset thread and the kit's I/O thread. OpenSSL is initialised first so its
  // exit-time cleanup, registered then, runs after this destructor: the I/O
  // thread deciphers, and its per-thread OpenSSL state is freed only if the
  // thread ends while OpenSSL is still up. (With no option bits the call
  // returns before registering that cleanup, hence the explicit option.)
  //
  // The report log's threads run until this destructor stops them, so what
  // they use at exit (the logger, the chat-clock waiters) is built first too
  // and goes after it.
  static const std::unique_ptr<NetworkService> instance = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    base_chat::log::PrepareProcessState();
    RemoveChatClockWaiter(AddChatClockWaiter([] {}));
    return std::unique_ptr<NetworkService>(new NetworkService());
  }();
  return instance.get();
}

NetworkService::NetworkService() {
  (void)kPackerInstalled;
  SetEnvironment(1);
}

NetworkService::~NetworkService() {
  logHandle_.Stop();
  JoinResetThread();
  base_chat::ShutdownKit();
}

int NetworkService::StartTask(std::shared_ptr<CGITask> task) {
  if (!task) {
    ZLOG_ERROR("task is null ");
    return 0;
  }
  // The run's sequence is copied once: nothing reads the task's taskId again
  // for this run, so a later restart of the object cannot change it.
  const uint32_t taskId = task->taskId;
  uint64_t run = 0;
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    run = nextRun_++;
    tasks_[run] = Run{task, taskId};
  }
  base_chat::stn::Task kitTask;
  kitTask.taskid = taskId;
  kitTask.cmdid = static_cast<uint32_t>(task->cmdId);
  kitTask.channel_select = task->channelSelect;
  kitTask.cgi = "";
  kitTask.send_only = task->sendOnly;
  kitTask.need_authed = task->needAuth;
  kitTask.retry_count = 0;
  kitTask.network_status_sensitive = true;
  kitTask.total_timeout = static_cast<int32_t>(static_cast<uint32_t>(
      static_cast<uint64_t>(g_zedaZUVConfig.msg_send_retry.load()) *
      static_cast<uint64_t>(g_zedaZUVConfig.msg_send_timeout.load())));
  kitTask.user_context = reinterpret_cast<void*>(static_cast<uintptr_t>(run));
  base_chat::stn::StartTask(kitTask);
  return static_cast<int>(taskId);
}

std::shared_ptr<CGITask> NetworkService::FindRun(void* userContext, bool erase,
                                                 size_t* countBefore) {
  const uint64_t run = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(userContext));
  std::lock_guard<std::mutex> lock(tableLock_);
  auto it = tasks_.find(run);
  if (it == tasks_.end())
    return nullptr;
  std::shared_ptr<CGITask> task = it->second.task;
  if (countBefore)
    *countBefore = tasks_.size();
  if (erase) {
    tasks_.erase(it);
    ++ending_;
  }
  return task;
}

bool NetworkService::Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
                             base_chat::AutoBuffer& extend, int& errorCode,
                             const int channelSelect) {
  std::shared_ptr<CGITask> task = FindRun(userContext, false, nullptr);
  if (!task)
    return false;
  {
    // A resent task is written on the caller's thread while the link's thread
    // may still be taking the answer to its previous sending.
    std::lock_guard<std::mutex> lock(tableLock_);
    task->report.reqStartTime = static_cast<int64_t>(GetCurrentTimeMs());
  }
  base_chat::AutoBuffer plain(128);
  if (!task->Req2Buf(taskId, userContext, plain, extend, errorCode, channelSelect))
    return false;
  if (plain.Empty())
    return true;
  if (task->cmdId == ChatV2Pro::CmdLogin) {
    out.Append(plain);
    return true;
  }
  // Once a cipher is installed nothing travels plain: a failed encipher fails
  // the task instead of sending the body in clear.
  if (Encrypt(out, plain) != 0) {
    ZLOG_ERROR("Encrypt data error, taskid: %d", taskId);
    return false;
  }
  return true;
}

int NetworkService::Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                             const base_chat::AutoBuffer& extend, int& errorCode,
                             const int channelSelect) {
  ZLOG_DEBUG("taskId: %_, _error_code: %_, _channel_select: %_, inbuffer.Length() = %_, "
             "extend.Length() = %_",
             taskId, errorCode, channelSelect, in.Length(), extend.Length());
  std::shared_ptr<CGITask> task = FindRun(userContext, false, nullptr);
  if (!task) {
    ZLOG_ERROR("Buf2Resp not find taskid[%_] ", taskId);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    if (task->report.reqStartTime > 0)
      task->report.respDelay = static_cast<int32_t>(static_cast<int64_t>(GetCurrentTimeMs()) -
                                                    task->report.reqStartTime);
  }
  if (task->cmdId == ChatV2Pro::CmdLogin || in.Empty())
    return task->Buf2Resp(taskId, userContext, in, extend, errorCode, channelSelect);
  base_chat::AutoBuffer plain(128);
  if (Decrypt(plain, in) != 0) {
    // The undeciphered bytes are never handed on. An empty body alone would
    // read as success for an answer whose fields are all optional, so the
    // error code tells the task to give its decode-error answer.
    ZLOG_ERROR("decrypt data error, taskId: %d", taskId);
    base_chat::AutoBuffer empty(128);
    errorCode = kAnswerDecipherFailed;
    return task->Buf2Resp(taskId, userContext, empty, extend, errorCode, channelSelect);
  }
  return task->Buf2Resp(taskId, userContext, plain, extend, errorCode, channelSelect);
}

int NetworkService::OnTaskEnd(uint32_t taskId, void* userContext, int errorType, int errorCode) {
  size_t pending = 0;
  std::shared_ptr<CGITask> task = FindRun(userContext, true, &pending);
  if (!task) {
    ZLOG_ERROR("taskid : %d _user_context: %_", taskId, userContext);
    return 0;
  }
  task->report.pendingTasks = static_cast<int32_t>(pending);
  // Called without the table lock: the task may post into a full callback
  // queue while the listener calls back into a client operation.
  task->OnTaskEnd(taskId, userContext, errorType, errorCode);
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    --ending_;
  }
  tasksEnded_.notify_all();
  return 0;
}

void NetworkService::OnPush(uint64_t channelId, uint32_t cmdId, uint32_t taskId,
                            const base_chat::AutoBuffer& body,
                            const base_chat::AutoBuffer& extend) {
  base_chat::AutoBuffer plain(128);
  if (!body.Empty() && Decrypt(plain, body) != 0) {
    ZLOG_ERROR("decrypt push error, cmdId: %_, seq: %_; dropped", cmdId, taskId);
    return;
  }
  PushObserver* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(pushLock_);
    auto it = pushCmds_.find(cmdId);
    handler = it != pushCmds_.end() && it->second ? it->second : pushObserver_;
  }
  if (handler)
    handler->OnPush(channelId, cmdId, taskId, plain, extend);
}

bool NetworkService::IsPushCmd(uint32_t cmdId) {
  std::lock_guard<std::mutex> lock(pushLock_);
  return pushCmds_.count(cmdId) != 0;
}

void NetworkService::AddPushCmd(uint32_t cmdId, PushObserver* handler) {
  std::lock_guard<std::mutex> lock(pushLock_);
  pushCmds_[cmdId] = handler;
}

void NetworkService::SetPushObserver(PushObserver* observer) {
  std::lock_guard<std::mutex> lock(pushLock_);
  // The commands the replaced observer handled move with it, so that no entry
  // is left pointing at an object its owner is about to free.
  for (auto& entry : pushCmds_) {
    if (entry.second && entry.second == pushObserver_)
      entry.second = observer;
  }
  pushObserver_ = observer;
}

bool NetworkService::SetEncry(int cipherType, std::vector<uint8_t> key) {
  ClearEncry();
  if (cipherType != 1)
    return true;
  if (key.size() < kAesKeyLength) {
    ZLOG_ERROR("body key of %_ bytes refused", key.size());
    return false;
  }
  std::lock_guard<std::mutex> lock(encryLock_);
  encry_ = std::make_unique<JWAesEncry>(std::move(key));
  return true;
}

void NetworkService::ClearEncry() {
  std::lock_guard<std::mutex> lock(encryLock_);
  encry_.reset();
}

void NetworkService::InstallEncryForTesting(std::unique_ptr<JWEncry> encry) {
  std::lock_guard<std::mutex> lock(encryLock_);
  encry_ = std::move(encry);
}

bool NetworkService::HasEncry() {
  std::lock_guard<std::mutex> lock(encryLock_);
  return encry_ != nullptr;
}

int NetworkService::Encrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) {
  std::lock_guard<std::mutex> lock(encryLock_);
  if (!encry_) {
    out.Append(in);
    return 0;
  }
  return encry_->Encrypt(out, in);
}

int NetworkService::Decrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) {
  std::lock_guard<std::mutex> lock(encryLock_);
  if (!encry_) {
    out.Append(in);
    return 0;
  }
  return encry_->Decrypt(out, in);
}

void NetworkService::InitNetwork() {
  // A reset still running on "stop_event" (after a refused login) would undo
  // this create if it ran afterwards.
  JoinResetThread();
  InstallLongLinkPacker();
  base_chat::stn::SetCallback(base_chat::stn::StnCallBack::GetInstance());
  base_chat::app::SetCallback(base_chat::app::AppCallBack::GetInstance());
  base_chat::OnCreate();
}

void NetworkService::ResetNetwork() {
  base_chat::OnDestroy();
}

void NetworkService::JoinResetThread() {
  std::lock_guard<std::mutex> lock(resetLock_);
  if (resetThread_.joinable())
    resetThread_.join();
}

void NetworkService::EnsureThread() {
  std::lock_guard<std::mutex> lock(resetLock_);
  if (resetRunning_)
    return;
  // A finished run is joined before the next one starts.
  if (resetThread_.joinable())
    resetThread_.join();
  resetRunning_ = true;
  resetThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "stop_event");
    ResetNetwork();
    resetRunning_ = false;
  });
}

void NetworkService::SetForeGround(const bool& foreground) {
  base_chat::OnForeground(foreground);
}

void NetworkService::MakeSureLongLinkConnected() {
  base_chat::OnForeground(true);
  base_chat::stn::MakeSureLongLinkConnected();
}

void NetworkService::SetLongLinkParam1(int intervalMs) {
  jw_chat::SetLongLinkParam1(intervalMs);
}

void NetworkService::SetLongLinkParam2(int timeoutMs) {
  jw_chat::SetLongLinkParam2(timeoutMs);
}

void NetworkService::SetLongLinkAddress(const std::string& host, uint16_t port,
                                        const std::string& debugIp) {
  base_chat::stn::SetLongLinkAddress(host, std::vector<uint16_t>{port}, debugIp);
}

void NetworkService::SetEnvironment(int env) {
  const Environment* chosen = nullptr;
  if (env == 1 || env == 2)
    chosen = &kTestEnvironment;
  else if (env == 3)
    chosen = &kProductionEnvironment;
  if (!chosen)
    return;
  std::lock_guard<std::mutex> lock(envLock_);
  logReportUrl_ = chosen->logReportUrl;
  accessHost_ = chosen->accessHost;
  accessPort_ = chosen->accessPort;
  dispatchUrl1_ = chosen->dispatchUrl;
  if (env == 3)
    dispatchUrl2_ = chosen->dispatchUrl;
  fifthUrl_ = chosen->fifthUrl;
}

void NetworkService::StartLogHandle() {
  logHandle_.Start();
}

void NetworkService::StopLogHandle() {
  logHandle_.Stop();
}

size_t NetworkService::RunningTaskCount() {
  std::lock_guard<std::mutex> lock(tableLock_);
  return tasks_.size();
}

bool NetworkService::WaitForTaskEnds(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(tableLock_);
  ++endWaiters_;
  const bool ended =
      tasksEnded_.wait_for(lock, bound, [this] { return tasks_.empty() && ending_ == 0; });
  --endWaiters_;
  return ended;
}

size_t NetworkService::TaskEndWaiters() {
  std::lock_guard<std::mutex> lock(tableLock_);
  return endWaiters_;
}

}  // namespace jw_chat
