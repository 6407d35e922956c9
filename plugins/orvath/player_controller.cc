/*
 * Named calls are looked up in a table and run on the caller's thread, while player callbacks
 * mostly queue work for a loop thread. Each loop pass runs one queued command and, while a file
 * plays, reads the position and sends progress events. File changes are counted through
 * FileSwitch, and the loop and the command queue compare that count to discard what belongs to an
 * earlier file. During a crash replay, player states are withheld from the page until the first
 * playing state, which also queues the actions kept for the end.
 */
#include "plugins/orvath/player_controller.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include <json/writer.h>

#include "plugins/orvath/player_controller_params.h"
#include "plugins/orvath/player_folders.h"
#include "plugins/orvath/player_manager.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"

namespace {

// The name under which the extension object registers and records, so both use the same recovery
// store; the literal 13 beside its uses is its length.
constexpr const char* kProvider = "ai_player_ext";
constexpr int kLoopIntervalMs = 15;

}  // namespace

using orvath::NowMs;

CPlayerController::CPlayerController() = default;

// The loop thread uses this object's members, so it has to be joined before they are destroyed.
CPlayerController::~CPlayerController() {
  StopLoopThread();
}

void CPlayerController::SetContext(ExtensionContext* context) {
  context_ = context;
}

std::string CPlayerController::position_file_path() const {
  return PositionFilePath();
}

std::string CPlayerController::StyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

// The sign of code picks the outcome. Code 0 with empty data succeeds with {"ret":0}; with data,
// that text is sent alone and code is not in it. Code -1 fails with failure_code and a body
// holding ret -1 and data as msg. A null callback is normal for queued and internal calls.
void CPlayerController::Answer(int code,
                               zarn::extension::IExtensionMethodCallback* callback,
                               const std::string& data,
                               int failure_code) {
  if (!callback)
    return;
  Json::Value answer(Json::objectValue);
  answer["ret"] = code;
  if (code >= 0) {
    scaffold::AnswerSuccess(callback, data.empty() ? StyledJson(answer) : data);
    return;
  }
  answer["msg"] = data;
  scaffold::AnswerFailure(callback, failure_code, StyledJson(answer));
}

void CPlayerController::Log(int level, const std::string& text) {
  if (context_)
    context_->WriteLog(level, text);
}

void CPlayerController::NotifyEvent(const std::string& name, const Json::Value& data) {
  const std::string text = StyledJson(data);
  if (context_) {
    // The lock is recursive because RenderVideoData already holds it when it sends the first-frame
    // event.
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    context_->NotifyEvent(name, text);
  }
  Log(1, "CPlayerController::NotifyEvent:" + text);
}

const std::map<std::string, CPlayerController::Handler>& CPlayerController::MethodTable() {
  // Built once, on first use, and not changed afterwards, so page, loop and replay threads can
  // search it without a lock.
  static const std::map<std::string, Handler> methods = [] {
    std::map<std::string, Handler> table;
    table["SetCacheInfo"] = &CPlayerController::OnCallMethod_SetCacheInfo;
    table["PreLoadFiles"] = &CPlayerController::OnCallMethod_PreLoadFiles;
    table["PreLoadStop"] = &CPlayerController::OnCallMethod_PreLoadStop;
    table["Init"] = &CPlayerController::OnCallMethod_Init;
    table["UnInit"] = &CPlayerController::OnCallMethod_UnInit;
    table["PlayFiles"] = &CPlayerController::OnCallMethod_PlayFiles;
    table["Play"] = &CPlayerController::OnCallMethod_Play;
    table["Stop"] = &CPlayerController::OnCallMethod_Stop;
    table["SeekTo"] = &CPlayerController::OnCallMethod_SeekTo;
    table["Pause"] = &CPlayerController::OnCallMethod_Pause;
    table["Resume"] = &CPlayerController::OnCallMethod_Resume;
    table["SetVolume"] = &CPlayerController::OnCallMethod_SetVolume;
    table["SpeedPlay"] = &CPlayerController::OnCallMethod_SpeedPlay;
    table["EnablePrint"] = &CPlayerController::OnCallMethod_AnswerZero;
    table["GetFrameCount"] = &CPlayerController::OnCallMethod_GetFrameCount;
    table["GetDuration"] = &CPlayerController::OnCallMethod_GetDuration;
    table["GetCurrentPosition"] = &CPlayerController::OnCallMethod_GetCurrentPosition;
    // These once never answered, so the page's call waited for ever: the
    // getters now answer -1, the others 0 (they do nothing).
    table["GetErrorInfo"] = &CPlayerController::OnCallMethod_AnswerMinusOne;
    table["GetVersion"] = &CPlayerController::OnCallMethod_AnswerMinusOne;
    table["GetCurrentSeiTimetamp"] = &CPlayerController::OnCallMethod_AnswerMinusOne;
    table["RefreshPlayer"] = &CPlayerController::OnCallMethod_AnswerZero;
    table["GetSeiInfo"] = &CPlayerController::OnCallMethod_AnswerMinusOne;
    table["SetOption"] = &CPlayerController::OnCallMethod_AnswerZero;
    table["SetUserInfo"] = &CPlayerController::OnCallMethod_SetUserInfo;
    table["UpdateFileInfo"] = &CPlayerController::OnCallMethod_UpdateFileInfo;
    table["PrePlayFile"] = &CPlayerController::OnCallMethod_PrePlayFile;
    table["ClearCache"] = &CPlayerController::OnCallMethod_ClearCache;
    table["GetFileCacheInfo"] = &CPlayerController::OnCallMethod_GetFileCacheInfo;
    table["PauseAtEnd"] = &CPlayerController::OnCallMethod_AnswerZero;
    table["GetPlayablePosition"] = &CPlayerController::OnCallMethod_GetPlayablePosition;
    table["PlayBackupUrl"] = &CPlayerController::OnCallMethod_PlayBackupUrl;
    table["GetGuid"] = &CPlayerController::OnCallMethod_GetGuid;
    table["PreLoadFilesResume"] = &CPlayerController::OnCallMethod_PreLoadFilesResume;
    return table;
  }();
  return methods;
}

void CPlayerController::CallMethod(const std::string& method,
                                   const std::string& params,
                                   zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[CPlayerController::CallMethod] start " + method);
  const std::map<std::string, Handler>& methods = MethodTable();
  auto it = methods.find(method);
  if (it == methods.end()) {
    if (callback)
      scaffold::AnswerFailure(callback, 1, "");
    Log(0, "[CPlayerController::CallMethod] CallMethod not find");
    return;
  }
  (this->*(it->second))(params, callback);
  Log(0, "[CPlayerController::CallMethod] end");
}

std::string CPlayerController::DeviceId() {
  if (!context_)
    return std::string();
  zarn::extension::IExtensionApiDelegate* api = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    if (context_->host())
      api = context_->host()->GetApiDelegate();
  }
  char buffer[33] = {0};
  if (!api || api->GetDeviceId(buffer, sizeof(buffer)) != 1)
    return std::string();
  return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

// Empty when no entry is current. Takes list_mutex_, so it must not be called with that mutex
// held.
std::string CPlayerController::CurrentFileId() {
  std::lock_guard<std::mutex> lock(list_mutex_);
  if (current_index_ >= 0 && current_index_ < static_cast<int>(playlist_.size()))
    return playlist_[current_index_].id;
  return std::string();
}

// True from the start of the thread until StopLoopThread takes it, even if the loop has already
// left by itself because of the login state.
bool CPlayerController::loop_running() {
  std::lock_guard<std::mutex> lock(loop_mutex_);
  return loop_thread_.joinable();
}

// Must not be called on the loop thread, which would then join itself. The thread is swapped out
// first so that the join runs without loop_mutex_; a second caller meanwhile finds nothing to join
// and returns at once.
void CPlayerController::StopLoopThread() {
  std::thread old;
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    old.swap(loop_thread_);
  }
  if (old.joinable()) {
    // Its own flag as well as the login state: a login-state callback of the
    // library may set the state again at any moment.
    loop_stop_ = true;
    old.join();
    // Cleared only after the join, so the old loop cannot miss it and a loop started later is not
    // stopped by it.
    loop_stop_ = false;
  }
}

// Runs until login state 2 or loop_stop_. Queued commands are handled whether or not a file is
// playing; the position is read only once the players are made and the last state was playing.
void CPlayerController::LoopThreadProc() {
  while (login_state_ != 2 && !loop_stop_) {
    RunOneCommand();
    CPlayerManager* manager = players_made_ ? &player_manager_ : nullptr;
    if (!manager || last_player_state_ != JW_PLAYER_PLAYING) {
      preplay_attempted_ = false;
    } else {
      // The position and the file it belongs to are read with no change of
      // file begun or under way in between; otherwise this pass reports
      // nothing, as the old file's player may still answer.
      const uint64_t generation = switch_generation_;
      const bool steady = switching_ == 0;
      const std::string file_id = steady ? CurrentFileId() : std::string();
      const double pos = manager->GetPosition();
      // If the count was 7 when read and a file change has since made it 8, the id and the
      // position may belong to different files. position_ is still updated then, but Tick is
      // skipped.
      const bool consistent = steady && switching_ == 0 && switch_generation_ == generation;
      if (pos >= 0) {
        position_ = static_cast<int64_t>(pos);
        const int64_t end = speed_up_end_;
        // speed_up_end_ is where faster play ends, -1 when there is none. With an end of 30000,
        // the first position above it, say 30010, restores speed 1.0 and resets the mark, so this
        // happens once.
        if (end != -1 && pos > end) {
          speed_up_end_ = -1;
          manager->SetSpeed(1.0f);
          Log(1, "back to common speed to play playposition:" + std::to_string(position_.load()));
        }
        if (consistent)
          Tick(pos, file_id);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLoopIntervalMs));
  }
}

// Held for the length of a file change. switching_ is a counter, so overlapping changes work. It
// shows a change under way, and switch_generation_ shows one that began and ended between two
// reads. Raising switching_ first leaves no moment at which the new generation is visible while
// the change still looks not begun.
CPlayerController::FileSwitch::FileSwitch(CPlayerController* controller)
    : controller_(controller) {
  ++controller_->switching_;
  ++controller_->switch_generation_;
}

CPlayerController::FileSwitch::~FileSwitch() {
  --controller_->switching_;
}

void CPlayerController::Tick(double pos) {
  Tick(pos, CurrentFileId());
}

void CPlayerController::Tick(double pos, const std::string& file_id) {
  const int64_t remaining = static_cast<int64_t>(duration_ - pos);
  // The next file is prepared when 2001 to 10000 remain: with a duration of 60000, position 52000
  // leaves 8000 and qualifies, 58500 leaves 1500 and does not. This is tried on each pass until
  // preplay_done_ is set. Outside the window the attempt mark is cleared, so seeking back into it
  // starts afresh.
  if (remaining >= 2001 && remaining <= 10000 && !preplay_done_)
    DoPrePlayFile();
  else
    preplay_attempted_ = false;
  // The loop passes more often than the page needs positions. After a report at 1000, position
  // 1030 is skipped and 1045 is reported and becomes the new mark. The same step hands the
  // position to the file that a replay reads.
  if (pos - last_report_position_ >= 40) {
    last_report_position_ = static_cast<int64_t>(pos);
    Json::Value event(Json::objectValue);
    event["currentPosition"] = static_cast<double>(position_.load());
    event["curFileId"] = file_id;
    NotifyEvent("OnCurrentPosition", event);
    position_file_.Write(pos);
    const int playable = players_made_ ? player_manager_.GetPlayablePosition() : -1;
    // Tells once that loading is nearly complete: duration 60000 with 57500 playable leaves 2500,
    // inside the range 1 to 3000. Without players, playable is -1 and what is left is the duration
    // plus one.
    const int64_t left = duration_ - playable;
    if (!loading_end_reported_ && left >= 1 && left <= 3000) {
      loading_end_reported_ = true;
      Json::Value loading(Json::objectValue);
      loading["loadingDuration"] = pos;
      NotifyEvent("OnLoadingFileEnd", loading);
    }
  }
  // Flushing has its own, wider step of 200, so it happens less often than the writes above.
  if (pos - last_flush_position_ >= 200) {
    last_flush_position_ = static_cast<int64_t>(pos);
    position_file_.Flush();
  }
}

// Stamps the command with the current file generation, which RunOneCommand compares for commands
// about one particular file.
void CPlayerController::QueueCommand(int code, const std::string& params) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  commands_.push_back(QueuedCommand{code, params, switch_generation_});
}

void CPlayerController::RunOneCommand() {
  QueuedCommand command;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (commands_.empty())
      return;
    // Taken off the queue before it runs, so a command that queues another, or is dropped as
    // stale, does not come round again.
    command = commands_.front();
    commands_.pop_front();
  }
  // The end of a file and a file's failed address are about the file that
  // was current when the player reported them. Once the page has chosen
  // another file (a seek into it, a new list) before this loop ran, they are
  // stale: moving on to the next file or to a backup address would replace
  // the file the page asked for.
  const bool file_command = command.code == kPlayNextFile ||
                            command.code == kPlayPreplayedFile || command.code == kPlayBackupUrl;
  // An end of file queued at generation 4 is dropped once the count is 5. Pauses, seeks and the
  // like run whatever the generation.
  if (file_command && command.generation != switch_generation_) {
    Log(1, "CPlayerController::RunOneCommand file changed, command dropped:" +
               std::to_string(command.code));
    return;
  }
  // Run outside the queue mutex: a state that the library reports from
  // inside a command (a synchronous Stop) queues its own command.
  switch (command.code) {
    case kPlayNextFile:
      DoPlayNextFile(-1);
      break;
    case kPlayBackupUrl:
      DoPlayBackupUrl();
      break;
    case kPlayPreplayedFile:
      DoPlayPreplayedFile();
      break;
    case kPreplayNextFile:
      DoPrePlayFile();
      break;
    // These reuse the page's handlers with a null callback, as there is no page call left to
    // answer.
    case kPlay:
      OnCallMethod_Play(command.params, nullptr);
      break;
    case kPause:
      OnCallMethod_Pause(command.params, nullptr);
      break;
    case kResume:
      OnCallMethod_Resume(command.params, nullptr);
      break;
    case kSeekTo8:
    case kSeekTo9:
      OnCallMethod_SeekTo(command.params, nullptr);
      break;
    default:
      break;
  }
}

// Saves the current index under the key that the replay turns into RecoveryPlayFile. The index is
// copied first and list_mutex_ released, so that mutex is not held while taking the context's lock
// or writing to the store. Without a valid current entry nothing is written and an earlier value
// stays.
void CPlayerController::SavePlayIndex() {
  int index;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    index = current_index_;
    if (index < 0 || index >= static_cast<int>(playlist_.size()))
      return;
  }
  if (!context_)
    return;
  zarn::extension::ICrashRecorveryDataPersistentStore* store = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    if (auto* host = context_->host()) {
      if (auto* recovery = host->GetCrashRecoveryDelegate())
        store = recovery->GetPersistentStore(kProvider, 13);
    }
  }
  if (store) {
    const std::string value = std::to_string(index);
    const char* key = "play_file_index";
    if (!store->Save(key, static_cast<int>(std::strlen(key)), value.c_str(),
                     static_cast<int>(value.size())))
      Log(3, std::string("CPlayerController::SavePlayIndex save failed key:") + key);
  }
}

void CPlayerController::QueueLastActions() {
  // The first playing state of a replay ends the recovery whether or not
  // actions were kept for it: otherwise every "OnPlayerState" stayed
  // suppressed until the page called "Stop".
  if (!recovering_)
    return;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Appended in the order they were kept, behind commands already waiting; the loop thread runs
    // them, not the player's callback.
    for (const QueuedCommand& action : last_actions_) {
      commands_.push_back(action);
      queued = true;
    }
  }
  recovering_ = false;
  if (queued)
    Log(3, "CPlayerController::DoRecoveryLastAction end");
}

void CPlayerController::AddLastAction(int code, const std::string& params) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  // No generation is given. The replay keeps only seeks, plays, pauses and resumes, for which
  // RunOneCommand does not compare it.
  last_actions_.push_back(QueuedCommand{code, params});
}

// Only error type -102 and the listed HTTP failures (the 4xx and 5xx answers) ask for the backup
// address; other errors are just logged. The switch is queued, so it runs on the loop thread and
// is dropped if the file has changed by then.
void CPlayerController::CheckError(JWMediaPlayer* reporter) {
  int error_type = 0;
  int error_code = 0;
  std::string text;
  // A null reporter takes the same path as a failed query: it is logged and nothing is queued.
  const int result = reporter ? reporter->GetErrorInfo(&error_type, &text, &error_code) : -1;
  if (result < 0) {
    Log(3, "GetErrorInfo error result:" + std::to_string(result));
    return;
  }
  const bool http_error =
      error_code == AVERROR_HTTP_BAD_REQUEST || error_code == AVERROR_HTTP_UNAUTHORIZED ||
      error_code == AVERROR_HTTP_FORBIDDEN || error_code == AVERROR_HTTP_NOT_FOUND ||
      error_code == AVERROR_HTTP_OTHER_4XX || error_code == AVERROR_HTTP_SERVER_ERROR;
  if (error_type == -102 || http_error)
    QueueCommand(kPlayBackupUrl, std::string());
  Log(1, "GetErrorInfo [errinfo]:" + text + "[errorType]:" + std::to_string(error_type) +
             " [errCode]:" + std::to_string(error_code));
}

void CPlayerController::PlayerStateCallBack(int state, JWMediaPlayer* reporter) {
  // Stored before anything else, as the loop thread decides by it whether to read positions.
  last_player_state_ = state;
  if (state == JW_PLAYER_FINISHED) {
    QueueEndOfFile();
  } else if (state == JW_PLAYER_PLAYING) {
    int duration = 0;
    // A failed or zero duration leaves the previous value in place.
    if (reporter && reporter->GetDuration(&duration) > 0)
      duration_ = duration;
    // Both marks restart at 0. Otherwise, after a file reported at 50000, a new one starting near
    // 0 would send no positions until it passed that mark.
    last_report_position_ = 0;
    last_flush_position_ = 0;
    // QueueLastActions clears recovering_, so without the return below the general code at the end
    // would send this state a second time.
    if (recovering_) {
      // This state's own event goes out: the recovery ends with it.
      QueueLastActions();
      Json::Value event(Json::objectValue);
      event["playerState"] = state;
      event["curFileId"] = CurrentFileId();
      event["fileDuration"] = static_cast<Json::Int64>(duration_.load());
      NotifyEvent("OnPlayerState", event);
      return;
    }
  } else if (state == JW_PLAYER_ERROR) {
    CheckError(reporter);
  }
  // States other than playing are only logged during a replay, but their effects above, such as
  // queuing the end of a file or a backup address, still take place.
  if (recovering_) {
    Log(1, "CPlayerController::PlayerStateCallBack recoverying JWPlayerState:" +
               std::to_string(state));
    return;
  }
  Json::Value event(Json::objectValue);
  event["playerState"] = state;
  event["curFileId"] = CurrentFileId();
  if (state == JW_PLAYER_PLAYING)
    event["fileDuration"] = static_cast<Json::Int64>(duration_.load());
  NotifyEvent("OnPlayerState", event);
}

// Passes one I420 frame to the host, its planes in the order Y, U, V. Without a media delegate the
// frame is dropped and the first-frame mark stays for a later one.
void CPlayerController::RenderVideoData(uint8_t** planes,
                                        int* strides,
                                        int width,
                                        int height,
                                        int rotation) {
  if (!context_)
    return;
  // Frames and events never overlap: both hold the context lock.
  std::lock_guard<std::recursive_mutex> lock(context_->lock());
  zarn::extension::IExtensionMediaStreamDelegate* media =
      context_->host() ? context_->host()->GetMediaStreamDelegate() : nullptr;
  if (!media) {
    Log(1, "CPlayerController::RenderVideoData error");
    return;
  }
  // A positive mark is the start time of a pending first-frame measurement. With a mark of 1000
  // and the frame at 1250, the event carries 250. The mark is cleared first, so later frames do
  // not report again, and the event goes out before the frame itself.
  const int64_t mark = first_frame_mark_;
  if (mark > 0) {
    const int64_t elapsed = NowMs() - mark;
    first_frame_mark_ = 0;
    if (elapsed > 0) {
      Json::Value event(Json::objectValue);
      event["firstFrameTime"] = static_cast<Json::Int64>(elapsed);
      NotifyEvent("OnGetFirstFrame", event);
    }
  }
  media->OnIncomingCapturedI420Data(kProvider, 13, "-1", 2, planes[0], planes[1], planes[2],
                                    strides[0], strides[1], strides[2], width, height, 24.0f,
                                    rotation, 0, 0, kProvider);
}
