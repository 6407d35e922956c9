// The main and the backup player. One is current and plays; the other may
// hold the next file, opened paused ("preplay"), so that the change of file
// starts an already loaded stream. The manager drops the callbacks of a
// preplaying player while a switch is in force, and tells its listener (the
// controller that owns it) of the rest.
#ifndef PLUGINS_ORVATH_PLAYER_MANAGER_H_
#define PLUGINS_ORVATH_PLAYER_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/player_lib/kxplayer.h"

// What the manager tells its owner, on the library's threads (the log lines
// on any thread).
class PlayerManagerListener {
 public:
  virtual void Log(int level, const std::string& text) = 0;
  // A state of the current player, or of a preplaying one when no switch is
  // in force; |reporter| lives until the callback returns.
  virtual void PlayerStateCallBack(int state, JWMediaPlayer* reporter) = 0;
  virtual void RenderVideoData(uint8_t** planes,
                               int* strides,
                               int width,
                               int height,
                               int rotation) = 0;

 protected:
  ~PlayerManagerListener() = default;
};

class CPlayerManager {
 public:
  // What the players' callbacks receive as context: the preplaying flag, the
  // name for log lines and the player itself.
  struct PlayerSlot {
    std::atomic<bool> preplaying{false};
    std::string name;
    std::atomic<JWMediaPlayer*> player{nullptr};
    CPlayerManager* manager = nullptr;
  };

  // |listener| outlives the manager.
  explicit CPlayerManager(PlayerManagerListener* listener);
  ~CPlayerManager();
  CPlayerManager(const CPlayerManager&) = delete;
  CPlayerManager& operator=(const CPlayerManager&) = delete;

  void InitPlayers();
  void ReleasePlayers();
  int PrePlayFile(double start_ms, const std::string& url);
  int PlayFile(double start_ms, const std::string& url, bool auto_play);
  int PlayNextFile(double start_ms, const std::string& url, bool auto_play);
  int Stop();
  int SeekTo(double ms);
  int Resume();

  // Operations on the current player; -1 without one.
  int Pause();
  int SetVolume(float volume);
  int SetSpeed(float speed);
  int GetFrameCount();
  int GetDuration();
  int GetPlayablePosition();
  float GetPosition();  // -1 without a current player
  int GetErrorInfo(int* error_type, std::string* text, int* error_code);
  bool has_current();

  // -1 no switch in force, 0 the main player, 1 the backup player became
  // current at the last switch.
  int switch_marker() const { return switch_marker_; }

 private:
  static void PlayerStateCallBack(int state, void* context);
  static void PlayerVideoCallBack(void* player,
                                  uint8_t** planes,
                                  int* strides,
                                  int width,
                                  int height,
                                  int64_t pts,
                                  int frame_number,
                                  int rotation,
                                  int format,
                                  int reserved1,
                                  int reserved2,
                                  void* context);
  static bool FromPreplayingPlayer(void* context);

  // Under ops_mutex_.
  void InitPlayer(PlayerSlot* slot);
  int PlayNextFileLocked(double start_ms, const std::string& url, bool auto_play);
  JWMediaPlayer* current_player();

  PlayerManagerListener* const listener_;
  // Serialises the manager's operations, which page threads and the
  // controller's loop thread call. The players' callbacks never take it, so
  // holding it while a player is stopped or destroyed (which waits for the
  // player's callbacks) cannot deadlock.
  std::mutex ops_mutex_;
  PlayerSlot main_;
  PlayerSlot backup_;
  PlayerSlot* current_ = nullptr;
  std::string preplay_url_;
  double preplay_start_ms_ = 0;
  bool preplayed_ = false;

  std::atomic<int> switch_marker_{-1};
};

#endif  // PLUGINS_ORVATH_PLAYER_MANAGER_H_
