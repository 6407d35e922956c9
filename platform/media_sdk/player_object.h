// The player behind ILivePlayer and IRtcPlayer: it subscribes to a key of
// the loopback registry while playing, queues what arrives (dropping the
// oldest frame when full), delivers on its own thread and reports statuses,
// statistics, volumes, side information and snapshots on the event thread.
// Audio goes on as pushed until the owner sets an audio frame form; from
// then on the stream's samples are cut into frames of that form, handed on
// one per frame duration while the stream carries audio.
#ifndef PLATFORM_MEDIA_SDK_PLAYER_OBJECT_H_
#define PLATFORM_MEDIA_SDK_PLAYER_OBJECT_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/media_sdk/loopback_registry.h"
#include "platform/media_sdk/sdk_object.h"
#include "platform/media_sdk/video_buffer.h"

namespace platform {
namespace media_sdk {

// The codes the player reports of its own.
enum PlayerStatus {
  kStatusPublisherFound = 2007,
  kStatusPublisherSilent = 2012,
  kStatusFramesResumed = 2013,
  kStatusVideoSize = 2014,
};

class PlayerObject : public SdkObject, public LoopbackSubscriber {
 public:
  PlayerObject(script::ObjectKind kind, int index, const std::string& name);
  ~PlayerObject() override;

  void Shutdown() override;
  bool MatchesKey(const std::string& key) override;
  int DeliveredFrames() override;
  bool InjectStatus(int status) override;
  bool InjectError(int error) override;
  bool InjectVolume(int volume) override;
  bool InjectSideInfo(const std::string& data) override;
  bool InjectPlayerStatistics(const VantorMediaSdk::LivePlayerStatistics& record) override;

  void OnPublisherAppeared() override;
  void OnVideo(const VideoBufferRef& buffer, const std::string& conference) override;
  void OnAudio(const AudioBufferRef& buffer, const std::string& conference) override;
  void OnSideInfo(const std::string& data) override;

 protected:
  // The forms of the callbacks, given by the interface class; called on the
  // event thread through the gate.
  virtual void EmitStatus(int status) = 0;
  virtual void EmitError(int error) = 0;
  virtual void EmitStatistics(const VantorMediaSdk::LivePlayerStatistics& record) = 0;
  virtual void EmitVolume(int volume) = 0;
  virtual void EmitSideInfo(const std::string& data) = 0;

  void SetMediaCallback(VantorMediaSdk::MediaDataCallBack* callback, int type);
  void SetSnapshotReceiver(VantorMediaSdk::MediaDataCallBack* receiver);
  // A form with a non-positive number turns the cutting off again.
  void SetAudioFrames(int sample_rate, int channels, int samples_per_frame);
  // The key ("live:" + URL or "rtc:" + stream id) and, for RTC, the
  // conference the stream must come from (empty: any).
  bool SetSource(const std::string& key, const std::string& conference);
  bool StartPlaying();
  void StopPlaying();
  bool playing();
  void VideoSize(int* width, int* height);
  int TakeSnapshot(int quality);
  VantorMediaSdk::RtcPlayerStatistics Statistics();
  int CurrentLevel();

 private:
  struct Item {
    VideoBufferRef video;
    AudioBufferRef audio;
  };
  using SteadyTime = std::chrono::steady_clock::time_point;
  void DeliveryLoop();
  bool PacesAudio() const;  // under mutex_
  std::chrono::microseconds AudioFrameDuration() const;  // under mutex_
  size_t PendingSamplesPerFrame() const;  // under mutex_
  // The next frame of the set form, cut from the pending samples.
  AudioBufferRef CutAudioFrame();  // under mutex_
  void PostStatus(int status);
  void ScheduleReport();
  void Report();
  bool Accepts(const std::string& conference);  // under mutex_

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<int, VantorMediaSdk::MediaDataCallBack*> media_callbacks_;
  VantorMediaSdk::MediaDataCallBack* snapshot_receiver_ = nullptr;
  std::string key_;
  std::string conference_;
  bool playing_ = false;
  bool stopping_ = false;
  bool shut_down_ = false;
  bool silent_ = false;
  bool had_frames_ = false;
  int last_width_ = 0;
  int last_height_ = 0;
  std::deque<Item> queue_;
  VideoBufferRef last_received_;
  int delivered_ = 0;
  uint64_t counted_frames_ = 0;
  uint64_t counted_bytes_ = 0;
  bool report_scheduled_ = false;
  SteadyTime last_video_at_;
  // The set audio frame form (0: as pushed) and the stream's samples not
  // handed on yet, at their pushed rate, mono.
  int frame_sample_rate_ = 0;
  int frame_channels_ = 0;
  int frame_samples_ = 0;
  std::deque<int16_t> pending_samples_;
  int pending_rate_ = 0;
  int pending_level_ = 0;
  SteadyTime next_audio_at_;
  std::thread delivery_thread_;
};

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_PLAYER_OBJECT_H_
