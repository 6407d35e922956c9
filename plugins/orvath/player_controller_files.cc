// The player controller's changes of file: the next file of the list, the
// preplayed one, a file's backup address, and the file a recovery resumes.
#include <string>

#include <json/value.h>

#include "plugins/orvath/player_controller.h"
#include "plugins/orvath/player_controller_params.h"
#include "plugins/orvath/player_folders.h"
#include "plugins/orvath/player_manager.h"
#include "plugins/orvath/position_file.h"

using orvath::NowMs;

// The caller holds list_mutex_. With current_index_ at -1 the search starts at record 0. For
// example, with index 1 current, record 2 not playable and record 3 holding only mp4 urls, it
// answers 3 and sets *mp4.
int CPlayerController::NextPlayableLocked(std::string* url, bool* mp4) {
  url->clear();
  *mp4 = false;
  for (int i = current_index_ + 1; i < static_cast<int>(playlist_.size()); ++i) {
    if (!playlist_[i].playable)
      continue;
    if (!playlist_[i].hls.empty()) {
      *url = playlist_[i].hls[0];
    } else if (!playlist_[i].mp4.empty()) {
      *url = playlist_[i].mp4[0];
      *mp4 = true;
    }
    // The first playable record ends the search even if it has no url at all, so a caller must
    // test the url as well as the index.
    return i;
  }
  return -1;
}

// A negative start_ms means the record's own start position. Answers the player manager's result,
// or -1 when there is no next file or no "Init" has run.
int CPlayerController::DoPlayNextFile(double start_ms) {
  // Declared first so that it is destroyed last: the switch counts as under way until the position
  // and the position file have been reset too.
  FileSwitch file_switch(this);
  loading_end_reported_ = false;
  std::string url;
  bool mp4 = false;
  PlayFileRecord record;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    const int index = NextPlayableLocked(&url, &mp4);
    // Without a next url the index and url state stay put, so a call at the end of the list
    // doesn't move past it.
    if (index >= 0 && !url.empty()) {
      record = playlist_[index];
      current_index_ = index;
      // The states follow the order of DoPlayBackupUrl: 0 is the first hls url, 1 the second, 2
      // the first mp4 url and 3 the second.
      url_state_ = mp4 ? 2 : 0;
    }
  }
  int result = -1;
  if (url.empty()) {
    Log(1, "CPlayerController::DoPlayNextFile there is not next filepath");
  } else {
    position_ = static_cast<int64_t>(record.start_pos);
    duration_ = record.duration;
    first_frame_mark_ = 0;
    // Must come before the player call: done afterwards, it could wipe an end that the new file
    // itself reported during the call.
    ForgetTheLeftFilesEnd();
    result = players_made_ ? player_manager_.PlayNextFile(
                                   start_ms >= 0 ? start_ms : record.start_pos, url,
                                   record.auto_play)
                             : -1;
    if (result == 0) {
      SavePlayIndex();
      first_frame_mark_ = NowMs();
    }
    Log(1, "CPlayerController::DoPlayNextFile filepath:" + url + "result:" +
               std::to_string(result));
    position_ = static_cast<int64_t>(record.start_pos);
    Json::Value next(Json::objectValue);
    next["playingFilePath"] = url;
    next["result"] = result;
    NotifyEvent("OnPlayingNextFilePath", next);
    Json::Value report(Json::objectValue);
    report["playingFilePath"] = url;
    NotifyEvent("OnReportPlayingFilePath", report);
  }
  // Done even when no file follows, so the position saved for the file being left doesn't outlive
  // it.
  speed_up_end_ = -1;
  position_file_.Write(-1);
  return result;
}

// Runs once until preplay_attempted_ is cleared. The flag is set at the end on both paths, so a
// list without a next file isn't searched again and again.
void CPlayerController::DoPrePlayFile() {
  if (preplay_attempted_)
    return;
  std::string url;
  bool mp4 = false;
  double start = 0;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    const int index = NextPlayableLocked(&url, &mp4);
    if (index >= 0 && !url.empty()) {
      // Only the preplay index moves here. current_index_ still names the playing file until
      // DoPlayPreplayedFile takes over.
      preplay_index_ = index;
      // The playing file keeps its URL state; a preplayed HLS URL starts
      // from 0, so a backup switch always begins at the file's first URL.
      preplay_url_state_ = mp4 ? 2 : 0;
      start = playlist_[index].start_pos;
    }
  }
  if (!url.empty() && players_made_) {
    const int result = player_manager_.PrePlayFile(start, url);
    Log(1, "CPlayerController::PrePlayFile filepath:" + url + "result:" + std::to_string(result));
    Json::Value event(Json::objectValue);
    event["prePlayFilePath"] = url;
    event["result"] = result;
    NotifyEvent("OnPrePlayFilePath", event);
    preplay_done_ = true;
  } else {
    // With no preplay to switch to, this makes QueueEndOfFile choose kPlayNextFile.
    preplay_done_ = false;
    std::lock_guard<std::mutex> lock(list_mutex_);
    preplay_index_ = -1;
    Log(1, "CPlayerController::PrePlayFile there is not next filepath");
  }
  preplay_attempted_ = true;
}

void CPlayerController::DoPlayPreplayedFile() {
  if (!preplay_done_) {
    Log(3, "CPlayerController::DoPrePlayFile preplay status error");
    return;
  }
  FileSwitch file_switch(this);
  std::string url;
  PlayFileRecord record;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    // Checked again because the lock was released between the preplay and this command.
    if (preplay_index_ < 0 || preplay_index_ >= static_cast<int>(playlist_.size())) {
      url.clear();
    } else {
      bool mp4 = false;
      // Has to run before current_index_ moves: with file 2 playing and 3 preplayed the search
      // starts at 3, but after the move it would start at 4.
      NextPlayableLocked(&url, &mp4);
      record = playlist_[preplay_index_];
      current_index_ = preplay_index_;
      url_state_ = preplay_url_state_;
    }
  }
  if (url.empty()) {
    Log(1, "CPlayerController::DoPrePlayFile there is no file");
    return;
  }
  loading_end_reported_ = false;
  duration_ = record.duration;
  first_frame_mark_ = 0;
  // The start position already went to the manager with PrePlayFile; this call passes 0, and
  // position_ takes the record's start below.
  const int result = players_made_ ? player_manager_.PlayFile(0, url, true) : -1;
  if (result == 0) {
    SavePlayIndex();
    first_frame_mark_ = NowMs();
  }
  speed_up_end_ = -1;
  Json::Value report(Json::objectValue);
  report["playingFilePath"] = url;
  NotifyEvent("OnReportPlayingFilePath", report);
  // Cleared so that the same preplay isn't played twice.
  preplay_done_ = false;
  position_ = static_cast<int64_t>(record.start_pos);
  Json::Value done(Json::objectValue);
  done["DoPrePlayFilePath"] = url;
  NotifyEvent("OnDoPrePlayFilePath", done);
  Log(1, "CPlayerController::DoPrePlayFile start play prePlay file:" + url +
             " play result:" + std::to_string(result));
}

// Steps to the current file's next address. With two hls and two mp4 urls, state 0 leads to
// hls[1], then mp4[0], then mp4[1]; after that the url stays empty, the result is -1 and the
// events still go out. With a single hls url, state 0 goes straight to mp4[0].
int CPlayerController::DoPlayBackupUrl() {
  std::string url;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (current_index_ >= 0 && current_index_ < static_cast<int>(playlist_.size())) {
      const PlayFileRecord& record = playlist_[current_index_];
      if (url_state_ == 0 && record.hls.size() >= 2) {
        url = record.hls[1];
        url_state_ = 1;
      } else if ((url_state_ == 0 || url_state_ == 1) && !record.mp4.empty()) {
        url = record.mp4[0];
        url_state_ = 2;
      } else if (url_state_ == 2 && record.mp4.size() >= 2) {
        url = record.mp4[1];
        url_state_ = 3;
      }
    }
  }
  int result = -1;
  // Continues from position_, which still fits because the file is the same; that is also why no
  // FileSwitch is needed. The url state has already advanced, so after a failure the next call
  // tries the address after this one.
  if (!url.empty() && players_made_)
    result = player_manager_.PlayNextFile(static_cast<double>(position_.load()), url, true);
  Log(1, "PlayBackupUrl:" + url);
  Json::Value report(Json::objectValue);
  report["playingFilePath"] = url;
  NotifyEvent("OnReportPlayingFilePath", report);
  Json::Value backup(Json::objectValue);
  backup["playingFilePath"] = url;
  backup["result"] = result;
  NotifyEvent("OnPlayBackupUrl", backup);
  return result;
}

void CPlayerController::ForgetTheLeftFilesEnd() {
  // The exchange replaces the state only if it is still "finished", so any other state stays. It
  // needs a variable because a failed exchange writes the value it found into it.
  int finished = JW_PLAYER_FINISHED;
  last_player_state_.compare_exchange_strong(finished, 0);
}

void CPlayerController::QueueEndOfFile() {
  if (!players_made_) {
    Log(3, "CPlayerController::PlayNextFile error");
    return;
  }
  const int code = preplay_done_ ? kPlayPreplayedFile : kPlayNextFile;
  // The page hears that the next file is on its way before the command
  // thread can answer anything of that file.
  Json::Value event(Json::objectValue);
  event["CmdAction"] = code;
  NotifyEvent("OnAsyncPlayingNextFilePath", event);
  QueueCommand(code, std::string());
  Log(1, "CPlayerController::PlayNextFile async doing");
}

// Asks the file rather than position_, which starts at 0 in a new controller and knows nothing of
// an earlier run.
double CPlayerController::ReadSavedPosition() {
  return PositionFile::Read(PositionFilePath());
}

void CPlayerController::RecoveryPlayFile(int index, double start_ms) {
  // Covers the moment when current_index_ is one too low. DoPlayNextFile begins a second switch
  // inside this one, which works because switches are counted.
  FileSwitch file_switch(this);
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (index < 0 || index >= static_cast<int>(playlist_.size())) {
      Log(3, "CPlayerController::RecoveryPlayFile index error " + std::to_string(index));
      return;
    }
    // One before the target, since the search starts at the index after it: 4 is stored as 3, and
    // 0 as -1. If the target isn't playable, the next playable file is taken.
    current_index_ = index - 1;
  }
  // Called after the block has released list_mutex_, because it locks that mutex itself and
  // std::mutex can't be locked twice by one thread.
  DoPlayNextFile(start_ms);
  Log(3, "CPlayerController::RecoveryPlayFile end index:" + std::to_string(index));
}
