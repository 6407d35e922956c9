// The capturer behind ILiveCapture and IRtcCapture: a camera or screen
// source with its frame thread, external input, publishing into the loopback
// registry, recording, snapshots, statistics and volumes. The two interface
// classes add their operations and callback forms on top of it.
#ifndef PLATFORM_MEDIA_SDK_CAPTURE_OBJECT_H_
#define PLATFORM_MEDIA_SDK_CAPTURE_OBJECT_H_

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_sdk/loopback_registry.h"
#include "platform/media_sdk/sdk_object.h"
#include "platform/media_sdk/video_buffer.h"

namespace platform {
namespace media_sdk {

class CaptureObject : public SdkObject, public LoopbackPublisher {
 public:
  CaptureObject(script::ObjectKind kind, int index, const std::string& name);
  ~CaptureObject() override;

  void Shutdown() override;
  bool MatchesKey(const std::string& key) override;
  int DeliverFrames(int count, std::chrono::milliseconds bound) override;
  bool Stall(std::chrono::milliseconds duration) override;
  int DeliveredFrames() override;
  bool MakesFrames() override;
  bool InjectVolume(int volume) override;
  bool InjectPushStatistics(const VantorMediaSdk::PushStatistics& record) override;

  int PublishedLevel() override;
  std::string PublishedConference() override;

 protected:
  // The forms of the callbacks, given by the interface class.
  virtual void EmitStatistics(const VantorMediaSdk::PushStatistics& record) = 0;
  virtual void EmitVolume(int volume) = 0;
  // Live capturers raise push start and stop events.
  virtual void OnPushStateChanged(bool pushing) { (void)pushing; }

  void SetMediaCallback(VantorMediaSdk::MediaDataCallBack* callback, int type);
  void SetSnapshotReceiver(VantorMediaSdk::MediaDataCallBack* receiver);
  void SetPreview(bool on);
  void SetPush(bool on);
  bool pushing();
  void SetCamera(const std::string& device_id);
  void SetCameraSize(int width, int height, int frame_rate);
  void SetScreen(int x, int y, int width, int height, int frame_rate);
  void SetMonitorName(const std::string& name, int frame_rate);
  void SetEncodeSize(int width, int height, int frame_rate);
  void SetExternalInput(bool on);
  void PushExternalFrame(const VantorMediaSdk::MediaFrame* frame);
  void SetMicrophone(const std::string& device_id);
  void SetMicrophoneMute(bool muted, int volume);
  void GetMicrophone(bool* muted, int* volume);
  // The keys published under, with the video ones flagged.
  void SetVideoKeys(const std::set<std::string>& keys);
  void SetConference(const std::string& conference);
  int TakeSnapshot(int quality);
  int SendSideInfo(const char* data, int length);
  void SetRecordPath(const std::string& path);
  void StartRecording();
  void PauseRecording(bool pause);
  void StopRecording();
  // This capturer publishes |source|'s frames while it shares (null stops).
  void SetSharing(const std::shared_ptr<CaptureObject>& source);
  // Shares |other|'s frames; false when there is no capturer to share.
  bool ShareWith(CaptureObject* other);

  // Shapes both interface classes share. A setting only kept: the call logged
  // with |arguments|, which are kept under |name|. A flag kept the same way
  // (answered true) and read back. A microphone or camera chosen and kept
  // under |name|. The encode or camera size kept and applied.
  void KeepSetting(const char* operation, const std::string& name, const std::string& arguments);
  bool KeepFlag(const char* operation, const char* name, bool value);
  bool ReadFlag(const char* operation, const char* name);
  void ChooseMicrophone(const char* operation, const char* name, const char* id);
  void ChooseCamera(const char* operation, const char* name, const char* id);
  void KeepEncodeSize(const char* operation, int width, int height, int frame_rate);
  void KeepCameraSize(const char* operation, int width, int height, int frame_rate);
  // Numbered face-effect parameters kept as "<prefix><index>": false for an
  // index outside [0, count); read back, 0 for one never set.
  bool KeepNumberedParam(const std::string& prefix, int index, int count, float value);
  void ReadNumberedParams(const std::string& prefix, int count, float* values);
  // The calls both interface classes make under names of their own
  // (capture_object_calls.cc): logged as |operation|, then applied. The
  // preview and the push switched; the preview's place and window kept; the
  // microphone's volume set and read; the screen's scope and monitor; a
  // source shared (the other capturer, null when it is none of ours) and no
  // longer; a snapshot; side information; the media callback; the object's
  // end.
  void RecordPreview(const char* operation, bool on, const std::string& arguments = "");
  void RecordPush(const char* operation, bool on);
  void RecordPreviewPlace(const char* operation, void* window, int x, int y, int width, int height);
  void RecordMicrophoneVolume(bool mute_device, int volume);
  void RecordMicrophoneRead(bool* mute_device, int* volume);
  void RecordScope(const char* operation, int x, int y, int width, int height, int frame_rate);
  void RecordMonitor(const char* operation, const char* name, int frame_rate);
  template <typename Other>
  bool RecordShare(const char* operation, Other* other) {
    Record(operation, Arguments(other));
    return ShareWith(dynamic_cast<CaptureObject*>(other));
  }
  bool RecordShareStop(const char* operation);
  int RecordSnapshot(const char* operation, int quality);
  int RecordSideInfo(const char* data, int length);
  void RecordMediaCallback(VantorMediaSdk::MediaDataCallBack* callback,
                           VantorMediaSdk::MediaType type,
                           void* reserved);
  void RecordDestroy();

 private:
  struct Source {
    bool screen = false;
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int frame_rate = 0;
  };
  void StartOrStopFrames();  // after a preview or push change; not under mutex_
  void FrameLoop();
  bool ResolveSource(Source* source);  // under mutex_
  void Publish(const VideoBufferRef& buffer);
  void ScheduleReport();
  void Report();
  void PublishKeys(bool add);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<int, VantorMediaSdk::MediaDataCallBack*> media_callbacks_;
  VantorMediaSdk::MediaDataCallBack* snapshot_receiver_ = nullptr;
  bool previewing_ = false;
  bool pushing_ = false;
  bool stopping_ = false;
  bool loop_running_ = false;  // the frame thread's loop, until it returns
  bool shut_down_ = false;
  std::string camera_id_;
  int camera_width_ = 0;
  int camera_height_ = 0;
  int camera_rate_ = 0;
  bool screen_ = false;
  int scope_x_ = 0;
  int scope_y_ = 0;
  int scope_width_ = 0;
  int scope_height_ = 0;
  int scope_rate_ = 0;
  std::string monitor_;
  int encode_width_ = 0;
  int encode_height_ = 0;
  int encode_rate_ = 0;
  bool external_input_ = false;
  std::string microphone_id_;
  bool microphone_muted_ = false;
  int microphone_volume_ = 100;
  std::set<std::string> keys_;
  std::set<std::string> published_keys_;
  std::string conference_;
  std::string push_conference_;
  std::string record_path_;
  std::unique_ptr<Y4mWriter> recorder_;
  bool record_paused_ = false;
  VideoBufferRef last_published_;
  uint32_t frame_number_ = 0;
  int credits_ = 0;
  int delivered_ = 0;
  std::chrono::steady_clock::time_point stall_until_;
  uint64_t counted_frames_ = 0;
  uint64_t counted_bytes_ = 0;
  bool report_scheduled_ = false;
  std::weak_ptr<CaptureObject> share_source_;
  std::vector<std::weak_ptr<CaptureObject>> sharers_;
  std::thread frame_thread_;
};

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_CAPTURE_OBJECT_H_
