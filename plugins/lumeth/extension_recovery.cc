// The recovery thread's body: the stored records of the crashed process read
// back and replayed, while the page calls that arrive meanwhile are held.
// Replayed calls answer into sinks no page sees.
//
// The order of a replay, all of it in ExtensionRecoveryProc below:
//  1. The records, in store order. The store holds one record per key, in the
//     order of each key's latest call, and only the records of the objects
//     alive at the crash: an object's records leave it when the object is
//     destroyed (`RecoveryLedger`). A record whose replay ended the last
//     process is dropped first (`scaffold::ReplayMark`).
//  2. Every creation, in store order, under the ids its key recorded: the
//     live capturers (with their window's screen and full-screen state), the
//     live players, the RTC players and the RTC capturers. So exactly the
//     objects alive at the crash come back, each under the id the page knows.
//  3. Every other record, in store order, except those of an object that
//     could not be made again. Among them the destroy of one object of a
//     screen with camera that the page destroyed alone: its creation came
//     back whole in step 2 for the other object, and the destroy undoes the
//     one that was gone.
//  4. "recovery_end", then the held calls.
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "plugins/lumeth/extension_impl.h"
#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_player_manager.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/object_kinds.h"
#include "plugins/lumeth/recovery_ledger.h"
#include "plugins/lumeth/recovery_parse.h"
#include "plugins/lumeth/rtc_capture_manager.h"
#include "plugins/lumeth/rtc_player_manager.h"

namespace lumeth {

namespace {

// Recorded parameters hold push addresses and stream keys: they are logged
// only through the engine's log, which redacts them.
void LogRedacted(ExtensionImpl* extension, const std::string& text) {
  if (MediaStreamEngine* engine = extension->engine())
    engine->Log(0, text);
}

// The id a replayed creation answered; 0 when it failed.
class CreationAnswer : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override {}
  void OnSucceed(const char* text, int length) override {
    Json::Value answer;
    if (text && length > 0 && ParseJson(std::string(text, static_cast<size_t>(length)), &answer) &&
        answer.isObject() && answer["id"].isInt() && id_ == 0) {
      id_ = answer["id"].asInt();
    }
  }
  int id() const { return id_; }

 private:
  int id_ = 0;
};

// The window state of a full-screen record: 1 for {"value": "1"}, else 0.
int WindowStateOf(const std::string& data) {
  Json::Value value;
  if (!ParseJson(data, &value) || !value.isObject())
    return 0;
  const Json::Value& state = value["value"];
  return state.isString() && state.asString() == "1" ? 1 : 0;
}

// The screen of a screen record; -1 (the default screen) for anything
// unusable. The window checks the index against the screens it has.
int ScreenIndexOf(const std::string& data, int current) {
  Json::Value value;
  if (!ParseJson(data, &value) || !value.isObject() || !value["scenenum"].isInt())
    return current;
  const int index = value["scenenum"].asInt();
  return index < 0 ? -1 : index;
}

struct Step {
  std::string key;  // the store's, which the replay mark names
  std::string method;
  std::string data;
  int id = 0;         // a creation's recorded id (0: none), or the object an action names
  int camera_id = 0;  // a creation's camera
};

struct ReplayPlan {
  std::vector<Step> creations;
  std::vector<Step> actions;
  int window_state = -1;
  int screen_index = -1;
};

// Stores an older version wrote hold records that are no calls.
bool IsMarkRecord(const std::string& method) {
  return method == "EXTENSION_SDK_CHANGE_" || method == "EXTENSIONIDBASE";
}

ReplayPlan PlanReplay(ExtensionImpl* extension, const std::vector<RecoveryRecord>& records) {
  ReplayPlan plan;
  for (const RecoveryRecord& record : records) {
    const RecoveryKey key = SplitRecoveryKey(record.first);
    if (key.method.empty()) {
      LogRedacted(extension, "ExtensionRecoveryProc recovery methodName empty:" + record.first);
      continue;
    }
    if (IsMarkRecord(key.method))
      continue;
    Step step{record.first, key.method, record.second};
    if (key.method == "EXTENSIONSCREENFULLORNORMAL")
      plan.window_state = WindowStateOf(record.second);
    else if (key.method == "EXTENSIONSCREENNUM")
      plan.screen_index = ScreenIndexOf(record.second, plan.screen_index);
    if (IsCreationMethod(key.method)) {
      CreationIds(record.first, &step.id, &step.camera_id);
      plan.creations.push_back(std::move(step));
    } else {
      step.id = key.has_number ? key.id_number : 0;
      plan.actions.push_back(std::move(step));
    }
  }
  return plan;
}

// Makes the object of a creation record again under its recorded ids; the
// id it was made under (0 when it was not made).
int Recreate(ExtensionImpl* extension, const ReplayPlan& plan, const Step& creation) {
  MediaStreamEngine* engine = extension->engine();
  if (!engine)
    return 0;
  CreationAnswer answer;
  const std::string& data = creation.data;
  const ObjectKindEntry* kind = KindOfCreation(creation.method);
  if (!kind)
    return 0;
  switch (kind->kind) {
    case ObjectKind::kLiveCapture:
      if (LiveCaptureManager* manager = engine->live_capture_manager())
        manager->CreateCapturer(data, &answer, creation.id, plan.window_state, plan.screen_index,
                                creation.camera_id);
      break;
    case ObjectKind::kLivePlayer:
      if (LivePlayerManager* manager = engine->live_player_manager())
        manager->CreatePlayer(data, &answer, creation.id);
      break;
    case ObjectKind::kRtcPlayer:
      if (RtcPlayerManager* manager = engine->rtc_player_manager())
        manager->CreateRtcPlayer(data, &answer, creation.id);
      break;
    case ObjectKind::kRtcCapture:
      if (creation.id == 0) {
        // The shared RTC capturer: it has no id.
        extension->ForwardCall(creation.method, data, extension->replay_callback().get());
      } else if (RtcCaptureManager* manager = engine->rtc_capture_manager()) {
        manager->CreateCapturer(data, &answer, creation.id, creation.camera_id);
      }
      break;
  }
  return answer.id();
}

}  // namespace

void ExtensionRecoveryProc(ExtensionImpl* extension, const std::string& handed) {
  if (MediaStreamEngine* engine = extension->engine())
    engine->NotifyEvent("live_recovery_start", "1");
  LogRedacted(extension, "ExtensionRecoveryProc backupinfo: " + handed);
  // 1. The records, without one whose replay ended the last process.
  std::string text = handed;
  const std::string ended = extension->replay_mark()->TakeEndedRecord(&text);
  if (!ended.empty()) {
    extension->ReportRecoveryEvent("recovery_error", kReplayEndedProcess, 0);
    extension->Log(3, "ExtensionRecoveryProc the process ended while replaying " + ended +
                          ": that record is dropped from the recovery");
  }
  LogRedacted(extension, "ExtensionRecoveryProc realBackupInfo: " + text);
  const std::vector<RecoveryRecord> records = ParseRecoveryRecords(text);
  // This process goes on keeping the crashed one's records.
  extension->ledger()->Seed(records);
  const ReplayPlan plan = PlanReplay(extension, records);
  if (plan.creations.empty()) {
    extension->ReportRecoveryEvent("recovery_error", 4, 0);
    LogRedacted(extension, "ExtensionRecoveryProc backup has not useful actions"
                           " rtc_create_actions_list is empty");
    extension->replay_mark()->End();
    extension->ReplayDelayedCalls();
    return;
  }
  // 2. The objects alive at the crash, under their ids.
  std::set<int> lost;
  for (const Step& creation : plan.creations) {
    extension->replay_mark()->Mark(creation.key);
    const int made = Recreate(extension, plan, creation);
    if (creation.id != 0 && made != creation.id) {
      // Its records would reach no object, or another one.
      lost.insert(creation.id);
      if (creation.camera_id != 0)
        lost.insert(creation.camera_id);
      extension->Log(3, "ExtensionRecoveryProc " + creation.key +
                            " was not made again: its records are not replayed");
    }
  }
  // 3. Every other record, on the objects that are back.
  NullMethodCallback* sink = extension->replay_callback().get();
  for (const Step& action : plan.actions) {
    if (action.id != 0 && lost.count(action.id))
      continue;
    extension->replay_mark()->Mark(action.key);
    extension->ForwardCall(action.method, action.data, sink);
  }
  // 4. The end, then the held calls.
  extension->replay_mark()->End();
  extension->ReportRecoveryEvent("recovery_end", 0, 0);
  LogRedacted(extension, "ExtensionRecoveryProc recovery end");
  extension->ReplayDelayedCalls();
  extension->MarkRecoveryDone();
}

}  // namespace lumeth
