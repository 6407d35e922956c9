// One SDK real-time player: it plays a conference stream, hands each decoded
// picture to the pages under its renderid (optionally scaled and mirrored),
// copies it into the default video cache when the cache follows its stream,
// takes still pictures into files, watches the gaps between frames and turns
// the SDK's player callbacks into page events.
//
// Locks: |op_lock_| serialises the page operations on this wrap (Destroy
// included) and is never taken by an SDK callback; |frame_lock_| guards the
// SDK object and the cache copy against the video path; |audio_lock_| the
// audio path; the scale and the pending pictures have a lock each
// (player_frames.h); |status_lock_| the status filter; |identity_lock_| the
// texts the events carry. No lock but the operation lock is held while calling
// Destroy on the SDK object.
#ifndef PLUGINS_LUMETH_RTC_PLAYER_WRAP_H_
#define PLUGINS_LUMETH_RTC_PLAYER_WRAP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/base/clock.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/play_status_filter.h"
#include "plugins/lumeth/player_frames.h"

namespace lumeth {

// The RTC player's status filter: the code the page gets for |sdk_status|,
// or -1 when nothing is reported. The caller checks created and playing.
// |clears_monitor| tells whether the status restarts the frame-interval
// monitor. |lines|, when given, receives the filter's diagnostic log lines.
int FilterRtcPlayStatus(PlayStatusState* state, bool* first_stream_ready, int sdk_status,
                        bool* clears_monitor, std::vector<std::string>* lines = nullptr);

class RtcPlayerWrap : public VantorMediaSdk::RtcPlayerCallback,
                      public VantorMediaSdk::MediaDataCallBack {
 public:
  explicit RtcPlayerWrap(platform::base::Clock* clock = platform::base::SystemClock());
  ~RtcPlayerWrap() override;

  // Page operations run under this lock.
  std::mutex& op_lock() { return op_lock_; }
  // The SDK object; null when none. Read under op_lock().
  VantorMediaSdk::IRtcPlayer* player() { return player_; }

  // Makes the SDK player at this place; false when the SDK refused.
  bool CreateRtcPlayer(int x, int y, int width, int height);
  // With an SDK player: the page sees status 1999 first, then the SDK plays.
  bool Play(const std::string& stream_id);
  void Stop();
  bool SetStreamId(const std::string& stream_id, int line_id, const std::string& conf_id);
  // false without an SDK player.
  bool Destroy();
  // The SDK's snapshot id; the picture goes to |file_name| in the default
  // snapshot folder when it arrives. Ids below 0 are refusals.
  int SnapShot(int quality, const std::string& file_name);
  // Width and height are checked by the caller (1 to kMaxFrameSide).
  void SetXBScale(bool on, int width, int height);
  // The scale size and strides now set; for tests.
  void ScaleSettings(bool* on, int* width, int* height, int* strides);

  void SetRenderId(const std::string& renderid);
  std::string renderid();
  std::string stream_id();
  void set_id(int id) { id_ = id; }
  int id() const { return id_; }
  void set_class_type(int class_type) { class_type_ = class_type; }
  void SetMirror(bool mirror) { mirror_ = mirror; }
  bool created() const { return created_; }

  // RtcPlayerCallback.
  void OnPlayError(int error) override;
  void onPlayStatus(int status, int reserved) override;
  void OnPlayerStaticInfo(const VantorMediaSdk::LivePlayerStatistics* statistics) override;
  void OnPlayerVolume(int volume) override;
  void OnRecvMediaSideInfo(const char* data, int length) override;
  // MediaDataCallBack.
  void OnMediaData(VantorMediaSdk::MediaFrame frame, int reserved) override;
  void OnSnapShotData(const char* data, int length, int snapshot_id, int reserved) override;

 private:
  void AddSource(Json::Value* event);
  void ClearMonitor();
  // The gap since the last frame of a kind, when above |threshold|; 0 when
  // none. Stamps the frame.
  int64_t Gap(std::atomic<int64_t>* last, int64_t threshold);
  void VideoPath(const VantorMediaSdk::MediaFrame& frame);
  void CopyToCache(const VantorMediaSdk::MediaFrame& frame, const std::string& stream);

  platform::base::Clock* const clock_;
  std::mutex op_lock_;

  std::mutex frame_lock_;
  VantorMediaSdk::IRtcPlayer* player_ = nullptr;  // written under frame_lock_
  std::atomic<bool> created_{false};
  std::vector<uint8_t> cache_y_, cache_u_, cache_v_;  // under frame_lock_
  int cache_width_ = 0;
  int cache_height_ = 0;

  std::mutex audio_lock_;

  std::atomic<int> id_{0};
  std::atomic<int> class_type_{0};
  std::atomic<int> line_id_{0};
  std::mutex identity_lock_;
  std::string stream_id_;
  std::string renderid_;

  std::atomic<bool> playing_{false};
  std::atomic<bool> mirror_{false};
  std::mutex status_lock_;
  PlayStatusState status_;
  bool first_stream_ready_ = false;  // under status_lock_

  // Steady milliseconds of the last video and audio frames; 0 for none.
  std::atomic<int64_t> last_video_ms_{0};
  std::atomic<int64_t> last_audio_ms_{0};

  PlayerScale scale_;
  PendingSnapshots snapshots_{"RtcPlayerWrap"};
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_PLAYER_WRAP_H_
