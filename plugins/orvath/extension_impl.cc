/*
 * Page calls enter through CallMethod, pass the login check, run on the controller in the caller's
 * thread and, if their name is on the recorded list, go into a pending queue. The record thread
 * started by Initialize drains that queue into the host's store, sealing the login first. After a
 * crash the host hands the stored text to InitCrashRecovery, whose own thread replays it through
 * the same controller. The flag stop_ ends both threads. Threads are swapped out of their members
 * under threads_mutex_ and joined after it is released, and Initialize must succeed before calls
 * can be recorded to the store.
 */
#include "plugins/orvath/extension_impl.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/orvath/init_seal.h"
#include "plugins/orvath/player_controller.h"
#include "plugins/orvath/recovery_info.h"
#include "plugins/scaffold/method_answer.h"

namespace {

int64_t LocalTimeMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* RecoveryErrorText(int code) {
  switch (code) {
    case 1:
      return "没有崩溃恢复的数据，请查看框架相关日志";
    case 2:
      return "没有登录信息";
    case 3:
      return "没有缓存设置信息";
    case 4:
      return "恢复线程创建失败";
    default:
      return "";
  }
}

}  // namespace

// The controller gets a plain pointer to context_, which is declared before controller_ and so is
// destroyed after it.
ExtensionImpl::ExtensionImpl() : controller_(std::make_unique<CPlayerController>()) {
  controller_->SetContext(&context_);
}

// Covers an object destroyed without Uninitialize: destroying a std::thread that is still joinable
// ends the process. After a completed Uninitialize both swaps yield empty threads and nothing is
// joined. The replay also sees stop_ and ends before its next action.
ExtensionImpl::~ExtensionImpl() {
  StopRecording();
  std::thread actions;
  std::thread replay;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    actions.swap(action_thread_);
    replay.swap(recovery_thread_);
  }
  if (actions.joinable())
    actions.join();
  if (replay.joinable())
    replay.join();
}

void ExtensionImpl::Log(int level, const std::string& text) {
  context_.WriteLog(level, text);
}

// A second call without Uninitialize in between returns -1 before it touches the thread members;
// assigning to a running action_thread_ would terminate the process.
int ExtensionImpl::Initialize(zarn::extension::IExtensionManager* host,
                              zarn::extension::IExtensionEventNotify* events) {
  std::lock_guard<std::recursive_mutex> lock(context_.lock());
  if (context_.initialized())
    return -1;
  context_.Attach(host, events);
  // Uninitialize leaves stop_ set, so it must be cleared before the thread starts, or the new
  // record thread would return at once.
  stop_ = false;
  {
    std::lock_guard<std::mutex> threads(threads_mutex_);
    action_thread_ = std::thread(&ExtensionImpl::ActionThreadProc, this);
  }
  if (host) {
    if (zarn::extension::IExtensionCrashRecoveryDelegate* recovery =
            host->GetCrashRecoveryDelegate()) {
      // 13 is the length of "ai_player_ext"; a changed name needs this number changed here, in
      // RecoveryStore and in the controller.
      recovery->RegisterHeartBeat(this, kExtensionName, 13);
      recovery->NotifyInitFinish(kExtensionName, 13);
    }
  }
  return 0;
}

// Returns -1 when the context was not initialized, but only after the threads and the controller
// have been stopped, so the stopping steps run in either case.
int ExtensionImpl::Uninitialize() {
  Log(1, "ExtensionImpl::Uninitialize start");
  StopRecording();
  // The threads are joined outside threads_mutex_: Initialize takes it under
  // the context's lock, which a thread being joined may wait for to log.
  std::thread replay;
  {
    std::lock_guard<std::mutex> threads(threads_mutex_);
    replay.swap(recovery_thread_);
  }
  if (replay.joinable()) {
    // The replay stops first: an action it is running (a replayed "Init"
    // logs in, makes players and starts the loop) finishes before UnInit,
    // never after it.
    Log(1, "ExtensionImpl::Uninitialize wait recovery thread");
    replay.join();
  }
  // Ends the loop thread, the preloads, the login and the players, so that
  // nothing of the plug-in or the player library runs after this returns.
  controller_->CallMethod("UnInit", "", nullptr);
  std::thread actions;
  {
    std::lock_guard<std::mutex> threads(threads_mutex_);
    actions.swap(action_thread_);
  }
  if (actions.joinable())
    actions.join();
  {
    // Cleared once the record thread has ended, so calls left over from this session are not
    // stored by the thread of a later Initialize.
    std::lock_guard<std::mutex> pending(pending_mutex_);
    pending_calls_.Clear();
  }
  std::lock_guard<std::recursive_mutex> lock(context_.lock());
  if (!context_.initialized())
    return -1;
  context_.Detach();
  return 0;
}

// The two lengths are ignored: both texts are read up to their terminating zero, and null counts
// as empty. The return value tells only whether the call passed the login check: an unknown method
// still gives 0, and its failure reaches the page through the callback.
int ExtensionImpl::CallMethod(const char* method,
                              int,
                              const char* params,
                              int,
                              zarn::extension::IExtensionMethodCallback* callback) {
  const std::string name = method ? method : "";
  const std::string text = params ? params : "";
  // Only login state 0 lets calls other than "Init" through. "Play" in state 2, for example, is
  // answered with failure code 4 and is neither run nor recorded.
  if (controller_->login_state() != 0 && name != "Init") {
    if (callback)
      scaffold::AnswerFailure(callback, 4,
                              "has not login method_name:" + name + " args:" + text);
    return -1;
  }
  controller_->CallMethod(name, text, callback);
  // Recording follows the call and does not depend on its outcome. A full queue costs only the
  // record, since the call itself has already been made.
  if (!IsRecorded(name))
    return 0;
  bool queued;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    queued = pending_calls_.Push(name, text);
  }
  if (queued)
    pending_added_.notify_one();
  else
    Log(3, "ExtensionImpl::CallMethod recovery record full, not recorded:" + name);
  return 0;
}

// The comparison is exact and case-sensitive. The "play_file_index" entry that the replay also
// reads is not a page method; the controller's SavePlayIndex writes it to the store directly.
bool ExtensionImpl::IsRecorded(const std::string& method) {
  static const char* const kRecorded[] = {
      "SetCacheInfo", "Init",      "PlayFiles",   "PrePlayFile",    "Play",
      "Stop",         "SeekTo",    "Pause",       "Resume",         "SetVolume",
      "SetUserInfo",  "UpdateFileInfo", "PreLoadFiles", "PreLoadStop", "PreLoadFilesResume",
      "UnInit"};
  for (const char* recorded : kRecorded) {
    if (method == recorded)
      return true;
  }
  return false;
}

void ExtensionImpl::StopRecording() {
  {
    // stop_ is atomic, yet it is set under the mutex: otherwise it could change between the
    // waiting thread's test and its sleep, and the notification would be lost.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    stop_ = true;
  }
  pending_added_.notify_all();
}

// Null when the context has no host, the host has no recovery delegate, or the delegate gives no
// store; RecordCall then drops the call without a log line.
zarn::extension::ICrashRecorveryDataPersistentStore* ExtensionImpl::RecoveryStore() {
  std::lock_guard<std::recursive_mutex> lock(context_.lock());
  zarn::extension::IExtensionManager* host = context_.host();
  if (!host)
    return nullptr;
  zarn::extension::IExtensionCrashRecoveryDelegate* recovery = host->GetCrashRecoveryDelegate();
  return recovery ? recovery->GetPersistentStore(kExtensionName, 13) : nullptr;
}

void ExtensionImpl::RecordCall(const std::string& method, const std::string& params) {
  zarn::extension::ICrashRecorveryDataPersistentStore* store = RecoveryStore();
  if (!store)
    return;
  if (method == "UnInit") {
    store->Clear();
    Log(1, "ExtensionImpl::ActionAddQueue UnInit player clear db");
    return;
  }
  // Methods other than "Init" are stored with their parameters unchanged. If sealing fails the
  // login is left out of the store altogether, so a later replay has no new login record from this
  // call.
  std::string data = params;
  // The login's password and ak never lie in the store in clear.
  if (method == "Init" && !SealInitData(params, &data)) {
    Log(3, "ExtensionImpl::ActionAddQueue Init not sealed, not saved");
    return;
  }
  if (!store->Save(method.c_str(), static_cast<int>(method.size()), data.c_str(),
                   static_cast<int>(data.size())))
    Log(3, "ExtensionImpl::ActionAddQueue save failed key:" + method);
}

void ExtensionImpl::ActionThreadProc() {
  std::unique_lock<std::mutex> lock(pending_mutex_);
  while (true) {
    // The predicate is tested before sleeping, so calls queued before this thread first waits are
    // not missed. When stop_ is set it wins over waiting calls.
    pending_added_.wait(lock, [this] { return stop_ || !pending_calls_.empty(); });
    if (stop_)
      return;
    // The whole batch is taken at once and stored with the mutex released, so a page call adding
    // to the queue does not wait for the store. Order within the batch is kept.
    std::deque<RecordQueue::Call> calls = pending_calls_.TakeAll();
    lock.unlock();
    for (const RecordQueue::Call& call : calls) {
      // Tested before each record, so a stop waits for at most the record in progress; the rest of
      // the batch is dropped.
      if (stop_)
        break;
      RecordCall(call.first, call.second);
    }
    lock.lock();
  }
}

int ExtensionImpl::HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) {
  if (callback)
    callback->OnHeartBeat();
  return 0;
}

std::string ExtensionImpl::BuildLiveLog(const std::string& event,
                                        int code,
                                        const std::string& message) {
  std::string guid;
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    zarn::extension::IExtensionApiDelegate* api =
        context_.host() ? context_.host()->GetApiDelegate() : nullptr;
    // Room for 32 characters and the final zero. Only a result of 1 counts as success, otherwise
    // guid stays empty; strnlen keeps the read inside the buffer even if no zero was written.
    char buffer[33] = {0};
    if (api && api->GetDeviceId(buffer, sizeof(buffer)) == 1)
      guid.assign(buffer, strnlen(buffer, sizeof(buffer)));
  }
  // Read once, so that "stime" and "time_stamp" in the same record are equal.
  const Json::Int64 now = LocalTimeMs();
  Json::Value record(Json::objectValue);
  record["bl"] = 1;
  record["bt"] = 1;
  record["ft"] = 100;
  record["st"] = 10;
  record["lid"] = 1;
  record["tid"] = "-";
  record["uid"] = "-";
  record["pid"] = "-";
  record["guid"] = guid;
  record["stime"] = now;
  record["log_ver"] = 1;
  Json::Value lc(Json::objectValue);
  lc["role"] = "-";
  lc["room_id"] = "-";
  lc["live_sdk_type"] = "ai_player";
  lc["live_sdk_version"] = "-";
  lc["media_sdk_version"] = "-";
  lc["streamid"] = "-";
  lc["event_name"] = event;
  lc["time_stamp"] = now;
  Json::Value content(Json::objectValue);
  content["code"] = code;
  content["msg"] = message;
  lc["event_content"] = content;
  record["lc"] = lc;
  return CPlayerController::StyledJson(record);
}

void ExtensionImpl::ReportLiveLog(const std::string& event, int code) {
  // Codes get a text only for "recovery_error": code 2 there gives the missing-login message,
  // while other events pass 0 and get an empty one.
  const std::string text = BuildLiveLog(event, code, RecoveryErrorText(event == "recovery_error" ? code : 0));
  // Held through Report, because Uninitialize detaches the host under this same lock.
  std::lock_guard<std::recursive_mutex> lock(context_.lock());
  zarn::extension::IExtensionManager* host = context_.host();
  zarn::extension::IExtensionReportDelegate* reports = host ? host->GetReportDelegate() : nullptr;
  if (reports)
    reports->Report("live_log", text.c_str());
}

// Returns 0 on every path; a refused or failed recovery shows only in the log and the reports. The
// replay runs on its own thread, so the host is not held up by it.
int ExtensionImpl::InitCrashRecovery(bool recover, char* records, int length) {
  // The buffer is the plug-in's from here, made by the host with new char[].
  std::unique_ptr<char[]> owned(records);
  if (recovering_) {
    Log(1, "InitCrashRecovery player is recoverying");
    return 0;
  }
  if (!recover || !records) {
    if (!records)
      Log(1, "InitCrashRecovery but data is null");
    return 0;
  }
  std::string text(records);
  owned.reset();
  // A wrong length is only logged. The replay uses the text up to its first zero, whatever the
  // host passed.
  if (length != static_cast<int>(text.size()))
    Log(3, "InitCrashRecovery string data count error:" + std::to_string(length));
  ReportLiveLog("recovery_start", 0);
  recovering_ = true;
  // A finished earlier replay may still be on its last lines. It is joined
  // outside threads_mutex_, as in Uninitialize.
  std::thread finished;
  {
    std::lock_guard<std::mutex> threads(threads_mutex_);
    finished.swap(recovery_thread_);
  }
  if (finished.joinable())
    finished.join();
  recovery_callback_ = std::make_shared<CExtensionMethodCallbackRecovery>();
  bool started = false;
  {
    // std::thread throws system_error when no thread can be made. It is caught here so that the
    // flag can be taken back and error 4 reported once the mutex is free.
    std::lock_guard<std::mutex> threads(threads_mutex_);
    try {
      recovery_thread_ =
          std::thread(&ExtensionImpl::ExtensionRecoveryProc, this, std::move(text));
      started = true;
    } catch (const std::system_error&) {
    }
  }
  if (!started) {
    recovering_ = false;
    ReportLiveLog("recovery_error", 4);
  }
  return 0;
}

void ExtensionImpl::ExtensionRecoveryProc(std::string text) {
  // The text holds the sealed login and the page's data: only its size goes
  // to the log.
  Log(1, "ExtensionImpl::ExtensionRecoveryProc start info size:" + std::to_string(text.size()));
  // OpenInitData is passed in to unseal the stored login. An error code does not end the replay by
  // itself: it is reported, and any actions that were found still run.
  RecoveryInfo info = PlayerExt_GetRecoveryInfo(text, &OpenInitData);
  for (const std::string& line : info.log_lines)
    Log(1, line);
  if (info.error_code != 0)
    ReportLiveLog("recovery_error", info.error_code);
  if (info.actions.empty()) {
    Log(1, "ExtensionImpl::ExtensionRecoveryProc no recovery actions");
    // Both flags are cleared, so a later InitCrashRecovery is accepted and the controller sends
    // its player states to the page again.
    recovering_ = false;
    controller_->set_recovering(false);
    return;
  }
  std::string keys;
  for (const RecoveryAction& action : info.actions)
    keys += " " + action.key + "(" + std::to_string(action.data.size()) + ")";
  Log(1, "ExtensionImpl::ExtensionRecoveryProc actions:" + keys);

  // Set before the first action, because an action may start playback, and the first playing state
  // is what releases the kept last actions and ends the controller's recovery.
  controller_->set_recovering(true);
  const double pos = controller_->ReadSavedPosition();
  const size_t count = info.actions.size();
  for (size_t i = 0; i < count && !stop_; ++i) {
    const RecoveryAction& action = info.actions[i];
    if (action.key == "play_file_index") {
      controller_->RecoveryPlayFile(std::atoi(action.data.c_str()), pos);
    } else if (action.key == "SeekTo") {
      Json::Value seek;
      // The recorded target is replaced by the saved position, which shows how far playback really
      // got. With a recorded destTime of 5000 and a saved 12000, the seek goes to 12000. Without a
      // saved position (-1) or a file id the seek is skipped.
      if (pos != -1 && platform::base::ParseJsonObject(action.data, &seek) &&
          seek["fileId"].isString() && !seek["fileId"].asString().empty()) {
        seek["destTime"] = pos;
        controller_->CallMethod("SeekTo", CPlayerController::StyledJson(seek), nullptr);
      }
    } else if (i + 1 == count) {
      const bool play_key =
          action.key == "Play" || action.key == "Pause" || action.key == "Resume";
      if (pos >= 0) {
        char params[128];
        std::snprintf(params, sizeof(params), "{\"destTime\":%f,\"isPause\":%s}", pos,
                      action.key == "Pause" ? "true" : "false");
        controller_->AddLastAction(CPlayerController::kSeekTo9, params);
      } else if (play_key) {
        const int code = action.key == "Play"    ? CPlayerController::kPlay
                         : action.key == "Pause" ? CPlayerController::kPause
                                                 : CPlayerController::kResume;
        controller_->AddLastAction(code, action.data);
      }
      if (!play_key)
        controller_->CallMethod(action.key, action.data, recovery_callback_.get());
    } else {
      controller_->CallMethod(action.key, action.data, recovery_callback_.get());
    }
  }
  ReportLiveLog("recovery_end", 0);
  Log(1, "ExtensionImpl::ExtensionRecoveryProc recovery end");
}
