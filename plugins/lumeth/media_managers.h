// The managers that own Lumeth's SDK capturers and players. The RTC ones are
// what the engine, the heartbeat and the exports call, over tables that stay
// empty until the RTC capturers and players come: construction and
// destruction with their log lines, shutdown, the lookups and liveness.
#ifndef PLUGINS_LUMETH_MEDIA_MANAGERS_H_
#define PLUGINS_LUMETH_MEDIA_MANAGERS_H_

#include <cstdint>
#include <map>
#include <string>

#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_player_manager.h"

namespace VantorMediaSdk {
class IRtcCapture;
}

namespace lumeth {

class RtcCaptureWrap;
class RtcPlayerWrap;

class RtcCaptureManager {
 public:
  RtcCaptureManager();
  ~RtcCaptureManager();
  void UnInit();
  RtcCaptureWrap* Find(int id) const;
  // The capturer shared between the pages, null when none.
  RtcCaptureWrap* shared_capturer() const { return shared_capturer_; }
  // Whether the shared capturer delivers frames (true when there is none).
  bool IsSharedCapturerActive() const;
  // Forgets the engine's audio entry in every capturer; under the engine
  // lock.
  void ClearAudioEntries();
  size_t size() const { return capturers_.size(); }

 private:
  std::map<int, RtcCaptureWrap*> capturers_;
  RtcCaptureWrap* shared_capturer_ = nullptr;
};

class RtcPlayerManager {
 public:
  RtcPlayerManager();
  ~RtcPlayerManager();
  void UnInit();
  RtcPlayerWrap* Find(int id) const;
  size_t size() const { return players_.size(); }

 private:
  std::map<int, RtcPlayerWrap*> players_;
};

// The SDK object of an RTC capturer, for a live capturer that shares its
// source; null for none.
VantorMediaSdk::IRtcCapture* RtcCaptureSdkObject(RtcCaptureWrap* capturer);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_MANAGERS_H_
