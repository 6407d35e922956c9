// One real-time capturer of the media SDK: a camera or a screen that is
// previewed and pushed into the conference under a stream id. It answers the
// page operations of one capturer, turns the SDK's capture callbacks into
// page events, and runs every captured frame through the fixed path:
// composition and overlays, face effects, the page, the camera-head
// combination, the SDK's frame input and the collection sink.
//
// Locks: |op_lock_| serialises the page operations on this wrap (Destroy
// included) and is never taken by an SDK callback; |frame_lock_| guards the
// SDK object against the frame and audio paths, and the frame copy;
// |identity_lock_| the texts the events carry; the pending pictures have
// their own (snapshot_files.h). Destroy of the SDK object runs with none of them held but the
// operation lock.
#ifndef PLUGINS_LUMETH_RTC_CAPTURE_WRAP_H_
#define PLUGINS_LUMETH_RTC_CAPTURE_WRAP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "platform/base/clock.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/lumeth/video_share.h"
#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

class RtcCaptureWrap : public VantorMediaSdk::RtcCaptureCallback,
                       public VantorMediaSdk::MediaDataCallBack {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;
  using DeviceList = std::vector<std::pair<std::string, std::string>>;
  // The audio data entry the audio path hands the SDK's audio to.
  using AudioEntry = int (*)(int, int, int, int, int);

  // A wrap over a new SDK capturer; its capture() is null when the SDK
  // refused one.
  static std::shared_ptr<RtcCaptureWrap> create(bool page_delivery, bool screen_content);

  // |picture_folder| holds the pictures ("image/...") and ends in "/".
  RtcCaptureWrap(bool page_delivery,
                 bool screen_content,
                 std::string picture_folder,
                 platform::base::Clock* clock = platform::base::SystemClock());
  ~RtcCaptureWrap() override;

  void CreateRtcCapture();

  // Page operations run under this lock.
  std::mutex& op_lock() { return op_lock_; }
  // The SDK object; null when none. Read under op_lock().
  VantorMediaSdk::IRtcCapture* capture() { return rtc_capture_; }

  void set_id(int id) { id_ = id; }
  int id() const { return id_; }
  void set_class_type(int class_type) { class_type_ = class_type; }
  int class_type() const { return class_type_; }
  bool page_delivery() const { return page_delivery_; }
  bool screen_content() const { return screen_content_; }
  void set_screen_content(bool on) { screen_content_ = on; }
  void SetWaterMark(bool on) { watermark_ = on; }
  void SetPageMirror(bool on) { page_mirror_ = on; }
  int last_volume() const { return last_volume_; }
  std::string renderid();
  std::string stream_id();
  // Forgets the audio entry (the engine's uninitialisation, under the engine
  // lock).
  void ClearAudioEntry();

  // Page operations: each answers |callback| when it is not null. Without
  // an SDK object the result answer is false (failure 3).
  void SetAudioDevice(const std::string& device_id, Callback* callback);
  void SetAudioSpeakerCapture(bool mix, const std::string& device_id, Callback* callback);
  void SetSpeaker(const std::string& device_id, bool speaker);
  // The sizes and rates reach the SDK only within the pixel budget
  // (capture_pixel_budget.h): false, nothing told and nothing answered, when
  // it refused them.
  bool SetEncodeParam(int width, int height, int frame_rate, Callback* callback);
  void SetBitRate(int bps, Callback* callback);
  void SetPreviewVisible(bool visible, Callback* callback);
  void SetPreviewPos(int x, int y, int width, int height, Callback* callback);
  void SetPreviewFillMode(int mode, Callback* callback);
  void SetMicrophoneVolume(bool mute_device, int volume, Callback* callback);
  void GetMicrophoneVolume(Callback* callback);
  void SetRealTimeAudioMute(bool mute, Callback* callback);
  void IsRealTimeAudioMute(Callback* callback);
  void StartPreview(Callback* callback);
  void StopPreview(Callback* callback);
  void StartPush(Callback* callback);
  void StopPush(Callback* callback);
  void SetPreviewMute(bool mute, Callback* callback);
  void IsPreviewMute(Callback* callback);
  void SetCameraDevice(const std::string& device_id, Callback* callback);
  bool SetCameraParam(int width, int height, int frame_rate, Callback* callback);
  void SetStreamId(const std::string& stream_id, int class_type, Callback* callback);
  bool SetScope(int x, int y, int width, int height, int frame_rate, Callback* callback);
  // The capture window's scope: at the rate set before, else |frame_rate|.
  bool SetWindowScope(int x, int y, int width, int height, int frame_rate);
  bool SetMonitor(const std::string& name, int frame_rate, Callback* callback);
  void SetPushVideoFrameType(int type, Callback* callback);
  void ControlPushAudioOnly(bool audio_only, Callback* callback);
  // The SDK's answers; no page answer.
  // Takes the frames of |live_capture|, whose wrap is |source|, within the
  // pixel budget (false, nothing shared, when it refuses).
  bool StartShareSourceWith(VantorMediaSdk::ILiveCapture* live_capture, const void* source);
  bool StopShareSourceWith();
  void SnapShot(int quality, const std::string& file_name, Callback* callback);
  void SetHumanStickerIndex(int index, Callback* callback);
  void SetHumanBeautifulParam(int index, float value, Callback* callback);
  void SetHumanDetectors(int mask, Callback* callback);
  void EnableHumanBeautiful(bool enable, Callback* callback);
  void EnableHumanSticker(bool enable, Callback* callback);
  void GetHumanBeautifulParams(Callback* callback);
  void SetStickerResourceDirectory(const std::string& path, Callback* callback);
  void MuteLocalVideo(bool mute, Callback* callback);
  void MuteStreamAudio(bool mute, Callback* callback);
  void MuteLocalAudio(bool mute, Callback* callback);
  void MuteStreamVideo(bool mute, Callback* callback);
  void IsLocalVideoMuted(Callback* callback);
  void IsStreamAudioMuted(Callback* callback);
  void IsLocalAudioMuted(Callback* callback);
  void IsStreamVideoMuted(Callback* callback);
  void SetMirrorMode(int mode, Callback* callback);
  void SetDegradationPreference(int mode, Callback* callback);
  void SendMediaSideInfo(const std::string& text, Callback* callback);
  void SetRenderID(const std::string& renderid, Callback* callback);
  void Destroy(Callback* callback);

  // True while media data arrives (or before the first): the last is less
  // than 100 ms old.
  bool IsExtensionActive();
  static std::string GetDefaultSnapShotPath();
  static DeviceList GetMicrophones();
  static DeviceList GetCameras();

  // Events the capture windows raise.
  void CameraSizeChanged(int width, int height, bool screen_full);
  void CapturePos(int x, int y, int width, int height);

  // RtcCaptureCallback.
  void onCaptureEvent(int event) override;
  void OnCaptureStatistics(const VantorMediaSdk::PushStatistics* statistics) override;
  void OnCaptureVolume(int volume) override;
  // MediaDataCallBack.
  void OnMediaData(VantorMediaSdk::MediaFrame frame, int reserved) override;
  void OnSnapShotData(const char* data, int length, int snapshot_id, int reserved) override;

 private:
  void Log(const std::string& text);
  // The result answer, and the null log line of |operation| when there is no
  // SDK object. True when the object exists.
  bool Present(const char* operation, Callback* callback);
  // A mute switch of the SDK object, answered with its result; and a mute
  // state, answered as {"ret": state}. |name| is the operation's log name.
  void Mute(const char* name,
            bool (VantorMediaSdk::IRtcCapture::*mute_call)(bool),
            bool mute,
            Callback* callback);
  void AnswerMuted(const char* name,
                   bool (VantorMediaSdk::IRtcCapture::*query)(),
                   Callback* callback);
  void AddIdentity(Json::Value* event);
  void VideoPath(const VantorMediaSdk::MediaFrame& frame);
  void AudioPath(const VantorMediaSdk::MediaFrame& frame);
  // Copies the record into |copy_| and |copy_record_|; under the frame lock.
  void CopyFrame(const VantorMediaSdk::MediaFrame& frame);

  const bool page_delivery_;
  std::atomic<bool> screen_content_;
  const std::string picture_folder_;
  platform::base::Clock* const clock_;

  std::mutex op_lock_;

  std::mutex frame_lock_;
  VantorMediaSdk::IRtcCapture* rtc_capture_ = nullptr;  // written under frame_lock_
  std::atomic<bool> active_{false};
  AudioEntry audio_entry_ = nullptr;  // under frame_lock_
  CaptureFrame copy_;                 // under frame_lock_
  VantorMediaSdk::MediaFrame copy_record_{};

  std::atomic<int> id_{0};
  std::atomic<int> class_type_{0};
  std::mutex identity_lock_;
  std::string renderid_;
  std::string stream_id_;
  std::string audio_device_id_;
  std::string video_device_id_;

  std::atomic<bool> pushing_{false};
  std::atomic<bool> skip_next_report_{true};
  std::atomic<bool> watermark_{false};
  std::atomic<bool> sharing_source_{false};
  std::atomic<bool> page_mirror_{false};
  std::atomic<int> last_volume_{0};
  // Steady milliseconds of the last media data; -1 for none.
  std::atomic<int64_t> last_frame_ms_{-1};

  PendingSnapshots snapshots_{"RtcCaptureWrap"};
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_CAPTURE_WRAP_H_
