// Brenlow's crash recovery: the replay of the saved calls after a crash, the
// page's calls held meanwhile, the heartbeat and the live_log reports.
//
// The order of a replay, all of it in ExtensionRecoveryProc below:
//  1. The records: one per key, each key's latest call, and only those of
//     what was alive at the crash (a stop of the SDK empties the store, a
//     stop of a stream takes its plays' rows, `RecoveryRows`). The record
//     whose replay ended the last process is dropped first
//     (`scaffold::ReplayMark`); when it started the SDK, nothing can be
//     replayed on it: the plug-in starts clean and the page starts again.
//  2. Every record that starts the SDK (StartEngine, the page's InitSDK), in
//     store order (`ReplayOrder`).
//  3. Every other record, in store order: the room, the streams, the
//     settings, each made on the started SDK.
//  4. "recovery_end", then the held calls.
#include <ctime>
#include <cstring>
#include <system_error>

#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/brenlow/extension_impl.h"
#include "plugins/brenlow/recovery_records.h"
#include "plugins/scaffold/method_answer.h"

namespace brenlow {
namespace {

// One per load of the library: the first heartbeat of a process reports.
std::atomic<bool> g_first_heartbeat{true};

size_t CountRecords(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find("<extensiion_recovery>"); at != std::string::npos;
       at = text.find("<extensiion_recovery>", at + 1))
    ++count;
  return count;
}

}  // namespace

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
  if (StartsTheSdk(MethodOfKey(DropRecordThatEndedTheReplay(&kept))))
    return StartClean();
  size_t refused = 0;
  auto records = ReplayOrder(ParseRecoveryRecords(kept, &refused));
  if (refused > 0)
    context_.WriteLog(2, "zego_ext recovery records past " + std::to_string(kMaxRecoveryKeys) +
                             " keys not replayed: " + std::to_string(refused));
  {
    // What this process saves goes on from what it replays.
    std::lock_guard<std::mutex> lock(rows_mutex_);
    rows_.Seed(records);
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
  if (ended.empty() || StartsTheSdk(MethodOfKey(ended)))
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
  // The records go before the mark and its token: a process killed between
  // the two leaves no record to replay, where the other order would leave
  // every record, the start that ended the last process first, with no mark
  // to name it.
  {
    std::lock_guard<std::recursive_mutex> lock(context_.lock());
    if (auto* store = Store())
      store->Clear();
  }
  {
    std::lock_guard<std::mutex> lock(rows_mutex_);
    rows_.Clear();
  }
  replay_mark_.End();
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
      // A page call made during a recovery must survive a further crash.
      if (Route(call.method, call.params, call.callback))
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


}  // namespace brenlow
