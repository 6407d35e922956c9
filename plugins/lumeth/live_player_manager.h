// Owns every live player of the plug-in and serves the pages' 21 live-player
// operations: it checks their parameters, finds the player and answers once.
//
// Several host threads may call at once. One lock guards both tables; the
// wraps are shared, so an operation takes its wrap under the lock and runs
// after releasing it, and a destroy takes the wrap out under the lock and
// stops and destroys it after.
#ifndef PLUGINS_LUMETH_LIVE_PLAYER_MANAGER_H_
#define PLUGINS_LUMETH_LIVE_PLAYER_MANAGER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/lumeth/object_bound.h"
#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

class LivePlayerWrap;

// The live player's report configuration: config.json's values, each in
// double quotes, escaped by JSON's rules.
std::string BuildReportConfig();

class LivePlayerManager {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;
  using Operation = void (LivePlayerManager::*)(const std::string& params, Callback* callback);

  // Builds the report configuration and hands it to the media SDK set-up.
  LivePlayerManager();
  ~LivePlayerManager();

  // The operation that serves a page method; null for a name that is not a
  // live player's.
  static Operation OperationFor(const std::string& page_method);

  // |preset_id| is 0 for the pages and the former id when recovering.
  void CreatePlayer(const std::string& params, Callback* callback, int preset_id);
  void CreatePlayer(const std::string& params, Callback* callback) {
    CreatePlayer(params, callback, 0);
  }
  void DestroyPlayer(const std::string& params, Callback* callback);
  void SetPlayerRenderId(const std::string& params, Callback* callback);
  void SetPlayerUrl(const std::string& params, Callback* callback);
  void PlayerStart(const std::string& params, Callback* callback);
  void PlayerStop(const std::string& params, Callback* callback);
  void SetPlayerPos(const std::string& params, Callback* callback);
  void SetPlayerVisible(const std::string& params, Callback* callback);
  void SetPlayerMute(const std::string& params, Callback* callback);
  void IsPlayerMute(const std::string& params, Callback* callback);
  void SetPlayerVolume(const std::string& params, Callback* callback);
  void SetPlayerBufferTime(const std::string& params, Callback* callback);
  void SetPlayerPresentTime(const std::string& params, Callback* callback);
  void SetPlayerFillMode(const std::string& params, Callback* callback);
  void SetPlayerClearWindowWhenStop(const std::string& params, Callback* callback);
  void SetPlayerMediaCallBack(const std::string& params, Callback* callback);
  void SetPlayerCallback(const std::string& params, Callback* callback);
  void GetPlayerVideoSize(const std::string& params, Callback* callback);
  void PlayerSnapShot(const std::string& params, Callback* callback);
  void SetXBScale(const std::string& params, Callback* callback);
  void SetPlayViewMirror(const std::string& params, Callback* callback);

  // Stops and destroys every player, in id order; at shutdown. A creation
  // still running on another thread then destroys what it made.
  void DestroyAll();
  std::shared_ptr<LivePlayerWrap> Find(int id) const;
  size_t size() const;

 private:
  // One per-player page call (live_player_call.h).
  class PlayerCall;
  enum class Entered { kEntered, kRaced, kClosed };

  // The answer the creation for |renderid| gave; false when none did.
  bool RenderIdAnswer(const std::string& renderid, std::string* answer) const;
  // Enters a made player under its id and renderid, stopping and destroying
  // a player the id had. kRaced (with that creation's answer in |raced|)
  // when another call made the renderid's player meanwhile, kClosed after
  // shutdown; the caller then destroys |wrap|.
  Entered EnterPlayer(const std::shared_ptr<LivePlayerWrap>& wrap,
                      const std::string& answer,
                      std::string* raced);

  mutable std::mutex lock_;
  std::map<int, std::shared_ptr<LivePlayerWrap>> players_;
  ObjectBound bound_{kMaxLivePlayers};
  // The answer text each renderid's creation gave.
  std::map<std::string, std::string> renderids_;
  bool closed_ = false;  // under lock_
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_PLAYER_MANAGER_H_
