// The four managers that own Lumeth's SDK capturers and players. Here they
// are what the engine, the heartbeat and the exports call, over tables that
// stay empty until the players and capturers come: construction and
// destruction with their log lines, shutdown, the lookups, liveness and the
// external frame entries.
#ifndef PLUGINS_LUMETH_MEDIA_MANAGERS_H_
#define PLUGINS_LUMETH_MEDIA_MANAGERS_H_

#include <cstdint>
#include <map>
#include <string>

#include "plugins/lumeth/live_player_manager.h"

namespace lumeth {

class LiveCaptureWrap;
class RtcCaptureWrap;
class RtcPlayerWrap;

class LiveCaptureManager {
 public:
  LiveCaptureManager();
  ~LiveCaptureManager();
  // Destroys every capturer.
  void UnInit();
  LiveCaptureWrap* Find(int id) const;
  // True when every capturer delivered a frame lately (true for none).
  bool IsAllAlive() const;
  // One external I420 frame (the planes are read during the call only) and
  // one external audio frame, for the capturers whose external source is on.
  void PushExternalVideo(const uint8_t* y,
                         const uint8_t* u,
                         const uint8_t* v,
                         int y_stride,
                         int u_stride,
                         int v_stride,
                         int width,
                         int height);
  void PushExternalAudio(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9);
  size_t size() const { return capturers_.size(); }

 private:
  std::map<int, LiveCaptureWrap*> capturers_;
};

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

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_MANAGERS_H_
