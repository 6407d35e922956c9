#include "plugins/lumeth/extension_impl.h"

#include <system_error>

#include <json/json.h>

#include "platform/base/url.h"
#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/answer_probe.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_managers.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"
#include "zarn/extension/extension_api_delegate.h"
#include "zarn/extension/extension_manager.h"
#include "zarn/extension/extension_media_delegate.h"
#include "zarn/extension/extension_report_delegate.h"

namespace lumeth {
namespace {

// The name this plug-in registers its heartbeat and store under; it equals
// the extension id of its manifest.
constexpr const char kExtensionName[] = "live";
constexpr int kExtensionNameLength = 4;
constexpr auto kWriterPace = std::chrono::milliseconds(15);
constexpr int kDeviceIdBuffer = 33;
constexpr int kMaxFrameSide = 16384;

}  // namespace

ExtensionImpl::ExtensionImpl(RecoveryProcedure recovery)
    : recovery_procedure_(std::move(recovery)),
      replay_callback_(std::make_shared<NullMethodCallback>()),
      replay_mark_(
          kExtensionName,
          kRecoveryKeyPrefix,
          [this](const std::string& name) -> zarn::extension::ICrashRecorveryDataPersistentStore* {
            // The stores outlive the recovery thread, which Uninitialize
            // joins while the host is attached.
            zarn::extension::IExtensionCrashRecoveryDelegate* delegate = CrashRecoveryDelegate();
            return delegate ? delegate->GetPersistentStore(name.c_str(),
                                                           static_cast<int>(name.size()))
                            : nullptr;
          },
          [this](const std::string& text) { Log(3, "vmExt " + text); },
          &stop_) {}

ExtensionImpl::~ExtensionImpl() {
  // A host that unloads without Uninitialize still leaves no thread behind.
  stop_ = true;
  stop_changed_.notify_all();
  JoinRecoveryThread();
  if (writer_thread_.joinable())
    writer_thread_.join();
}

ExtensionImpl* ExtensionImpl::Instance() {
  static ExtensionImpl instance;
  return &instance;
}

zarn::extension::IExtensionCrashRecoveryDelegate* ExtensionImpl::CrashRecoveryDelegate() {
  std::lock_guard<std::recursive_mutex> lock(context_.lock());
  zarn::extension::IExtensionManager* host = context_.host();
  return host ? host->GetCrashRecoveryDelegate() : nullptr;
}

zarn::extension::ICrashRecorveryDataPersistentStore* ExtensionImpl::Store() {
  zarn::extension::IExtensionCrashRecoveryDelegate* delegate = CrashRecoveryDelegate();
  return delegate ? delegate->GetPersistentStore(kExtensionName, kExtensionNameLength) : nullptr;
}

int ExtensionImpl::Initialize(zarn::extension::IExtensionManager* host,
                              zarn::extension::IExtensionEventNotify* events) {
  std::lock_guard<std::mutex> life_cycle(life_cycle_lock_);
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    if (context_.initialized())
      return -1;
    context_.Attach(host, events);
  }
  // The capture windows' GUI thread lives until Uninitialize.
  platform::gui_thread::AddUser();
  zarn::extension::IExtensionCrashRecoveryDelegate* delegate = CrashRecoveryDelegate();
  if (delegate)
    delegate->RegisterHeartBeat(this, kExtensionName, kExtensionNameLength);
  MediaStreamEngine* engine = &MediaStreamEngine::GetInstance();
  engine->Initialize(&context_);
  // Published only once the engine is ready: a page call on another thread
  // never reaches a half-initialised engine.
  engine_ = engine;
  filters_ = InitBackupFilters();
  // A writer of an earlier Initialize was joined by Uninitialize; its stop
  // flag must not end the new one at once.
  stop_ = false;
  writer_thread_ = std::thread([this] { BackupWriterProc(); });
  {
    std::lock_guard<std::mutex> lock(replay_callback_lock_);
    replay_callback_ = std::make_shared<NullMethodCallback>();
  }
  if (delegate)
    delegate->NotifyInitFinish(kExtensionName, kExtensionNameLength);
  return 0;
}

int ExtensionImpl::Uninitialize() {
  std::lock_guard<std::mutex> life_cycle(life_cycle_lock_);
  stop_ = true;
  stop_changed_.notify_all();
  // A running recovery still answers its held calls before the engine goes.
  JoinRecoveryThread();
  if (MediaStreamEngine* engine = engine_.exchange(nullptr))
    engine->Uninitialize();
  if (writer_thread_.joinable())
    writer_thread_.join();
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    if (!context_.initialized())
      return -1;
  }
  // The engine has closed every window: the GUI thread stops now, before the
  // process's end, while all of Qt is still there. Without the context's
  // lock, which a last task on that thread may take.
  platform::gui_thread::RemoveUser();
  std::lock_guard<std::recursive_mutex> lock(context_.lock());
  context_.Detach();
  return 0;
}

int ExtensionImpl::CallMethod(const char* method,
                              int /*method_length*/,
                              const char* params,
                              int /*params_length*/,
                              Callback* callback) {
  const std::string method_text = method ? method : "";
  const std::string params_text = params ? params : "";
  if (!HasUsableId(params_text)) {
    // An id of another type names no object and keys no record.
    const std::string text = "[ExtensionImpl::CallMethod] " + method_text + " id param error";
    Log(3, text);
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, text);
    return 0;
  }
  enum class Held { kNo, kYes, kPastBound } held = Held::kNo;
  {
    // The test and the append are one step, so no call is appended after
    // the recovery emptied the queue for the last time.
    std::lock_guard<std::mutex> lock(hold_lock_);
    if (recovering_) {
      const size_t size = method_text.size() + params_text.size();
      if (hold_queue_.size() >= kMaxHeldCalls || held_bytes_ + size > kMaxHeldBytes) {
        held = Held::kPastBound;
      } else {
        hold_queue_.push_back({method_text, params_text, callback});
        held_bytes_ += size;
        held = Held::kYes;
      }
    }
  }
  if (held == Held::kPastBound) {
    Log(3, "vm_ext is recoverying, past " + std::to_string(kMaxHeldCalls) + " held calls or " +
               std::to_string(kMaxHeldBytes) + " bytes, not done: " + method_text);
    scaffold::AnswerFailure(callback, 3, "");
    return 0;
  }
  if (held == Held::kYes) {
    if (engine_.load())
      Log(0, "vm_ext is recoverying, action delay doing method_name:" + method_text);
    return 0;
  }
  DispatchAndRecord(method_text, params_text, callback);
  return 0;
}

void ExtensionImpl::DispatchAndRecord(const std::string& method,
                                      const std::string& params,
                                      Callback* callback) {
  // A refused call changed nothing a recovery could restore: only an
  // accepted one is recorded.
  AnswerProbe probe(callback, [&](int id, int camera_id) {
    QueueBackup(method, params, id, camera_id);
  });
  Dispatch(method, params, &probe);
  probe.Finish();
}

void ExtensionImpl::Dispatch(const std::string& method,
                             const std::string& params,
                             Callback* callback) {
  if (method == "StartEngine")
    StartEngine(params, callback);
  else if (method == "DestroyEngine")
    DestroyEngine(callback);
  else
    ForwardCall(method, params, callback);
}

void ExtensionImpl::StartEngine(const std::string& params, Callback* callback) {
  MediaStreamEngine* engine = engine_.load();
  // Without an engine there is no context to read: the answer of every
  // forwarded call in that state.
  if (!engine) {
    scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    return;
  }
  Json::Value object;
  if (!ParseJson(params, &object)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, "json params parse error");
    return;
  }
  if (!object.isObject() || !object["appId"].isString()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, "json params error");
    return;
  }
  std::string name;
  engine->GetSdkName(&name);
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    zarn::extension::IExtensionManager* host = context_.host();
    if (!host) {
      scaffold::AnswerFailure(callback, scaffold::kHostNotReady, "");
      return;
    }
    if (zarn::extension::IExtensionMediaStreamDelegate* media = host->GetMediaStreamDelegate())
      media->RegisterProvider(name.c_str(), static_cast<int>(name.size()), this);
  }
  scaffold::AnswerSuccess(callback, "");
}

void ExtensionImpl::DestroyEngine(Callback* callback) {
  if (MediaStreamEngine* engine = engine_.exchange(nullptr))
    engine->Uninitialize();
  scaffold::AnswerSuccess(callback, "");
}

void ExtensionImpl::ForwardCall(const std::string& method,
                                const std::string& params,
                                Callback* callback) {
  MediaStreamEngine* engine = engine_.load();
  if (!engine) {
    scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    return;
  }
  engine->CallMethod(method, params, callback);
}

void ExtensionImpl::QueueBackup(const std::string& method,
                                const std::string& params,
                                int created_id,
                                int created_camera_id) {
  // A query changes nothing a recovery restores: it takes no place in the
  // queue, however often a page sends it.
  if (filters_.query_names.count(method))
    return;
  BackupRecord record;
  record.method = method;
  record.params = params;
  record.key = IsCreationMethod(method) && created_id > 0
                   ? CreationKey(method, created_id, created_camera_id)
                   : kRecoveryKeyPrefix + method + RecoveryKeySuffix(params);
  record.created_id = created_id;
  record.created_camera_id = created_camera_id;
  if (!backup_queue_.Push(std::move(record)))
    Log(3, "ExtensionImpl::QueueBackup backlog past " + std::to_string(kMaxBackupBytes) +
               " bytes, record not kept: " + method);
}

size_t ExtensionImpl::backup_queue_length() {
  return backup_queue_.size();
}

void ExtensionImpl::ReplayDelayedCalls() {
  for (;;) {
    std::deque<HeldCall> round;
    {
      std::lock_guard<std::mutex> lock(hold_lock_);
      if (hold_queue_.empty()) {
        // In the same step as the last look at the queue: a call that comes
        // after this runs at once instead of being held.
        recovering_ = false;
        return;
      }
      round.swap(hold_queue_);
      held_bytes_ = 0;
    }
    Log(0, "vm_ext doing recoverying actions start");
    for (const HeldCall& call : round) {
      Log(0, "vm_ext doing recoverying method:" + call.method);
      // Recorded like any page call, so a second crash does not lose what
      // the page did during the first recovery.
      DispatchAndRecord(call.method, call.params, call.callback);
    }
    Log(0, "vm_ext doing recoverying actions end");
  }
}

bool ExtensionImpl::BackupPass() {
  std::deque<BackupRecord> records = backup_queue_.TakeAll();
  if (records.empty())
    return false;
  // The store is called without the queue's lock, so a page call never waits
  // for it; the one writer keeps the order.
  zarn::extension::ICrashRecorveryDataPersistentStore* store = Store();
  if (!store)
    return true;
  // Records past the store's bounds: one log line a pass, however many.
  size_t refused_count = 0;
  std::string first_refused;
  for (const BackupRecord& record : records) {
    std::string refused;
    for (const StoreStep& step : ledger_.Apply(record, &refused)) {
      const std::string& key = step.key;
      const bool done =
          step.kind == StoreStep::Kind::kRemove
              ? store->Remove(key.c_str(), static_cast<int>(key.size()))
              : store->Replace(key.c_str(), static_cast<int>(key.size()), step.data.c_str(),
                               static_cast<int>(step.data.size()));
      if (!done)
        Log(3, "ExtensionImpl::BackupPass store refused the record " + key);
    }
    if (!refused.empty() && refused_count++ == 0)
      first_refused = refused;
  }
  if (refused_count > 0) {
    Log(3, "ExtensionImpl::BackupPass past " + std::to_string(kMaxStoredRecords) +
               " records, " + std::to_string(kMaxUnownedRecords) + " without an object or " +
               std::to_string(kMaxStoredBytes) + " bytes kept, " +
               std::to_string(refused_count) + " records not kept, the first: " + first_refused);
  }
  return true;
}

void ExtensionImpl::BackupWriterProc() {
  while (!stop_) {
    BackupPass();
    std::unique_lock<std::mutex> lock(stop_lock_);
    stop_changed_.wait_for(lock, kWriterPace, [this] { return stop_.load(); });
  }
}

void ExtensionImpl::JoinRecoveryThread() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(recovery_thread_lock_);
    finished = std::move(recovery_thread_);
  }
  if (finished.joinable())
    finished.join();
}

int ExtensionImpl::InitCrashRecovery(bool recover, char* records, int length) {
  // The buffer is ours from here on, whatever happens to the recovery.
  std::unique_ptr<char[]> buffer(records);
  if (recovery_done_)
    return 0;
  if (recovering_) {
    Log(0, "vmExt Recovery thread has working ");
    return 0;
  }
  if (!recover || !buffer) {
    if (!buffer && engine_.load())
      Log(0, "InitCrashRecovery start InitCrashRecovery but data is null");
    ReportRecoveryEvent("recovery_error", 1, 0);
    return 0;
  }
  recovering_ = true;
  ReportRecoveryEvent("recovery_start", 0, 0);
  Log(0, "InitCrashRecovery start ");
  // An earlier recovery has ended (recovering was clear): collect its thread.
  JoinRecoveryThread();
  const std::string text(buffer.get());
  buffer.reset();
  if (length != static_cast<int>(text.size()))
    Log(0, "InitCrashRecovery string data count error:" + std::to_string(length));
  Log(0, "InitCrashRecovery: " + text);
  {
    std::lock_guard<std::mutex> lock(replay_callback_lock_);
    replay_callback_ = std::make_shared<NullMethodCallback>();
  }
  try {
    std::lock_guard<std::mutex> lock(recovery_thread_lock_);
    recovery_thread_ = std::thread([this, text] { recovery_procedure_(this, text); });
  } catch (const std::system_error&) {
    // No thread: the calls held meanwhile still get their answers.
    Log(0, "InitCrashRecovery could not start the recovery thread");
    ReplayDelayedCalls();
  }
  return 0;
}

int ExtensionImpl::HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) {
  bool alive = false;
  if (MediaStreamEngine* engine = engine_.load()) {
    std::lock_guard<std::recursive_mutex> lock(engine->engine_lock());
    RtcCaptureManager* rtc = engine->rtc_capture_manager();
    LiveCaptureManager* live = engine->live_capture_manager();
    alive = (rtc && rtc->IsSharedCapturerActive()) || (live && live->IsAllAlive());
  }
  const bool answered = alive && callback;
  if (answered)
    callback->OnHeartBeat();
  if (first_heartbeat_.exchange(false))
    ReportRecoveryEvent("recovery_heart", 0, answered ? 1 : 0);
  return 0;
}

std::shared_ptr<NullMethodCallback> ExtensionImpl::replay_callback() {
  std::lock_guard<std::mutex> lock(replay_callback_lock_);
  return replay_callback_;
}

void ExtensionImpl::Log(int level, const std::string& text) {
  if (MediaStreamEngine* engine = engine_.load()) {
    engine->Log(level, text);
    return;
  }
  context_.WriteLog(level, platform::base::RedactUrlsForLog(text));
}

void ExtensionImpl::ReportRecoveryEvent(const std::string& name, int code, int live_status) {
  std::string device_id;
  zarn::extension::IExtensionReportDelegate* report = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    zarn::extension::IExtensionManager* host = context_.initialized() ? context_.host() : nullptr;
    if (host) {
      if (zarn::extension::IExtensionApiDelegate* api = host->GetApiDelegate()) {
        char buffer[kDeviceIdBuffer] = {};
        api->GetDeviceId(buffer, kDeviceIdBuffer);
        buffer[kDeviceIdBuffer - 1] = '\0';
        device_id = buffer;
      }
      report = host->GetReportDelegate();
    }
  }
  if (!report)
    return;
  Json::Value record = BuildLiveLogRecord(device_id);
  record["lc"]["event_name"] = name;
  record["lc"]["time_stamp"] = static_cast<Json::Int64>(GetLocalTimeMs());
  if (name == "recovery_error") {
    Json::Value content(Json::objectValue);
    content["code"] = code;
    content["msg"] = RecoveryErrorMessage(code);
    record["lc"]["event_content"] = content;
  } else if (name == "recovery_heart") {
    Json::Value content(Json::objectValue);
    content["live_status"] = live_status;
    record["lc"]["event_content"] = content;
  }
  report->Report("live_log", StyledJson(record).c_str());
}

bool IsReadableExternalFrame(const uint8_t* y,
                             const uint8_t* u,
                             const uint8_t* v,
                             int y_stride,
                             int u_stride,
                             int v_stride,
                             int width,
                             int height) {
  if (!y || !u || !v || width <= 0 || height <= 0 || width > kMaxFrameSide ||
      height > kMaxFrameSide) {
    return false;
  }
  const int chroma_width = (width + 1) / 2;
  return y_stride >= width && u_stride >= chroma_width && v_stride >= chroma_width;
}

}  // namespace lumeth
