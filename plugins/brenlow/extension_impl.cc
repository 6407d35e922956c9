#include "plugins/brenlow/extension_impl.h"

#include <ctime>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/brenlow/recovery_records.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"
#include "zego/zego_avkit.h"

namespace brenlow {
namespace {

const char kExtensionId[] = "zego_ext";
constexpr int kExtensionIdLength = 8;

// One per load of the library: the first heartbeat of a process reports.
std::atomic<bool> g_first_heartbeat{true};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

size_t CountRecords(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find("<extensiion_recovery>"); at != std::string::npos;
       at = text.find("<extensiion_recovery>", at + 1))
    ++count;
  return count;
}

}  // namespace

constexpr std::chrono::milliseconds ExtensionImpl::kHoldWindow;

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
  engine_ = std::make_unique<ems::ZegoMediaStreamEngine>(&recovering_);
  engine_->Initialize(&context_);
  if (backup_thread_ && backup_thread_->joinable())
    backup_thread_->join();
  stop_ = false;
  backup_thread_ = std::make_unique<std::thread>([this] { BackupWriterProc(); });
  if (recovery)
    recovery->NotifyInitFinish(kExtensionId, kExtensionIdLength);
  return 0;
}

void ExtensionImpl::StopThreads() {
  stop_ = true;
  backup_wake_.notify_all();
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer_wake_.notify_all();
  }
  for (auto* thread : {&recovery_thread_, &hold_timer_thread_, &backup_thread_}) {
    if (*thread && (*thread)->joinable())
      (*thread)->join();
    thread->reset();
  }
}

int ExtensionImpl::Uninitialize() {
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
  Route(name, text, callback);
  QueueBackup(name, text);
  return 0;
}

ExtensionImpl::HoldResult ExtensionImpl::Hold(const std::string& name,
                                              const std::string& text,
                                              Callback* callback) {
  std::lock_guard<std::mutex> lock(held_mutex_);
  if (!hold_window_ && !recovering_ && !draining_)
    return HoldResult::kNotHolding;
  const size_t bytes = name.size() + text.size();
  if (held_calls_.size() >= kMaxHeldCalls || held_bytes_ + bytes > kMaxHeldBytes) {
    context_.WriteLog(2, "zego_ext held calls past " + std::to_string(kMaxHeldCalls) +
                             " calls or " + std::to_string(kMaxHeldBytes) +
                             " bytes, answered at once: " + name);
    return HoldResult::kRefused;
  }
  held_calls_.push_back({name, text, callback});
  held_bytes_ += bytes;
  context_.WriteLog(1, "zego_ext is recoverying, action delay doing method_name:" + name);
  return HoldResult::kHeld;
}

void ExtensionImpl::Route(const std::string& method, const std::string& params, Callback* callback) {
  if (method == "StartEngine")
    StartEngine(params, callback);
  else if (method == "DestroyEngine")
    DestroyEngine(callback);
  else if (engine_)
    engine_->CallMethod(method, params, callback);
  else
    scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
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
  if (!usable) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, "json params error");
    return;
  }
  const unsigned int app_id = root["appId"].asUInt();
  const int business_type = business ? business->asInt() : 0;
  ZEGO::AV::SetLogLevel(4, "zegolog", 5242880, nullptr);
  const std::string app_signature = signature ? signature->asString() : "";
  if (!engine_) {
    scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    return;
  }
  const int code = engine_->Start(&app_id, business_type, app_signature);
  if (code != 0) {
    scaffold::AnswerFailure(callback, code, "");
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    zarn::extension::IExtensionManager* host = context_.host();
    if (host && host->GetMediaStreamDelegate())
      host->GetMediaStreamDelegate()->RegisterProvider("zego", 4, this);
  }
  scaffold::AnswerSuccess(callback, "");
}

void ExtensionImpl::DestroyEngine(Callback* callback) {
  if (engine_)
    engine_->Uninit();
  scaffold::AnswerSuccess(callback, "");
}

void ExtensionImpl::QueueBackup(const std::string& method, const std::string& params) {
  bool first_dropped = false;
  {
    std::lock_guard<std::mutex> lock(backup_mutex_);
    const size_t bytes = method.size() + params.size();
    if (backup_queue_bytes_ + bytes > kMaxBackupQueueBytes) {
      first_dropped = !backup_dropping_;
      backup_dropping_ = true;
    } else {
      backup_queue_.emplace_back(method, params);
      backup_queue_bytes_ += bytes;
    }
  }
  if (first_dropped)
    context_.WriteLog(2, "zego_ext calls waiting to be saved passed " +
                             std::to_string(kMaxBackupQueueBytes) +
                             " bytes: calls are not saved until the writer catches up");
}

void ExtensionImpl::BackupWriterProc() {
  std::unique_lock<std::mutex> lock(backup_mutex_);
  while (!stop_) {
    backup_wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_.load(); });
    lock.unlock();
    BackupPendingCalls();
    lock.lock();
  }
  lock.unlock();
  // What was queued before the stop is still saved.
  BackupPendingCalls();
}

zarn::extension::ICrashRecorveryDataPersistentStore* ExtensionImpl::Store() {
  zarn::extension::IExtensionManager* host = context_.host();
  zarn::extension::IExtensionCrashRecoveryDelegate* recovery =
      host ? host->GetCrashRecoveryDelegate() : nullptr;
  return recovery ? recovery->GetPersistentStore(kExtensionId, kExtensionIdLength) : nullptr;
}

void ExtensionImpl::BackupPendingCalls() {
  std::deque<std::pair<std::string, std::string>> pending;
  {
    std::lock_guard<std::mutex> lock(backup_mutex_);
    pending.swap(backup_queue_);
    backup_queue_bytes_ = 0;
    backup_dropping_ = false;
  }
  // A DestroyEngine clears the store: what came before the last one is gone.
  size_t first = 0;
  for (size_t i = pending.size(); i > 0; --i) {
    if (pending[i - 1].first == "DestroyEngine") {
      std::lock_guard<std::recursive_mutex> lock(context_.lock());
      if (auto* store = Store())
        store->Clear();
      last_saved_.clear();
      std::lock_guard<std::mutex> keys_lock(backup_mutex_);
      kept_keys_.clear();
      kept_bytes_ = 0;
      first = i;
      break;
    }
  }
  // The replay keeps only the last record of a key, at its place: so does
  // the store. A key's last call of the batch replaces its row, and a page
  // that calls one setter without end keeps one row of it.
  std::vector<std::pair<std::string, const std::string*>> saves;  // key, params
  std::unordered_map<std::string, size_t> place_of_key;
  for (size_t i = first; i < pending.size(); ++i) {
    const std::string& method = pending[i].first;
    const std::string& params = pending[i].second;
    if (method == "IsStreamAudioMuted" || method == "IsStreamVideoMuted")
      continue;
    std::string key;
    if (!BackupKey(method, params, &key)) {
      DebugLog("ExtensionRecoveryProc backupinfo parse error " + params);
      continue;
    }
    key = "zego_" + key;
    if (!KeepKey(key))
      continue;
    // A getter changes nothing, so an unchanged repeat need not be saved
    // again; a setter's repeat moves its row to where the call stands.
    auto last = last_saved_.find(key);
    auto waiting = place_of_key.find(key);
    const std::string& before = waiting != place_of_key.end() ? *saves[waiting->second].second
                                : last != last_saved_.end()   ? last->second
                                                              : std::string();
    const bool known = waiting != place_of_key.end() || last != last_saved_.end();
    if (StartsWith(method, "Get") && known && before == params)
      continue;
    if (waiting != place_of_key.end())
      saves[waiting->second].second = nullptr;
    place_of_key[key] = saves.size();
    saves.emplace_back(std::move(key), &params);
  }
  for (const auto& save : saves) {
    if (!save.second)
      continue;
    const std::string& key = save.first;
    const std::string& params = *save.second;
    if (!KeepBytes(key, key.size() + params.size()))
      continue;
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    auto* store = Store();
    if (!store)
      continue;
    // One step: a row the store refuses leaves the key's earlier row.
    if (store->Replace(key.c_str(), static_cast<int>(key.size()), params.c_str(),
                       static_cast<int>(params.size())))
      last_saved_[key] = params;
    else
      context_.WriteLog(2, "zego_ext recovery record refused by the store, key=" + key);
  }
}

bool ExtensionImpl::KeepKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(backup_mutex_);
  if (kept_keys_.count(key))
    return true;
  if (kept_keys_.size() >= kMaxRecoveryKeys) {
    context_.WriteLog(2, "zego_ext recovery record of a key past " +
                             std::to_string(kMaxRecoveryKeys) + " keys not saved, key=" + key);
    return false;
  }
  kept_keys_.emplace(key, 0);
  return true;
}

bool ExtensionImpl::KeepBytes(const std::string& key, size_t bytes) {
  std::lock_guard<std::mutex> lock(backup_mutex_);
  size_t& row = kept_keys_[key];
  if (kept_bytes_ - row + bytes > kMaxRecoveryBytes) {
    context_.WriteLog(2, "zego_ext recovery record past " + std::to_string(kMaxRecoveryBytes) +
                             " bytes of records not saved, key=" + key);
    return false;
  }
  kept_bytes_ = kept_bytes_ - row + bytes;
  row = bytes;
  return true;
}

int ExtensionImpl::InitCrashRecovery(bool recover, char* records, int length) {
  std::unique_ptr<char[]> buffer(records);
  if (recovery_done_)
    return 0;
  if (recovering_) {
    DebugLog("Zego Recovery thread has working ");
    return 0;
  }
  if (!recover || length <= 0 || !records)
    return 0;
  const std::string text(records, static_cast<size_t>(length));
  buffer.reset();
  // A failed attempt may have left finished threads behind.
  for (auto* thread : {&recovery_thread_, &hold_timer_thread_}) {
    if (*thread && (*thread)->joinable())
      (*thread)->join();
    thread->reset();
  }
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    recovering_ = true;
    hold_window_ = true;
  }
  try {
    hold_timer_thread_ = std::make_unique<std::thread>([this] { HoldWindowProc(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(held_mutex_);
    hold_window_ = false;  // no window: held calls wait only for the replay
  }
  // The records hold StartEngine's signature: only their count and size.
  DebugLog("Zego RecoveryInfos " + std::to_string(CountRecords(text)) + " records, " +
           std::to_string(text.size()) + " bytes");
  try {
    recovery_thread_ =
        std::make_unique<std::thread>([this, text] { ExtensionRecoveryProc(text); });
  } catch (const std::system_error&) {
    // No replay: the calls held meanwhile run once the window ends, or now
    // when no window runs either (its thread could not start).
    DebugLog("Zego recovery thread could not start");
    {
      std::lock_guard<std::mutex> lock(held_mutex_);
      recovering_ = false;
    }
    ReplayHeldCalls();
  }
  return 0;
}

void ExtensionImpl::HoldWindowProc() {
  {
    std::unique_lock<std::mutex> lock(timer_mutex_);
    timer_wake_.wait_for(lock, hold_window_length_, [this] { return stop_.load(); });
  }
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    hold_window_ = false;
  }
  ReplayHeldCalls();
}

void ExtensionImpl::ExtensionRecoveryProc(const std::string& text) {
  context_.NotifyEvent("zego_recovery_start", "1");
  DebugLog("zego recovery start.");
  ReportLiveLog(0, 0);
  if (text.empty()) {
    DebugLog("ExtensionRecoveryProc backupinfo too short ");
    return EndRecovery(1001);
  }
  if (!engine_) {
    DebugLog("ExtensionRecoveryProc zego_engine_ uninited");
    return EndRecovery(1003);
  }
  std::string kept = text;
  if (MethodOfKey(DropRecordThatEndedTheReplay(&kept)) == "StartEngine")
    return StartClean();
  size_t refused = 0;
  auto records = ParseRecoveryRecords(kept, &refused);
  if (refused > 0)
    context_.WriteLog(2, "zego_ext recovery records past " + std::to_string(kMaxRecoveryKeys) +
                             " keys not replayed: " + std::to_string(refused));
  {
    // What this process saves counts against the bound with what it replays.
    std::lock_guard<std::mutex> lock(backup_mutex_);
    for (const auto& record : records) {
      size_t& row = kept_keys_[record.first];
      kept_bytes_ -= row;
      row = record.first.size() + record.second.size();
      kept_bytes_ += row;
    }
  }
  if (records.empty()) {
    replay_mark_.End();
    return EndRecovery(1002);
  }
  for (const auto& record : records) {
    if (stop_)
      break;
    if (record.first.empty()) {
      DebugLog("ExtensionRecoveryProc recovery methodName empty:");
      continue;
    }
    // A record whose replay ends the process would end every later child
    // too: the mark names it to the next recovery, which drops it.
    replay_mark_.Mark(record.first);
    // Replayed calls keep their rows and are not queued again.
    Route(MethodOfKey(record.first), record.second, &recovery_callback_);
  }
  replay_mark_.End();
  ReportLiveLog(1, 0);
  DebugLog("zego recovery end.");
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    recovering_ = false;
  }
  ReplayHeldCalls();
  recovery_done_ = true;
}

std::string ExtensionImpl::DropRecordThatEndedTheReplay(std::string* text) {
  const std::string ended = replay_mark_.TakeEndedRecord(text);
  if (ended.empty() || MethodOfKey(ended) == "StartEngine")
    return ended;
  context_.WriteLog(2, "zego_ext the process ended while replaying " + ended +
                           ": that record is dropped from the recovery");
  ReportLiveLog(2, kReplayEndedProcess);
  return ended;
}

void ExtensionImpl::StartClean() {
  // Every other record was made on the started engine: replayed without it,
  // each would fail, and the page would never learn that its engine is gone.
  context_.WriteLog(2, "zego_ext the process ended while starting the engine in a recovery: "
                       "the records are dropped and the page starts again");
  replay_mark_.End();
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    if (auto* store = Store())
      store->Clear();
  }
  context_.NotifyEvent("zego_recovery_error", std::to_string(kStartEndedProcess));
  EndRecovery(kStartEndedProcess);
}

void ExtensionImpl::EndRecovery(int error_code) {
  ReportLiveLog(2, error_code);
  ReportLiveLog(1, 0);
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    recovering_ = false;
  }
  ReplayHeldCalls();
}

void ExtensionImpl::ReplayHeldCalls() {
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    // Another drain is running and will take what arrives meanwhile. Held
    // calls run only after both the window and the replay: a stop held during
    // the replay must not reach the SDK before the replayed start it undoes.
    // Whichever of the two ends last drains them.
    if (draining_ || held_calls_.empty() || hold_window_ || recovering_)
      return;
    draining_ = true;
  }
  context_.WriteLog(1, "zego_ext doing recoverying actions start");
  for (;;) {
    std::deque<HeldCall> batch;
    {
      std::lock_guard<std::mutex> lock(held_mutex_);
      if (held_calls_.empty()) {
        draining_ = false;
        break;
      }
      batch.swap(held_calls_);
      held_bytes_ = 0;
    }
    for (const auto& call : batch) {
      if (call.method.empty()) {
        // Still answered: the caller waits for its callback.
        scaffold::AnswerFailure(call.callback, scaffold::kNoSuchMethod, "");
        continue;
      }
      context_.WriteLog(1, "zego_ext doing recoverying method:" + call.method);
      Route(call.method, call.params, call.callback);
      // A page call made during a recovery must survive a further crash.
      QueueBackup(call.method, call.params);
    }
  }
  context_.WriteLog(1, "zego_ext doing recoverying actions end");
}

int ExtensionImpl::HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) {
  if (!callback)
    return 0;
  if (g_first_heartbeat.exchange(false))
    ReportLiveLog(3, 0);
  callback->OnHeartBeat();
  return 0;
}

void ExtensionImpl::ReportLiveLog(int type, int code) {
  static const char* const kEvents[] = {"recovery_start", "recovery_end", "recovery_error",
                                        "recovery_heart"};
  if (type < 0 || type > 3)
    return;
  Json::Value inner(Json::objectValue);
  inner["role"] = "-";
  inner["room_id"] = "-";
  inner["live_sdk_type"] = "zego";
  inner["live_sdk_version"] = "-";
  inner["media_sdk_version"] = "-";
  inner["stream_id"] = "-";
  const std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  inner["time_stamp"] = stamp;
  inner["event_name"] = kEvents[type];
  if (type == 2) {
    inner["event_content"]["code"] = std::to_string(code);
    inner["event_content"]["msg"] = "";
  }
  if (type == 3)
    inner["live_status"] = true;
  Json::Value record(Json::objectValue);
  record["bl"] = "1";
  record["bt"] = "1";
  record["ft"] = "100";
  record["st"] = "6";
  for (const char* key : {"lid", "tid", "uid", "pid", "stime"})
    record[key] = "-";
  record["log_ver"] = "1";
  record["lc"] = inner;
  std::lock_guard<std::recursive_mutex> lock(context_.lock());
  zarn::extension::IExtensionManager* host = context_.host();
  if (!host)
    return;
  if (auto* api = host->GetApiDelegate()) {
    char device_id[34] = {0};
    api->GetDeviceId(device_id, 33);
    record["guid"] = std::string(device_id, strnlen(device_id, 32));
  }
  if (auto* reports = host->GetReportDelegate())
    reports->Report("live_log", platform::base::WriteCompactJson(record).c_str());
}

void ExtensionImpl::DebugLog(const std::string& text) {
  context_.WriteLog(0, text);
}

}  // namespace brenlow
