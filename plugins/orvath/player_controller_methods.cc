// The page methods of the player plug-in that log in and out and drive playback.
// Every member is type-checked before it is read: a value of the wrong type is
// the method's parameter error.
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/base/json.h"
#include "platform/base/shown_text.h"
#include "plugins/orvath/player_controller.h"
#include "plugins/orvath/player_controller_params.h"
#include "plugins/orvath/player_folders.h"
#include "plugins/orvath/player_manager.h"
#include "plugins/scaffold/extension_context.h"

using orvath::NowMs;
using orvath::OptionalBool;
using orvath::OptionalInt64;
using orvath::OptionalString;
using orvath::StringArray;
using zarn::extension::IExtensionMethodCallback;

// Runs on a call from the player library; |context| is the controller that OnCallMethod_Init
// passed to jw_jwLogin. A state is stored and sent to the page only while accepting_login_states_
// is set. Init sets that flag just before the login and UnInit clears it before the logout, so a
// state that comes later is logged and changes nothing.
void CPlayerController::LoginStateCallBack(int state, int, void* context) {
  if (!context)
    return;
  auto* self = static_cast<CPlayerController*>(context);
  if (!self->accepting_login_states_) {
    self->Log(1, "LoginStateCallBack after logout, loginState:" + std::to_string(state));
    return;
  }
  // Init reads this flag once jw_jwLogin has returned. When it is set, the state stored here
  // stands; when it is not, Init puts login_state_ to 0 itself.
  self->login_state_reported_ = true;
  self->login_state_ = state;
  Json::Value event(Json::objectValue);
  event["loginState"] = state;
  self->NotifyEvent("OnLoginState", event);
  self->Log(1, "LoginStateCallBack loginState:" + std::to_string(state));
}

// Logs in and brings up everything the other methods lean on, in a fixed order: parameters, device
// description, end of the old loop thread, login, reset of the playback state, position file,
// players, answer, new loop thread. The answer carries the result of the login call, and a result
// other than 0 does not cut the later steps short.
void CPlayerController::OnCallMethod_Init(const std::string& params,
                                          IExtensionMethodCallback* callback) {
  // State 0 counts as already initialised. A repeated call is answered with 0 before its
  // parameters are even parsed, and the running players are left alone.
  if (login_state_ == 0) {
    Log(1, "CPlayerController::OnCallMethod_Init player had inited");
    Answer(0, callback, "", 0);
    return;
  }
  Json::Value root;
  if (!platform::base::ParseJsonObject(params, &root) || !root["appId"].isString() ||
      !root["ak"].isString() || !root["jwId"].isString() || !root["password"].isString()) {
    Log(3, "CPlayerController::OnCallMethod_Init params error");
    Answer(-1, callback, "CPlayerController::OnCallMethod_Init params error", 0);
    return;
  }
  // The password and ak never reach the log.
  Log(1, "CPlayerController::OnCallMethod_Init appId:" + root["appId"].asString() +
             " jwId:" + root["jwId"].asString());
  const std::string guid = DeviceId();
  // The other methods test this flag before they use the manager. UnInit leaves it set, so after a
  // logout they still reach the manager, which then has no current player.
  players_made_ = true;

  const DeviceDescription device = DescribeDevice();
  jw_jwSetDeviceInfo(device.os_name.c_str(), device.cpu_name.c_str(), device.system_type.c_str(),
                     device.memory_mb, device.local_ip.c_str(), 0);
  char memory[64];
  std::snprintf(memory, sizeof(memory), "%f", static_cast<double>(device.memory_mb));
  Log(3, "CPlayerController::SetDeviceInfo osName\xEF\xBC\x9A" + device.os_name +
             " localIp:" + device.local_ip + " cpuType:" + device.cpu_name +
             " systemType:" + device.system_type + " nMemTotal:" + memory);

  // The old loop thread ends before the login, so that a login state the
  // library reports during the call is the last word.
  if (loop_running())
    Log(1, "CPlayerController::OnCallMethod_Init wait loopthread");
  StopLoopThread();
  // Cleared before states are accepted and before the login call, so a state reported while
  // jw_jwLogin runs sets it again and is not lost.
  login_state_reported_ = false;
  accepting_login_states_ = true;
  const int result = jw_jwLogin(root["appId"].asString().c_str(), root["ak"].asString().c_str(),
                                root["jwId"].asString().c_str(),
                                root["password"].asString().c_str(),
                                &CPlayerController::LoginStateCallBack, guid.c_str(), this);
  {
    // The indexes and address states belong to the playlist and are changed under its mutex.
    // Address state 0 goes with the first hls address and 2 with the first mp4 one, as
    // OnCallMethod_SeekTo sets them.
    std::lock_guard<std::mutex> lock(list_mutex_);
    current_index_ = 0;
    url_state_ = 0;
    preplay_index_ = 0;
    preplay_url_state_ = 0;
  }
  duration_ = 0;
  preplay_done_ = false;
  loading_end_reported_ = false;
  preplay_attempted_ = false;
  if (!position_file_.is_open())
    position_file_.Open(PositionFilePath());
  // A state reported during the call wins over this default. Without one the state becomes 0, the
  // value that the check at the top of this method looks for.
  if (!login_state_reported_)
    login_state_ = 0;
  // Destroys any players left from an earlier login before it creates new ones, so it has to run
  // while no loop thread is using them.
  player_manager_.InitPlayers();
  Answer(result, callback, "", 0);
  Log(1, "CPlayerController::OnCallMethod_Init jwLogin ret :" + std::to_string(result));
  // The thread starts last, when the players and the position file are set up. The joinable() test
  // matters because assigning to a std::thread that still owns a thread ends the process.
  std::lock_guard<std::mutex> lock(loop_mutex_);
  if (!loop_thread_.joinable())
    loop_thread_ = std::thread(&CPlayerController::LoopThreadProc, this);
}

// Undoes Init in reverse dependency order: login states are refused, the loop thread ends,
// preloading stops, the library logs out, and only then are the players released and the lists
// emptied. If Init never got as far as making players, the answer is -1, but the thread is still
// stopped and the queue emptied.
void CPlayerController::OnCallMethod_UnInit(const std::string&,
                                            IExtensionMethodCallback* callback) {
  int result = -1;
  // Comes first, so that a state the library reports because of the logout can neither reach the
  // page nor overwrite the 2 stored below.
  accepting_login_states_ = false;
  if (players_made_) {
    // The loop thread may be inside the manager or writing the position file:
    // it ends before the players and the file go.
    login_state_ = 2;
    StopLoopThread();
    jwHlsPreloadStop();
    result = jw_jwLogout();
    player_manager_.ReleasePlayers();
    // Taken only after the players are gone and released at the end of this branch, so it is never
    // held together with ops_mutex_ or with queue_mutex_ below.
    std::lock_guard<std::mutex> lock(list_mutex_);
    playlist_.clear();
    preload_list_.clear();
  } else {
    login_state_ = 2;
    StopLoopThread();
  }
  {
    // Commands still waiting belong to the session that just ended; left in place, they would be
    // there when the next Init starts a new thread.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    commands_.clear();
  }
  Log(1, "CPlayerController::OnCallMethod_UnInit result:" + std::to_string(result));
  Answer(result, callback, "", 0);
  position_file_.CloseAndDelete();
}

// Replaces the playlist and starts the file that NextPlayableLocked picks from it. The entries are
// first read into a local vector, so one entry with a wrong type refuses the whole call and leaves
// the old playlist as it was.
void CPlayerController::OnCallMethod_PlayFiles(const std::string& params,
                                               IExtensionMethodCallback* callback) {
  Log(1, "CPlayerController::OnCallMethod_PlayFiles params:" + platform::base::ShownText(params));
  if (!players_made_) {
    Answer(-1, callback, "CPlayerController::OnCallMethod_PlayFiles m_ptrPlayerManager==null", 0);
    return;
  }
  const char* kError = "CPlayerController::OnCallMethod_PlayFiles params error";
  Json::Value root;
  if (!platform::base::ParseJsonObject(params, &root) || !root["fileInfoList"].isArray()) {
    Log(3, "CPlayerController::ParsePlayFiles parse fileInfoList error");
    Answer(-1, callback, kError, 2);
    return;
  }
  std::vector<PlayFileRecord> records;
  for (const Json::Value& entry : root["fileInfoList"]) {
    PlayFileRecord record;
    int64_t start = 0;
    // Tested first because JsonCpp does not allow a lookup by name on a value such as a number or
    // a string. Each && after it skips the remaining reads once one has failed.
    bool valid = entry.isObject();
    valid = valid && OptionalString(entry, "id", &record.id) &&
            StringArray(entry["hls"], &record.hls) && StringArray(entry["mp4"], &record.mp4) &&
            OptionalBool(entry, "playable", &record.playable) &&
            OptionalInt64(entry, "duration", &record.duration) &&
            OptionalInt64(entry, "startPos", &start) &&
            OptionalBool(entry, "autoPlay", &record.auto_play);
    if (!valid) {
      Log(3, "CPlayerController::ParsePlayFiles parse fileInfoList error");
      Answer(-1, callback, kError, 2);
      return;
    }
    // A float holds whole milliseconds exactly up to 16777216, a little over four and a half
    // hours.
    record.start_pos = static_cast<float>(start);
    // An entry without an id or without any address is dropped quietly and is not an error. Three
    // entries of which one has an empty id give a playlist of two.
    if (!record.id.empty() && (!record.hls.empty() || !record.mp4.empty()))
      records.push_back(record);
  }
  // A list with nothing usable in it still empties the old playlist. The lock has its own block,
  // so list_mutex_ is free again before the answer is given.
  if (records.empty()) {
    std::lock_guard<std::mutex> lock(list_mutex_);
    playlist_.clear();
  }
  if (records.empty()) {
    Answer(-1, callback, "CPlayerController::OnCallMethod_PlayFiles no play file", 0);
    return;
  }
  // Lives until the method returns, so it spans the change of index, position and player as one
  // switch.
  FileSwitch file_switch(this);
  std::string url;
  PlayFileRecord chosen;
  {
    // An index into the old list means nothing in the new one, so it is -1 before the choice is
    // made. The chosen record is copied, which lets the rest of the method run without the lock.
    std::lock_guard<std::mutex> lock(list_mutex_);
    playlist_ = records;
    current_index_ = -1;
    bool mp4 = false;
    const int index = NextPlayableLocked(&url, &mp4);
    if (index >= 0) {
      chosen = playlist_[index];
      current_index_ = index;
      url_state_ = mp4 ? 2 : 0;
    }
  }
  if (url.empty()) {
    Answer(-1, callback, "CPlayerController::OnCallMethod_PlayFiles no playable file", 0);
    return;
  }
  // OnCallMethod_SeekTo limits its target by duration_ and OnCallMethod_SpeedPlay counts from
  // position_, so both must describe the new file before its player starts.
  position_ = static_cast<int64_t>(chosen.start_pos);
  duration_ = chosen.duration;
  loading_end_reported_ = false;
  preplay_done_ = false;
  first_frame_mark_ = 0;
  const int result = player_manager_.PlayNextFile(chosen.start_pos, url, chosen.auto_play);
  // The mark was put to 0 above and gets a time only when the player took the file, so a failed
  // open leaves no start time behind.
  if (result == 0) {
    SavePlayIndex();
    first_frame_mark_ = NowMs();
  }
  // Sent whatever the result was, so the page learns which address was tried even when it could
  // not be opened.
  Json::Value report(Json::objectValue);
  report["playingFilePath"] = url;
  NotifyEvent("OnReportPlayingFilePath", report);
  position_file_.Write(-1);
  Log(1, "CPlayerController::OnCallMethod_PlayFiles result:" + std::to_string(result));
  Answer(result, callback, "", 0);
}

// Starts a single address without touching the playlist or its index. The manager's PlayFile
// accepts this only while a call of PrePlayFile is still pending and returns -1 otherwise.
void CPlayerController::OnCallMethod_Play(const std::string& params,
                                          IExtensionMethodCallback* callback) {
  Log(1, "CPlayerController::OnCallMethod_Play params:" + platform::base::ShownText(params));
  Json::Value root;
  bool auto_play = true;
  int64_t start = 0;
  // Absent members keep the defaults, playing at once from 0. startTime is read as 64 bits but
  // must fit in 32: 2147483647 passes and 2147483648 is a parameter error.
  if (!platform::base::ParseJsonObject(params, &root) || !root["fileUrl"].isString() ||
      !OptionalBool(root, "autoPlay", &auto_play) || !OptionalInt64(root, "startTime", &start) ||
      start < INT32_MIN || start > INT32_MAX) {
    Log(3, "OnCallMethod_Play params error");
    Answer(-1, callback, "OnCallMethod_Play params error", 0);
    return;
  }
  int result = -1;
  if (players_made_) {
    // Zero means that the length is not known. OnCallMethod_SeekTo limits its target only for a
    // duration above 0, so the length of the previous file cannot cut off a seek in this one.
    duration_ = 0;
    position_ = start;
    result = player_manager_.PlayFile(static_cast<double>(start), root["fileUrl"].asString(),
                                       auto_play);
  }
  loading_end_reported_ = false;
  Answer(result, callback, "", 0);
}

// The write of -1 and the reset of recovering_ happen whether or not there was a player to stop.
// The playlist and its index stay, so a later seek by file id can still find its file.
void CPlayerController::OnCallMethod_Stop(const std::string&,
                                          IExtensionMethodCallback* callback) {
  const int result = players_made_ ? player_manager_.Stop() : -1;
  position_file_.Write(-1);
  recovering_ = false;
  Log(1, "CPlayerController::OnCallMethod_Stop result:" + std::to_string(result));
  Answer(result, callback, "", 0);
}

// Takes one of two paths. A fileId that differs from the current file's opens that file at
// destTime in a new player; an absent, empty or equal fileId seeks in the current player. Times
// are in milliseconds. On both paths isPause decides whether the file stands still afterwards.
void CPlayerController::OnCallMethod_SeekTo(const std::string& params,
                                            IExtensionMethodCallback* callback) {
  Log(1, "CPlayerController::OnCallMethod_SeekTo params:" + platform::base::ShownText(params));
  const char* kError = "CPlayerController::OnCallMethod_SeekTo params error";
  Json::Value root;
  bool pause = false;
  std::string file_id;
  // A time that is not finite is refused here because it is later cast to an integer for
  // position_, which is undefined for infinity and NaN.
  if (!platform::base::ParseJsonObject(params, &root) || !root["destTime"].isNumeric() ||
      !std::isfinite(root["destTime"].asDouble()) || !OptionalBool(root, "isPause", &pause) ||
      !OptionalString(root, "fileId", &file_id)) {
    Log(3, kError);
    Answer(-1, callback, kError, 0);
    return;
  }
  if (!players_made_) {
    Log(3, "CPlayerController::OnCallMethod_SeekTo m_ptrPlayerManager==nullptr");
    Answer(-1, callback, "", 0);
    return;
  }
  double dest = root["destTime"].asDouble();
  // A value above 0 is the position where a timed speed-up ends, and a seek cancels it. With
  // speed-up from 10000 for 5000 the end is 15000; a seek to 60000 clears it and returns the speed
  // to 1.0. The value -1 means no such end and needs no reset.
  const int64_t end = speed_up_end_;
  if (end > 0) {
    speed_up_end_ = 0;
    player_manager_.SetSpeed(1.0f);
  }
  int result = -1;
  if (!file_id.empty() && file_id != CurrentFileId()) {
    FileSwitch file_switch(this);
    std::string url;
    PlayFileRecord record;
    {
      std::lock_guard<std::mutex> lock(list_mutex_);
      for (size_t i = 0; i < playlist_.size(); ++i) {
        // The first record with the id decides. If it has no address at all, the search still
        // ends, |url| stays empty, the index is unchanged and the call is refused below.
        if (playlist_[i].id != file_id)
          continue;
        if (!playlist_[i].hls.empty() || !playlist_[i].mp4.empty()) {
          record = playlist_[i];
          current_index_ = static_cast<int>(i);
          // Address state and address must agree: an hls address is preferred, and mp4 is taken
          // only when there is none.
          url_state_ = record.hls.empty() ? 2 : 0;
          url = record.hls.empty() ? record.mp4[0] : record.hls[0];
        }
        break;
      }
    }
    if (url.empty()) {
      Log(3, "CPlayerController::OnCallMethod_SeekTo can not find seek destfile");
      Answer(-1, callback, "CPlayerController::OnCallMethod_SeekTo can not find seek destfile", 0);
      return;
    }
    duration_ = record.duration;
    position_ = static_cast<int64_t>(dest);
    // A target past the end becomes the end: 90000 in a file of 60000 opens at 60000. A duration
    // of 0 is unknown and sets no limit.
    if (record.duration > 0)
      dest = std::min(dest, static_cast<double>(record.duration));
    ForgetTheLeftFilesEnd();
    result = player_manager_.PlayNextFile(dest, url, !pause);
    Json::Value report(Json::objectValue);
    report["playingFilePath"] = url;
    NotifyEvent("OnReportPlayingFilePath", report);
    loading_end_reported_ = false;
    // The file was opened without starting, so the page is given the position and the file id here
    // instead of having to wait for playback.
    if (pause) {
      Json::Value event(Json::objectValue);
      event["currentPosition"] = static_cast<double>(position_.load());
      event["curFileId"] = CurrentFileId();
      NotifyEvent("OnCurrentPosition", event);
    }
  } else {
    // Read once, so the whole decision rests on one state. Only a paused or finished player needs
    // a resume; one that is already playing goes on by itself after the seek.
    const int state = last_player_state_;
    const bool resume = !pause && (state == JW_PLAYER_PAUSED || state == JW_PLAYER_FINISHED);
    if (pause)
      player_manager_.Pause();
    // Copied once, so the test against 0 and the limit use the same value even if duration_
    // changes in between.
    const int64_t duration = duration_;
    result = player_manager_.SeekTo(duration > 0 ? std::min(dest, static_cast<double>(duration))
                                                  : dest);
    // The seek goes first: a player at its end answers a resume with its end
    // again until a seek has moved it, so a resume that its thread took before
    // the seek arrived left it there instead of playing from |dest|.
    if (resume) {
      const int resumed = player_manager_.Resume();
      Log(1, "CPlayerController::OnCallMethod_SeekTo resume result:" + std::to_string(resumed));
    }
  }
  Log(1, "CPlayerController::OnCallMethod_SeekTo result:" + std::to_string(result));
  Answer(result, callback, "", 0);
}

void CPlayerController::OnCallMethod_Pause(const std::string&,
                                           IExtensionMethodCallback* callback) {
  const int result = players_made_ ? player_manager_.Pause() : -1;
  Log(1, "CPlayerController::OnCallMethod_Pause result:" + std::to_string(result));
  Answer(result, callback, "", 0);
}

// A finished player would only report its end again if it were resumed. The end of the file is
// queued instead, and the page gets 0 at once without waiting for what follows from it.
void CPlayerController::OnCallMethod_Resume(const std::string&,
                                            IExtensionMethodCallback* callback) {
  int result = -1;
  if (players_made_) {
    if (last_player_state_ == JW_PLAYER_FINISHED) {
      QueueEndOfFile();
      result = 0;
    } else {
      result = player_manager_.Resume();
    }
  }
  Log(1, "CPlayerController::OnCallMethod_Resume result:" + std::to_string(result));
  Answer(result, callback, "", 0);
}

// The number goes to the current player as the page gave it. Without a current player the answer
// is -1.
void CPlayerController::OnCallMethod_SetVolume(const std::string& params,
                                               IExtensionMethodCallback* callback) {
  Json::Value root;
  if (!platform::base::ParseJsonObject(params, &root) || !root["volumeValue"].isNumeric()) {
    Log(3, "CPlayerController::OnCallMethod_SetVolume params error:" +
               platform::base::ShownText(params));
    Answer(-1, callback, "CPlayerController::OnCallMethod_SetVolume params error:", 0);
    return;
  }
  const int result = players_made_
                         ? player_manager_.SetVolume(root["volumeValue"].asFloat())
                         : -1;
  Answer(result, callback, "", 0);
}

// Changes the speed and notes the position where the change is to end. At position 10000 with
// speedPlayTime 5000, speed_up_end_ becomes 15000.
void CPlayerController::OnCallMethod_SpeedPlay(const std::string& params,
                                               IExtensionMethodCallback* callback) {
  Json::Value root;
  // The bound of 1e15 keeps the cast to int64_t and the sum with position_ well inside 64 bits,
  // whose limit is about 9.2e18.
  if (!platform::base::ParseJsonObject(params, &root) || !root["playSpeed"].isNumeric() ||
      !root["speedPlayTime"].isNumeric() || !std::isfinite(root["speedPlayTime"].asDouble()) ||
      std::fabs(root["speedPlayTime"].asDouble()) > 1e15) {
    Log(3, "CPlayerController::OnCallMethod_SpeedPlay params error:" +
               platform::base::ShownText(params));
    Answer(-1, callback, "CPlayerController::OnCallMethod_SpeedPlay params error:", 0);
    return;
  }
  const float speed = root["playSpeed"].asFloat();
  // The value -1 stands for no timed end. It stays when the speed is the normal 1.0 or when
  // playback has no position above 0 to count from.
  speed_up_end_ = -1;
  if (position_ > 0 && speed != 1.0f)
    speed_up_end_ = position_ + static_cast<int64_t>(root["speedPlayTime"].asDouble());
  const int result = players_made_ ? player_manager_.SetSpeed(speed) : -1;
  Answer(result, callback, "", 0);
}

// Goes straight to the library and not through the manager, so it does not depend on
// players_made_.
void CPlayerController::OnCallMethod_SetUserInfo(const std::string& params,
                                                 IExtensionMethodCallback* callback) {
  Json::Value root;
  if (!platform::base::ParseJsonObject(params, &root) || !root["userName"].isString() ||
      !root["userId"].isString()) {
    Log(3, "CPlayerController::OnCallMethod_SetUserInfo params error");
    Answer(-1, callback, "CPlayerController::OnCallMethod_SetUserInfo params error", 0);
    return;
  }
  // The temporary strings live until the end of this full expression, so the pointers are valid
  // for the length of the call and no longer.
  const int result =
      jw_jwSetUserInfo(root["userName"].asString().c_str(), root["userId"].asString().c_str());
  Log(1, "CPlayerController::OnCallMethod_SetUserInfo jwSetUserInfo ret:" +
             std::to_string(result));
  Answer(result, callback, "", 0);
}

// Changes only the playable mark of records already in the playlist. It adds and removes nothing,
// and the file playing now is not interrupted.
void CPlayerController::OnCallMethod_UpdateFileInfo(const std::string& params,
                                                    IExtensionMethodCallback* callback) {
  Json::Value root;
  // A text that does not parse is a failure, not {"ret": 0} through success, and it is told
  // as every refusal is: "ret" -1 with the reason.
  if (!platform::base::ParseJsonObject(params, &root) || !root["fileInfoList"].isArray()) {
    Log(3, "CPlayerController::OnCallMethod_UpdateFileInfo params error");
    Answer(-1, callback, "CPlayerController::OnCallMethod_UpdateFileInfo params error", 2);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    for (const Json::Value& entry : root["fileInfoList"]) {
      // Unlike OnCallMethod_PlayFiles, a malformed entry is skipped and the rest still count, so
      // one bad entry does not refuse the update.
      if (!entry.isObject() || !entry["id"].isString() || entry["id"].asString().empty() ||
          !entry["playable"].isBool())
        continue;
      // There is no stop at the first match: ids may repeat in the playlist, and each record with
      // this id gets the mark.
      for (PlayFileRecord& record : playlist_) {
        if (record.id == entry["id"].asString())
          record.playable = entry["playable"].asBool();
      }
    }
  }
  // Success is 1 here, also when no id matched a record.
  Answer(1, callback, "", 0);
}

// Loads a file in the idle player while the current one plays on. A later Play or PlayFiles for
// the same address can then start it without opening it again.
void CPlayerController::OnCallMethod_PrePlayFile(const std::string& params,
                                                 IExtensionMethodCallback* callback) {
  Json::Value root;
  int64_t start = 0;
  if (!platform::base::ParseJsonObject(params, &root) || !root["fileId"].isString() ||
      !root["fileUrl"].isString() || !OptionalInt64(root, "startTime", &start)) {
    Log(3, "CPlayerController::OnCallMethod_PrePlayFile params error");
    Answer(-1, callback, "CPlayerController::OnCallMethod_PrePlayFile params error", 0);
    return;
  }
  int result = -1;
  if (players_made_) {
    first_frame_mark_ = 0;
    result = player_manager_.PrePlayFile(static_cast<double>(start), root["fileUrl"].asString());
    // The marker is -1 only while no file is playing. With a file playing, the manager drops the
    // callbacks of the preplaying player, so its first frame would not arrive to be timed.
    if (result == 0 && player_manager_.switch_marker() == -1)
      first_frame_mark_ = NowMs();
  }
  Answer(result, callback, "", 0);
}

// Acts only when the last reported player state is an error. The 0 says that the attempt was made,
// not that the backup address plays.
void CPlayerController::OnCallMethod_PlayBackupUrl(const std::string&,
                                                   IExtensionMethodCallback* callback) {
  if (last_player_state_ != JW_PLAYER_ERROR) {
    // Once never answered; the page's call now ends with -1.
    Answer(-1, callback, "", 0);
    return;
  }
  DoPlayBackupUrl();
  Answer(0, callback, "", 0);
}
