// One SDK live player: it plays a URL, hands each decoded picture to the
// pages under its renderid (optionally scaled and mirrored), takes still
// pictures into files and turns the SDK's player callbacks into page events.
//
// Locks: |op_lock_| serialises the page operations on this wrap (Destroy
// included) and is never taken by an SDK callback; |frame_lock_| guards the
// SDK object against the frame path; the others guard one piece of state
// each. No lock is held while calling Destroy on the SDK object.
#ifndef PLUGINS_LUMETH_LIVE_PLAYER_WRAP_H_
#define PLUGINS_LUMETH_LIVE_PLAYER_WRAP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/play_status_filter.h"
#include "plugins/lumeth/player_frames.h"

namespace lumeth {

// The largest side of a frame the host's frame path takes.
constexpr int kMaxFrameSide = 16384;

class LivePlayerWrap : public VantorMediaSdk::LivePlayerCallback,
                       public VantorMediaSdk::MediaDataCallBack {
 public:
  LivePlayerWrap();
  ~LivePlayerWrap() override;

  // Page operations run under this lock.
  std::mutex& op_lock() { return op_lock_; }

  bool CreateLivePlayer(int x, int y, int width, int height);
  void StartPlay();
  void Stop();
  bool SetUrl(const std::string& url, int lineid);
  void Destroy();
  // The SDK's snapshot id (-1 refused); the picture goes to |file_name| in
  // the default snapshot folder when it arrives.
  int SnapShot(const std::string& file_name);
  // Width and height are checked by the caller (1 to kMaxFrameSide).
  void SetXBScale(bool on, int width, int height);

  void SetRenderId(const std::string& renderid);
  std::string renderid();
  void set_id(int id) { id_ = id; }
  int id() const { return id_; }
  void SetMirror(bool mirror) { mirror_ = mirror; }

  // The SDK object for the plain pass-through operations; null when none.
  // Used only under op_lock(), which Destroy takes too.
  VantorMediaSdk::ILivePlayer* player() { return player_; }

  // LivePlayerCallback.
  void onPlayError(int error) override;
  void onPlayStatus(int status, int reserved) override;
  void OnPlayerStaticInfo(const VantorMediaSdk::LivePlayerStatistics* statistics) override;
  void OnPlayerVolume(int volume) override;
  void OnRecvMediaSideInfo(const char* data, int length) override;
  // MediaDataCallBack.
  void OnMediaData(VantorMediaSdk::MediaFrame frame, int reserved) override;
  void OnSnapShotData(const char* data, int length, int snapshot_id, int reserved) override;

 private:
  // url, lineid and id under the names the event uses.
  void AddSource(Json::Value* event, const char* lineid_key);

  std::mutex op_lock_;

  std::mutex frame_lock_;
  VantorMediaSdk::ILivePlayer* player_ = nullptr;  // guarded by frame_lock_ for the frame path
  std::string renderid_;                           // guarded by frame_lock_
  std::atomic<bool> created_{false};

  std::atomic<int> id_{0};
  std::mutex source_lock_;
  std::string url_;
  int lineid_ = 0;

  std::atomic<bool> playing_{false};
  std::atomic<bool> mirror_{false};
  std::mutex status_lock_;
  PlayStatusState status_;  // started and the pair counters

  PlayerScale scale_;
  PendingSnapshots snapshots_{"LivePlayerWrap"};
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_PLAYER_WRAP_H_
