/*
 * Brings the plug-in up and down and decides for each host call whether it runs now, waits or is
 * refused. Initialize attaches the host, then makes the engine and the backup writer; Uninitialize
 * stops the threads, detaches, and removes the engine last. In between, CallMethod asks Hold
 * first: while a recovery is pending the call is queued or refused, otherwise Route serves it, and
 * a call that succeeded and changed something may go on to QueueBackup. Results reach the caller
 * through its callback, not through CallMethod's return value.
 */
#include "plugins/brenlow/extension_impl.h"

#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/brenlow/recovery_records.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"
#include "zego/zego_avkit.h"

namespace brenlow {

// Before C++17 a static constexpr member needs this one definition once a reference binds to it,
// as copying it for the constructor's default argument does.
constexpr std::chrono::milliseconds ExtensionImpl::kHoldWindow;

// The replay mark is the last member declared, so the context and the stop flag it is given are
// already constructed.
ExtensionImpl::ExtensionImpl(std::chrono::milliseconds hold_window)
    : hold_window_length_(hold_window),
      replay_mark_(
          kExtensionId,
          "zego_",
          [this](const std::string& name) -> zarn::extension::ICrashRecorveryDataPersistentStore* {
            // The stores outlive the recovery thread: Uninitialize joins it
            // before detaching.
            std::lock_guard<std::recursive_mutex> lock(context_.lock());
            zarn::extension::IExtensionManager* host = context_.host();
            zarn::extension::IExtensionCrashRecoveryDelegate* recovery =
                host ? host->GetCrashRecoveryDelegate() : nullptr;
            return recovery ? recovery->GetPersistentStore(name.c_str(),
                                                           static_cast<int>(name.size()))
                            : nullptr;
          },
          [this](const std::string& text) { context_.WriteLog(2, "zego_ext " + text); },
          &stop_) {}

ExtensionImpl::~ExtensionImpl() {
  StopThreads();
  if (engine_) {
    engine_->Uninit();
    // The engine holds pointers to context_ and recovering_, both declared after engine_ and so
    // destroyed before it. Resetting it here, not in member destruction, keeps it from outliving
    // them.
    engine_.reset();
  }
}

ExtensionImpl* ExtensionImpl::Instance() {
  static ExtensionImpl instance;
  return &instance;
}

int ExtensionImpl::Initialize(zarn::extension::IExtensionManager* host,
                              zarn::extension::IExtensionEventNotify* events) {
  std::lock_guard<std::recursive_mutex> lock(context_.lock());
  if (context_.initialized())
    return -1;
  context_.Attach(host, events);
  zarn::extension::IExtensionCrashRecoveryDelegate* recovery =
      host ? host->GetCrashRecoveryDelegate() : nullptr;
  if (recovery)
    recovery->RegisterHeartBeat(this, kExtensionId, kExtensionIdLength);
  // The engine gets the flag's address, not its value, so it can see a recovery begin and end
  // later.
  engine_ = std::make_unique<ems::ZegoMediaStreamEngine>(&recovering_);
  engine_->Initialize(&context_);
  if (backup_thread_ && backup_thread_->joinable())
    backup_thread_->join();
  // StopThreads leaves the flag set. Still set, it would end the hold window at once and break off
  // a replay before its first record.
  stop_ = false;
  backup_thread_ = std::make_unique<std::thread>([this] { BackupWriterProc(); });
  // Told last, once the engine exists: a recovery that finds no engine ends with code 1003 and
  // replays nothing.
  if (recovery)
    recovery->NotifyInitFinish(kExtensionId, kExtensionIdLength);
  return 0;
}

void ExtensionImpl::StopThreads() {
  stop_ = true;
  backup_wake_.notify_all();
  {
    // The flag is set before this lock is taken, so the timer thread either sees it when it tests
    // its condition or is already waiting and gets the notification.
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer_wake_.notify_all();
  }
  for (auto* thread : {&recovery_thread_, &hold_timer_thread_, &backup_thread_}) {
    // Pointers not set are skipped, so the destructor can run this again after Uninitialize.
    if (*thread && (*thread)->joinable())
      (*thread)->join();
    thread->reset();
  }
}

int ExtensionImpl::Uninitialize() {
  // Runs before the context lock is taken: the recovery thread takes that lock for its reports,
  // and joining it while holding the lock could deadlock.
  StopThreads();
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    if (!context_.initialized())
      return -1;
    context_.Detach();
  }
  // Outside the context lock: the SDK's setters wait for callbacks in flight,
  // and those take it. Events arriving meanwhile find no sink.
  if (engine_) {
    engine_->Uninit();
    engine_.reset();
  }
  return 0;
}

int ExtensionImpl::CallMethod(const char* method,
                              int,
                              const char* params,
                              int,
                              Callback* callback) {
  // The length arguments are ignored, so both texts must end in a zero byte; null counts as empty.
  const std::string name = method ? method : "";
  const std::string text = params ? params : "";
  switch (Hold(name, text, callback)) {
    case HoldResult::kHeld:
      return 0;
    case HoldResult::kRefused:
      // Outside the lock: the answer calls out to the host.
      scaffold::AnswerFailure(callback, scaffold::kHostNotReady, "");
      return 0;
    case HoldResult::kNotHolding:
      break;
  }
  if (Route(name, text, callback) && !NeverSaved(name))
    QueueBackup(name, text);
  return 0;
}

ExtensionImpl::HoldResult ExtensionImpl::Hold(const std::string& name,
                                              const std::string& text,
                                              Callback* callback) {
  // The test and the append share one lock with the drain's check for an empty list, so no call
  // can slip in between and be left behind.
  std::lock_guard<std::mutex> lock(held_mutex_);
  if (!hold_window_ && !recovering_ && !draining_)
    return HoldResult::kNotHolding;
  const size_t bytes = name.size() + text.size();
  // A call that lands exactly on the byte bound is still held. With 4096 calls waiting, the next
  // is refused whatever its size.
  if (held_calls_.size() >= kMaxHeldCalls || held_bytes_ + bytes > kMaxHeldBytes) {
    context_.WriteLog(2, "zego_ext held calls past " + std::to_string(kMaxHeldCalls) +
                             " calls or " + std::to_string(kMaxHeldBytes) +
                             " bytes, answered at once: " + name);
    return HoldResult::kRefused;
  }
  // Only the pointer is kept, so the callback must stay valid until a drain answers the call.
  held_calls_.push_back({name, text, callback});
  held_bytes_ += bytes;
  context_.WriteLog(1, "zego_ext is recoverying, action delay doing method_name:" + name);
  return HoldResult::kHeld;
}

namespace {

// Passes a call's answer on and remembers whether it was a failure: every
// handler answers before it returns.
class AnswerWatch : public zarn::extension::IExtensionMethodCallback {
 public:
  explicit AnswerWatch(zarn::extension::IExtensionMethodCallback* callback)
      : callback_(callback) {}
  void OnFailed(int code, const char* text, int length) override {
    // Noted even when there is no callback to pass the failure to.
    failed_ = true;
    if (callback_)
      callback_->OnFailed(code, text, length);
  }
  void OnSucceed(const char* text, int length) override {
    if (callback_)
      callback_->OnSucceed(text, length);
  }
  bool failed() const { return failed_; }

 private:
  zarn::extension::IExtensionMethodCallback* const callback_;
  bool failed_ = false;
};

}  // namespace

bool ExtensionImpl::Route(const std::string& method, const std::string& params, Callback* callback) {
  // Calls that change nothing are answered but not saved: a refused call, a
  // start of the running engine, a login to the room already joined, a stop
  // of an SDK not started. Saved again, a start would move its row behind
  // the room and the streams made on it, and a refused call would replace
  // the row of the call it failed to change.
  AnswerWatch answer(callback);
  // Each state test below runs before its call, which may alter that state. A first StartEngine
  // finds the SDK stopped and counts as a change; asked afterwards, it would look like a repeat.
  bool changes = true;
  if (method == "StartEngine") {
    changes = !(engine_ && engine_->sdk_inited());
    StartEngine(params, &answer);
  } else if (method == "DestroyEngine") {
    DestroyEngine(&answer);
  } else if (engine_) {
    if (method == "LoginChannel")
      changes = !engine_->channel_logged_in();
    else if (method == "UninitSDK")
      changes = engine_->sdk_inited();
    // The watch lives on this stack frame, so the engine must not keep its address after
    // returning.
    engine_->CallMethod(method, params, &answer);
  } else {
    scaffold::AnswerFailure(&answer, scaffold::kNoEngine, "");
  }
  return changes && !answer.failed();
}

void ExtensionImpl::StartEngine(const std::string& params, Callback* callback) {
  Json::Value root;
  if (!platform::base::ParseJson(params, &root)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, "json params parse error");
    return;
  }
  const Json::Value* business = root.isObject() ? root.find("businessType", "businessType" + 12)
                                                : nullptr;
  const Json::Value* signature =
      root.isObject() ? root.find("appSignature", "appSignature" + 12) : nullptr;
  // Members of a kind that cannot be converted fail like a missing app id.
  const bool usable = root.isObject() && root["appId"].isUInt() &&
                      (!business || business->isNull() || business->isInt() ||
                       business->isBool()) &&
                      (!signature || signature->isConvertibleTo(Json::stringValue));
  // An appId of -1 or "12" fails here, as does a signature that is an array or an object.
  if (!usable) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, "json params error");
    return;
  }
  const unsigned int app_id = root["appId"].asUInt();
  // A missing or null business type becomes 0, and true becomes 1.
  const int business_type = business ? business->asInt() : 0;
  ZEGO::AV::SetLogLevel(4, "zegolog", 5242880, nullptr);
  const std::string app_signature = signature ? signature->asString() : "";
  if (!engine_) {
    scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    return;
  }
  const int code = engine_->Start(&app_id, business_type, app_signature);
  if (code != 0) {
    // The engine's own code goes to the caller, and the failure keeps Route from reporting a
    // change.
    scaffold::AnswerFailure(callback, code, "");
    return;
  }
  {
    // Held across the test and the registration, so Uninitialize cannot detach the host between
    // them.
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    zarn::extension::IExtensionManager* host = context_.host();
    if (host && host->GetMediaStreamDelegate())
      host->GetMediaStreamDelegate()->RegisterProvider("zego", 4, this);
  }
  scaffold::AnswerSuccess(callback, "");
}

// Stops the engine but keeps the object, so a later StartEngine can use it again; only
// Uninitialize and the destructor remove it. Succeeds with no engine too.
void ExtensionImpl::DestroyEngine(Callback* callback) {
  if (engine_)
    engine_->Uninit();
  scaffold::AnswerSuccess(callback, "");
}

void ExtensionImpl::DebugLog(const std::string& text) {
  context_.WriteLog(0, text);
}

}  // namespace brenlow
