// Owns every real-time player of the plug-in and serves the pages' 19 RTC
// player operations: it checks their parameters, finds the player by "id"
// and lets the player answer.
//
// Several host threads may call at once. One lock guards the table; the
// wraps are shared, so an operation takes its wrap under the lock and runs
// after releasing it, under the wrap's operation lock, and a destroy takes
// the wrap out under the lock and stops and destroys it after.
#ifndef PLUGINS_LUMETH_RTC_PLAYER_MANAGER_H_
#define PLUGINS_LUMETH_RTC_PLAYER_MANAGER_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/lumeth/object_bound.h"
#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

class RtcPlayerWrap;

class RtcPlayerManager {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;
  using Operation = void (RtcPlayerManager::*)(const std::string& params, Callback* callback);

  RtcPlayerManager();
  ~RtcPlayerManager();

  // The operation that serves a page method; null for a name that is not an
  // RTC player's.
  static Operation OperationFor(const std::string& page_method);

  // |preset_id| is 0 for the pages and the former id when recovering.
  void CreateRtcPlayer(const std::string& params, Callback* callback, int preset_id);
  void CreateRtcPlayer(const std::string& params, Callback* callback) {
    CreateRtcPlayer(params, callback, 0);
  }
  void SetMute(const std::string& params, Callback* callback);
  void IsMute(const std::string& params, Callback* callback);
  void SetPos(const std::string& params, Callback* callback);
  void SetFillMode(const std::string& params, Callback* callback);
  void SetVisible(const std::string& params, Callback* callback);
  void SetPlayRenderID(const std::string& params, Callback* callback);
  void Play(const std::string& params, Callback* callback);
  void Stop(const std::string& params, Callback* callback);
  void GetPlayerStaticInfo(const std::string& params, Callback* callback);
  void GetPlayerRealTimeVolumeLevel(const std::string& params, Callback* callback);
  void PlayDestroy(const std::string& params, Callback* callback);
  void SetVolume(const std::string& params, Callback* callback);
  void SetClearWindowWhenStop(const std::string& params, Callback* callback);
  void SetStreamId(const std::string& params, Callback* callback);
  void ControlPullAudioOnly(const std::string& params, Callback* callback);
  void SnapShot(const std::string& params, Callback* callback);
  void SetXBScale(const std::string& params, Callback* callback);
  void SetPlayViewMirror(const std::string& params, Callback* callback);

  // Stops and destroys every player.
  void UnInit();
  std::shared_ptr<RtcPlayerWrap> Find(int id) const;
  size_t size() const;

 private:
  // One per-player page call (rtc_player_call.h).
  class PlayerCall;
  // What EnterPlayer gives after shutdown.
  static constexpr const char* kClosed = "closed";

  // The id of the player with |renderid|, logged as found; false when none.
  bool IdOfRenderId(const std::string& renderid, int* id) const;
  // Enters a made player under its id, stopping and destroying a player the
  // id had; "". Otherwise the answer of the renderid's player made meanwhile
  // by another call, or kClosed after shutdown; the caller then destroys
  // |wrap|.
  std::string EnterPlayer(const std::shared_ptr<RtcPlayerWrap>& wrap);

  mutable std::mutex lock_;
  std::map<int, std::shared_ptr<RtcPlayerWrap>> infoMap_;
  ObjectBound bound_{kMaxRtcPlayers};
  // Set by UnInit: a creation still running on another thread then gives
  // back what it made instead of entering it.
  bool closed_ = false;  // under lock_
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_PLAYER_MANAGER_H_
