// The recovery thread's body: the stored records of the crashed process read
// back and replayed through the managers under their old ids, while the page
// calls that arrive meanwhile are held. Replayed calls answer into the
// extension's shared NullMethodCallback, so no page ever sees them.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "plugins/lumeth/extension_impl.h"
#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_player_manager.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/recovery_parse.h"
#include "plugins/lumeth/rtc_player_manager.h"

namespace lumeth {

namespace {

// Recorded parameters hold push addresses and stream keys: they are logged
// only through the engine's log, which redacts them.
void LogRedacted(ExtensionImpl* extension, const std::string& text) {
  if (MediaStreamEngine* engine = extension->engine())
    engine->Log(0, text);
}

bool IsLiveName(const BackupFilters& filters, const std::string& method) {
  return filters.live_capture_names.count(method) || filters.live_player_names.count(method);
}

void CreateLiveCapturer(ExtensionImpl* extension, const std::string& params, int id,
                        int window_state, int screen_index) {
  MediaStreamEngine* engine = extension->engine();
  LiveCaptureManager* manager = engine ? engine->live_capture_manager() : nullptr;
  if (!manager)
    return;
  manager->CreateCapturer(params, extension->replay_callback().get(), id, window_state,
                          screen_index);
}

void CreateLivePlayer(ExtensionImpl* extension, const std::string& params, int id) {
  MediaStreamEngine* engine = extension->engine();
  LivePlayerManager* manager = engine ? engine->live_player_manager() : nullptr;
  if (!manager)
    return;
  manager->CreatePlayer(params, extension->replay_callback().get(), id);
}

void CreateRtcPlayer(ExtensionImpl* extension, const std::string& params, int id) {
  MediaStreamEngine* engine = extension->engine();
  RtcPlayerManager* manager = engine ? engine->rtc_player_manager() : nullptr;
  if (!manager)
    return;
  manager->CreateRtcPlayer(params, extension->replay_callback().get(), id);
}

// Replays the live segment's creations and live actions under the last live
// id it names. Returns whether it replayed them.
bool MakeLiveAction(ExtensionImpl* extension, const std::string& segment) {
  const BackupFilters& filters = extension->filters();
  std::vector<RecoveryRecord> actions;
  // The last id of any live record, and of the capturer's and the player's
  // own: each is re-created under its own id, never under the other's.
  int live_id = 0, capture_id = 0, player_id = 0;
  for (const RecoveryRecord& record : ParseRecoveryRecords(segment)) {
    const RecoveryKey key = SplitRecoveryKey(record.first);
    const bool creation =
        key.method == "CreateLiveCapture" || key.method == "CreateLivePlayer";
    if (creation && !actions.empty()) {
      actions.insert(actions.begin(), record);
    } else if (IsLiveName(filters, key.method)) {
      if (key.id_number > 0) {
        live_id = key.id_number;
        if (filters.live_capture_names.count(key.method))
          capture_id = key.id_number;
        else
          player_id = key.id_number;
      }
      actions.push_back(record);
    }
  }
  if (actions.empty()) {
    extension->ReportRecoveryEvent("recovery_error", 2, 0);
    LogRedacted(extension, "MakeLiveAction has not useful liveaction: ");
    return false;
  }
  if (live_id == 0) {
    extension->ReportRecoveryEvent("recovery_error", 3, 0);
    LogRedacted(extension, "MakeLiveAction liveid can not get old value");
    return false;
  }
  for (const RecoveryRecord& record : actions) {
    const std::string method = SplitRecoveryKey(record.first).method;
    extension->replay_mark()->Mark(record.first);
    if (method == "CreateLiveCapture")
      CreateLiveCapturer(extension, record.second, capture_id ? capture_id : live_id, -1, -1);
    else if (method == "CreateLivePlayer")
      CreateLivePlayer(extension, record.second, player_id ? player_id : live_id);
    else
      extension->ForwardCall(method, record.second, extension->replay_callback().get());
  }
  return true;
}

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

struct Replayed {
  std::string key;  // the store's, which the replay mark names
  std::string method;
  std::string data;
  // A live creation or live action, which the live segment may have
  // replayed already.
  bool live;
};

struct Classified {
  std::vector<Replayed> creations;
  std::vector<Replayed> actions;
  int live_capture_id = 0;
  int live_player_id = 0;
  std::vector<int> rtc_player_ids;
  int window_state = -1;
  int screen_index = -1;
  int id_base = 0;
};

// The base of a device check's end record; 0 for anything unusable. Stored
// texts hold single quotes for double ones.
int IdBaseOf(const std::string& data) {
  std::string text = data;
  for (char& c : text) {
    if (c == '\'')
      c = '"';
  }
  Json::Value value;
  if (!ParseJson(text, &value) || !value.isObject() || !value["base"].isInt())
    return 0;
  return std::max(0, std::min(value["base"].asInt(), kMaxRecoveryId));
}

Classified Classify(ExtensionImpl* extension, const std::vector<RecoveryRecord>& records) {
  Classified result;
  int current_id = 0;
  for (const RecoveryRecord& record : records) {
    const RecoveryKey key = SplitRecoveryKey(record.first);
    if (key.has_number)
      current_id = key.id_number;
    if (key.method.empty()) {
      LogRedacted(extension, "ExtensionRecoveryProc recovery methodName empty:" + record.first);
      continue;
    }
    const std::string& method = key.method;
    const std::string& data = record.second;
    if (method == "SetLivePlayerRenderId")
      result.live_player_id = current_id;
    else if (method == "SetLiveCaptureRenderId")
      result.live_capture_id = current_id;
    else if (method == "SetPlayRenderID")
      result.rtc_player_ids.push_back(current_id);
    else if (method == "EXTENSIONSCREENFULLORNORMAL")
      result.window_state = WindowStateOf(data);
    else if (method == "EXTENSIONSCREENNUM")
      result.screen_index = ScreenIndexOf(data, result.screen_index);
    if (method == kIdBaseRecord) {
      result.id_base = std::max(result.id_base, IdBaseOf(data));
      continue;
    }
    Replayed replayed{record.first, method, data, IsLiveName(extension->filters(), method)};
    if (method == "CreateRtcCapture" || method == "CreateRtcPlayer" ||
        method == "CreateLiveCapture" || method == "CreateLivePlayer") {
      result.creations.push_back(std::move(replayed));
    } else {
      result.actions.push_back(std::move(replayed));
    }
  }
  return result;
}

}  // namespace

void ExtensionRecoveryProc(ExtensionImpl* extension, const std::string& handed) {
  if (MediaStreamEngine* engine = extension->engine())
    engine->NotifyEvent("live_recovery_start", "1");
  LogRedacted(extension, "ExtensionRecoveryProc backupinfo: " + handed);
  // A record whose replay ended the last process would end this one too.
  std::string text = handed;
  const std::string ended = extension->replay_mark()->TakeEndedRecord(&text);
  if (!ended.empty()) {
    extension->ReportRecoveryEvent("recovery_error", kReplayEndedProcess, 0);
    extension->Log(3, "ExtensionRecoveryProc the process ended while replaying " + ended +
                          ": that record is dropped from the recovery");
  }
  const RecoverySegments segments = SplitRecoverySegments(text);
  LogRedacted(extension, "ExtensionRecoveryProc realBackupInfo: " + segments.real);
  const std::vector<RecoveryRecord> records = ParseRecoveryRecords(segments.real);
  bool live_replayed = false;
  if (!segments.live.empty())
    live_replayed = MakeLiveAction(extension, segments.live);
  Classified plan = Classify(extension, records);
  // When the live segment is the real part itself, its live records were
  // just replayed: each record is replayed once.
  const bool skip_live = live_replayed && segments.overlapping;
  if (plan.creations.empty() || plan.actions.empty()) {
    extension->ReportRecoveryEvent("recovery_error", 4, 0);
    LogRedacted(extension, std::string("ExtensionRecoveryProc backup has not useful actions") +
                               (plan.creations.empty() ? " rtc_create_actions_list is empty"
                                                       : " rtc_actions_list is empty"));
    extension->replay_mark()->End();
    extension->ReplayDelayedCalls();
    return;
  }
  std::sort(plan.rtc_player_ids.begin(), plan.rtc_player_ids.end());
  plan.rtc_player_ids.erase(std::unique(plan.rtc_player_ids.begin(), plan.rtc_player_ids.end()),
                            plan.rtc_player_ids.end());
  NullMethodCallback* sink = extension->replay_callback().get();
  // Objects made after a device check get the ids they had, not the check's.
  if (plan.id_base > 0)
    RaiseMediaObjectId(plan.id_base);
  size_t rtc_players = 0;
  for (const Replayed& creation : plan.creations) {
    if (skip_live && creation.live)
      continue;
    const std::string& method = creation.method;
    const std::string& data = creation.data;
    extension->replay_mark()->Mark(creation.key);
    if (method == "CreateLiveCapture") {
      CreateLiveCapturer(extension, data, plan.live_capture_id, plan.window_state,
                         plan.screen_index);
    } else if (method == "CreateLivePlayer") {
      CreateLivePlayer(extension, data, plan.live_player_id);
    } else if (method == "CreateRtcPlayer") {
      const size_t k = rtc_players++;
      if (k < plan.rtc_player_ids.size())
        CreateRtcPlayer(extension, data, plan.rtc_player_ids[k]);
    } else {
      extension->ForwardCall(method, data, sink);
    }
  }
  for (const Replayed& action : plan.actions) {
    if (skip_live && action.live)
      continue;
    extension->replay_mark()->Mark(action.key);
    extension->ForwardCall(action.method, action.data, sink);
  }
  extension->replay_mark()->End();
  extension->ReportRecoveryEvent("recovery_end", 0, 0);
  LogRedacted(extension, "ExtensionRecoveryProc recovery end");
  extension->ReplayDelayedCalls();
  extension->MarkRecoveryDone();
}

}  // namespace lumeth
