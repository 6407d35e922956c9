// The logic of the player plug-in: the playlist and the preload list, the
// loop thread that polls the current player every 15 ms and runs one queued
// command per pass, the page methods, the events and the position file.
//
// Ownership: the extension object owns one controller for its whole life, and
// the controller owns its player manager for its own; both are made before
// any thread that reaches them and never change, so every thread reads them
// without a lock. The login state is the controller's, not the process's.
#ifndef PLUGINS_ORVATH_PLAYER_CONTROLLER_H_
#define PLUGINS_ORVATH_PLAYER_CONTROLLER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "platform/player_lib/kxplayer.h"
#include "plugins/orvath/player_manager.h"
#include "plugins/orvath/position_file.h"
#include "zarn/extension/extension_callbacks.h"

class ExtensionContext;

// One playlist or preload entry.
struct PlayFileRecord {
  std::string id;
  std::vector<std::string> hls;
  std::vector<std::string> mp4;
  bool playable = true;
  int64_t duration = 0;
  float start_pos = 0;
  bool auto_play = true;
};

class CPlayerController : public PlayerManagerListener {
 public:
  enum Command {
    kPlayNextFile = 1,
    kPlayBackupUrl = 2,
    kPlayPreplayedFile = 3,
    kPreplayNextFile = 4,
    kPlay = 5,
    kPause = 6,
    kResume = 7,
    kSeekTo8 = 8,
    kSeekTo9 = 9,
  };
  struct QueuedCommand {
    int code = 0;
    std::string params;
    // The file switch under way or last begun when the command was queued.
    uint64_t generation = 0;
  };

  CPlayerController();
  ~CPlayerController();
  CPlayerController(const CPlayerController&) = delete;
  CPlayerController& operator=(const CPlayerController&) = delete;

  // Set once, before any thread reaches the controller.
  void SetContext(ExtensionContext* context);
  void CallMethod(const std::string& method,
                  const std::string& params,
                  zarn::extension::IExtensionMethodCallback* callback);

  void NotifyEvent(const std::string& name, const Json::Value& data);

  // PlayerManagerListener: from the player manager, on the library's threads.
  void Log(int level, const std::string& text) override;
  void PlayerStateCallBack(int state, JWMediaPlayer* reporter) override;
  void RenderVideoData(uint8_t** planes,
                       int* strides,
                       int width,
                       int height,
                       int rotation) override;

  // Crash recovery.
  void set_recovering(bool recovering) { recovering_ = recovering; }
  bool recovering() const { return recovering_; }
  void AddLastAction(int code, const std::string& params);
  // The file at |index| from |start_ms|, as the replay of "play_file_index".
  void RecoveryPlayFile(int index, double start_ms);
  // The last position the file holds, -1 when none.
  double ReadSavedPosition();
  // Whether a loop thread runs (tests and Uninitialize).
  bool loop_running();

  // The answer rule every handler uses.
  static void Answer(int code,
                     zarn::extension::IExtensionMethodCallback* callback,
                     const std::string& data,
                     int failure_code);
  static std::string StyledJson(const Json::Value& value);

  // The page's login state: 2 until "Init" has logged in and after "UnInit";
  // afterwards the library's login-state callbacks set it. The extension's
  // login gate reads it.
  int login_state() const { return login_state_; }

  // Tests only.
  CPlayerManager* player_manager() { return &player_manager_; }
  std::string position_file_path() const;

 private:
  // The benchmark times the loop's tick on its own.
  friend class PlayerControllerTickProbe;

  using Handler = void (CPlayerController::*)(const std::string&,
                                              zarn::extension::IExtensionMethodCallback*);
  // The page methods by name: one table for every controller, made once.
  static const std::map<std::string, Handler>& MethodTable();

  // Page methods.
  void OnCallMethod_SetCacheInfo(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_PreLoadFiles(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_PreLoadStop(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_Init(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_UnInit(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_PlayFiles(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_Play(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_Stop(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_SeekTo(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_Pause(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_Resume(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_SetVolume(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_SpeedPlay(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_AnswerZero(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_AnswerMinusOne(const std::string&,
                                   zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_GetFrameCount(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_GetDuration(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_GetCurrentPosition(const std::string&,
                                       zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_SetUserInfo(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_UpdateFileInfo(const std::string&,
                                   zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_PrePlayFile(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_ClearCache(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_GetFileCacheInfo(const std::string&,
                                     zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_GetPlayablePosition(const std::string&,
                                        zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_PlayBackupUrl(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_GetGuid(const std::string&, zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_PreLoadFilesResume(const std::string&,
                                       zarn::extension::IExtensionMethodCallback*);

  // Playing logic.
  void LoopThreadProc();
  void StopLoopThread();
  void RunOneCommand();
  void Tick(double pos);
  // |file_id| is the file that |pos| is a position of.
  void Tick(double pos, const std::string& file_id);

  // Marks a change of the current file, from before the index moves until
  // the players have switched: meanwhile the current player may still be the
  // old file's, and its position is no position of the new file.
  class FileSwitch {
   public:
    explicit FileSwitch(CPlayerController* controller);
    ~FileSwitch();
    FileSwitch(const FileSwitch&) = delete;
    FileSwitch& operator=(const FileSwitch&) = delete;

   private:
    CPlayerController* const controller_;
  };
  void QueueCommand(int code, const std::string& params);
  void QueueEndOfFile();
  // A new file is starting: the end the player reported belongs to the file
  // being left, so until the new file reports a state of its own a Resume
  // resumes it instead of taking that end for its own and moving on.
  void ForgetTheLeftFilesEnd();
  void QueueLastActions();
  void CheckError(JWMediaPlayer* reporter);
  int DoPlayNextFile(double start_ms);
  void DoPrePlayFile();
  void DoPlayPreplayedFile();
  int DoPlayBackupUrl();
  void SavePlayIndex();
  std::string DeviceId();
  std::string CurrentFileId();
  int StartPreload(const std::vector<PlayFileRecord>& records, int cache_mode);
  static void LoginStateCallBack(int state, int value, void* context);
  static void PreLoadCallBack(void* context, int state, JWPreloadItem* item);

  // Under list_mutex_: the next playable record after the current index.
  // Answers its index and URL (empty when none).
  int NextPlayableLocked(std::string* url, bool* mp4);

  ExtensionContext* context_ = nullptr;
  // Whether a valid "Init" has run: until then the methods that need players
  // answer as they do without them.
  std::atomic<bool> players_made_{false};

  // Guards the playlist, the preload list and the indexes below. Never held
  // while calling the player library or the host.
  std::mutex list_mutex_;
  std::vector<PlayFileRecord> playlist_;
  std::vector<PlayFileRecord> preload_list_;
  int current_index_ = -1;
  int url_state_ = 0;
  int preplay_index_ = -1;
  int preplay_url_state_ = 0;

  // Guards the command queue and the last actions only; commands run outside
  // it, so a state reported from inside a command can still queue one.
  std::mutex queue_mutex_;
  std::deque<QueuedCommand> commands_;
  std::vector<QueuedCommand> last_actions_;

  std::mutex loop_mutex_;  // guards loop_thread_
  std::thread loop_thread_;
  std::atomic<bool> loop_stop_{false};
  // Login-state callbacks count only from a login until "UnInit".
  std::atomic<bool> accepting_login_states_{false};

  std::atomic<int64_t> position_{0};
  std::atomic<int64_t> speed_up_end_{-1};
  std::atomic<int64_t> duration_{0};
  std::atomic<bool> preplay_done_{false};
  std::atomic<bool> loading_end_reported_{false};
  std::atomic<int64_t> first_frame_mark_{0};
  std::atomic<bool> preplay_attempted_{false};
  std::atomic<bool> recovering_{false};
  std::atomic<int> last_player_state_{0};
  std::atomic<int64_t> last_report_position_{0};
  std::atomic<int64_t> last_flush_position_{0};
  // Set while "Init" waits for jw_jwLogin: a login state reported meanwhile
  // must not be overwritten by the "logged in" of the call's return.
  std::atomic<bool> login_state_reported_{false};

  PositionFile position_file_;

  std::atomic<int> login_state_{2};

  // Changes of the current file under way, and how many have begun.
  std::atomic<int> switching_{0};
  std::atomic<uint64_t> switch_generation_{0};

  // Last: made with the controller, and released first when it goes, while
  // the rest of the controller still serves the players' last callbacks.
  CPlayerManager player_manager_{this};
};

#endif  // PLUGINS_ORVATH_PLAYER_CONTROLLER_H_
