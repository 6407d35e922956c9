// IRtcCapture over the shared capturer: it publishes under its stream id, in
// the conference the SDK is set to when it starts pushing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/media_sdk/capture_object.h"
#include "platform/media_sdk/sdk_objects.h"
#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {
namespace {

using namespace VantorMediaSdk;  // NOLINT: the interface's own names

// SetBeautyParam hands this count to the shared helper as its limit, while GetBeautyParams reads
// with the smaller count below, so the two must not be merged into one.
constexpr int kBeautyParams = 7;
// The array a caller gives GetBeautyParams needs room for this many floats.
constexpr int kReadBeautyParams = 6;

// Mostly a thin layer: a method passes its interface name, for the call record, and a setting
// name, for the kept value, to a helper of CaptureObject. What the class holds itself is the
// callback slot and the stream id; it also picks the conference when a push starts.
class RtcCaptureObject : public IRtcCapture, public CaptureObject {
 public:
  explicit RtcCaptureObject(int index)
      : CaptureObject(script::ObjectKind::kRtcCapture,
                      index,
                      "RtcCapture#" + std::to_string(index)) {
    // An RTC stream carries exactly what the owner's frame path hands back
    // through PushVideoFrame, never the raw capture as well.
    SetExternalInput(true);
  }
  ~RtcCaptureObject() override = default;

  // The slot is read when an event is delivered, not when it is posted, so the callback set last
  // gets the events still waiting.
  void SetCaptureCallback(RtcCaptureCallback* callback, int reserved) override {
    Record("SetCaptureCallback", Arguments(callback, reserved));
    callback_.Set(callback);
  }
  void SetMediaCallBack(MediaDataCallBack* callback, MediaType type, void* reserved) override {
    RecordMediaCallback(callback, type, reserved);
  }
  void Destroy() override { RecordDestroy(); }
  void SetMicrophoneDevice(const char* id) override {
    ChooseMicrophone("SetMicrophoneDevice", "microphoneDevice", id);
  }
  void SetSpeakerCapture(bool enable, const char* id) override {
    KeepSetting("SetSpeakerCapture", "speakerCapture", Arguments(enable, id));
  }
  void SetVideoEncodeParam(int width, int height, int frame_rate) override {
    KeepEncodeSize("SetVideoEncodeParam", width, height, frame_rate);
  }
  void SetVideoBitrate(int bits_per_second) override {
    KeepSetting("SetVideoBitrate", "bitrate", Arguments(bits_per_second));
  }
  void SetPreviewVisible(bool visible) override {
    KeepSetting("SetPreviewVisible", "previewVisible", Arguments(visible));
  }
  // Each mute has a setting name of its own (local video, real-time audio, stream audio, preview,
  // local audio, stream video), so setting one does not change what the others read back. A setter
  // and its getter must use the same name.
  bool MuteLocalVideo(bool mute) override {
    return KeepFlag("MuteLocalVideo", "localVideoMute", mute);
  }
  bool IsLocalVideoMuted() override { return ReadFlag("IsLocalVideoMuted", "localVideoMute"); }
  void SetPreviewWindow(void* window, int x, int y, int width, int height) override {
    RecordPreviewPlace("SetPreviewWindow", window, x, y, width, height);
  }
  void SetPreviewFillMode(int mode) override {
    KeepSetting("SetPreviewFillMode", "previewFillMode", Arguments(mode));
  }
  void SetMicrophoneVolume(bool mute_device, int volume) override {
    RecordMicrophoneVolume(mute_device, volume);
  }
  void GetMicrophoneVolume(bool* mute_device, int* volume) override {
    RecordMicrophoneRead(mute_device, volume);
  }
  void SetRealTimeAudioMute(bool mute) override {
    KeepFlag("SetRealTimeAudioMute", "realTimeAudioMute", mute);
  }
  bool IsRealTimeAudioMute() override {
    return ReadFlag("IsRealTimeAudioMute", "realTimeAudioMute");
  }
  bool MuteStreamAudio(bool mute) override {
    return KeepFlag("MuteStreamAudio", "streamAudioMute", mute);
  }
  bool IsStreamAudioMuted() override { return ReadFlag("IsStreamAudioMuted", "streamAudioMute"); }
  void StartPreview() override { RecordPreview("StartPreview", true); }
  // The reserved number only reaches the record; starting and stopping share one helper and differ
  // in its flag.
  void StopPreview(int reserved) override {
    RecordPreview("StopPreview", false, Arguments(reserved));
  }
  // The stream goes into the conference the SDK is set to now.
  void StartPush() override {
    Record("StartPush");
    // The lambda returns the conference by value, so the string used here is a copy that no longer
    // depends on the SDK's state. A conference set afterwards reaches this stream with the next
    // StartPush.
    SetConference(
        SimulatedSdk::Instance().WithState([](auto& state, auto&) { return state.conf_id; }));
    // Comes after the conference is set, so that the push does not begin under the one left from
    // an earlier start.
    SetPush(true);
  }
  void StopPush() override { RecordPush("StopPush", false); }
  void SetPreviewMute(bool mute) override { KeepFlag("SetPreviewMute", "previewMute", mute); }
  bool IsPreviewMute() override { return ReadFlag("IsPreviewMute", "previewMute"); }
  bool MuteLocalAudio(bool mute) override {
    return KeepFlag("MuteLocalAudio", "localAudioMute", mute);
  }
  bool IsLocalAudioMuted() override { return ReadFlag("IsLocalAudioMuted", "localAudioMute"); }
  // The scripted failure is asked for last, so a null or empty id is refused without reaching it.
  // In each refusal the former id and keys stay in place.
  bool SetStreamId(const char* stream_id) override {
    Record("SetStreamId", Arguments(stream_id));
    if (!stream_id || !*stream_id || SimulatedSdk::Instance().TakeFailure(script::Failure::kSetUrl))
      return false;
    {
      // The lock covers the id alone and is released before SetVideoKeys, so the base class is not
      // called with this mutex held.
      std::lock_guard<std::mutex> lock(stream_mutex_);
      stream_id_ = stream_id;
    }
    // This is the key an RTC player builds from the same id, which is how the two meet in the
    // registry: id "s1" publishes and plays as "rtc:s1".
    SetVideoKeys({std::string("rtc:") + stream_id});
    return true;
  }
  void ControlPushAudioOnly(bool audio_only) override {
    KeepSetting("ControlPushAudioOnly", "pushAudioOnly", Arguments(audio_only));
  }
  bool MuteStreamVideo(bool mute) override {
    return KeepFlag("MuteStreamVideo", "streamVideoMute", mute);
  }
  bool IsStreamVideoMuted() override { return ReadFlag("IsStreamVideoMuted", "streamVideoMute"); }
  bool StartShareSource(ILiveCapture* other) override {
    return RecordShare("StartShareSource", other);
  }
  bool StopShareSource() override { return RecordShareStop("StopShareSource"); }
  void SetCameraDevice(const char* id) override {
    ChooseCamera("SetCameraDevice", "cameraDevice", id);
  }
  void SetCameraCaptureParam(int width, int height, int frame_rate) override {
    KeepCameraSize("SetCameraCaptureParam", width, height, frame_rate);
  }
  void SetScreenScope(int x, int y, int width, int height, int frame_rate) override {
    RecordScope("SetScreenScope", x, y, width, height, frame_rate);
  }
  void SetScreenMonitor(const char* name, int frame_rate) override {
    RecordMonitor("SetScreenMonitor", name, frame_rate);
  }
  void SetCreationSwitch(int value) override {
    KeepSetting("SetCreationSwitch", "creationSwitch", Arguments(value));
  }
  void SetPushVideoFrameType(int type) override {
    KeepSetting("SetPushVideoFrameType", "pushVideoFrameType", Arguments(type));
  }
  void PushVideoFrame(const MediaFrame* frame) override { PushExternalFrame(frame); }
  // The index is kept unchecked and the result is 1 for any value.
  int SetStickerIndex(int index) override {
    KeepSetting("SetStickerIndex", "stickerIndex", Arguments(index));
    return 1;
  }
  // Turns the helper's yes or no into the interface's 1 or 0. The name prefix, with its trailing
  // space, has to stay the same as in GetBeautyParams, or the values kept here are not found
  // there.
  int SetBeautyParam(int index, float value) override {
    Record("SetBeautyParam", Arguments(index, value));
    return KeepNumberedParam("beautyParam ", index, kBeautyParams, value) ? 1 : 0;
  }
  int SetHumanDetectorMask(int mask) override {
    KeepSetting("SetHumanDetectorMask", "humanDetectors", Arguments(mask));
    return 1;
  }
  void EnableBeauty(bool enable) override {
    KeepSetting("EnableBeauty", "beauty", Arguments(enable));
  }
  void EnableSticker(bool enable) override {
    KeepSetting("EnableSticker", "sticker", Arguments(enable));
  }
  void GetBeautyParams(float* values) override {
    Record("GetBeautyParams");
    ReadNumberedParams("beautyParam ", kReadBeautyParams, values);
  }
  // The setting holds the path as plain text, while the record gets it in the form Arguments
  // gives; a null path is kept as an empty one.
  void SetStickerResourcePath(const char* path) override {
    Record("SetStickerResourcePath", Arguments(path));
    Keep("stickerDirectory", path ? path : "");
  }
  void SetMirrorMode(int mode) override { KeepSetting("SetMirrorMode", "mirror", Arguments(mode)); }
  // This callback becomes the receiver of snapshots, apart from the ones given to
  // SetMediaCallBack.
  void SetPageMediaCallback(MediaDataCallBack* callback, int reserved) override {
    Record("SetPageMediaCallback", Arguments(callback, reserved));
    SetSnapshotReceiver(callback);
  }
  int TakeSnapShot(int quality) override { return RecordSnapshot("TakeSnapShot", quality); }
  void SetDegradationPreference(int preference) override {
    KeepSetting("SetDegradationPreference", "degradationPreference", Arguments(preference));
  }
  int SendMediaSideInfo(const char* data, int length) override {
    return RecordSideInfo(data, length);
  }

  // Compares with the bare id, not the registry key: after SetStreamId("s1"), "s1" matches and
  // "rtc:s1" does not. Before an id is set nothing matches, not even an empty key.
  bool MatchesKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    return !stream_id_.empty() && stream_id_ == key;
  }
  // The result is true even when no callback is set, since the slot is looked up only when the
  // event runs. Capturing this is sound because PostCallback holds the object while the callback
  // runs and drops the event if the object is gone. The second number is ignored.
  bool InjectCaptureEvent(int event, int) override {
    PostCallback([this, event] {
      if (RtcCaptureCallback* callback = callback_.Get())
        callback->onCaptureEvent(event);
    });
    return true;
  }

 protected:
  // The callback gets the address of the caller's record and may use it only during the call.
  void EmitStatistics(const PushStatistics& record) override {
    if (RtcCaptureCallback* callback = callback_.Get())
      callback->OnCaptureStatistics(&record);
  }
  void EmitVolume(int volume) override {
    if (RtcCaptureCallback* callback = callback_.Get())
      callback->OnCaptureVolume(volume);
  }

 private:

  CallbackSlot<RtcCaptureCallback> callback_;
  // Guards stream_id_, which SetStreamId writes and MatchesKey reads, possibly from different
  // threads.
  std::mutex stream_mutex_;
  std::string stream_id_;
};

}  // namespace

// Takes no place, unlike the players: a preview gets its window and position later, through
// SetPreviewWindow.
VantorMediaSdk::IRtcCapture* NewRtcCapture() {
  return NewObject<RtcCaptureObject>(script::ObjectKind::kRtcCapture,
                                     script::Failure::kCreateRtcCapture);
}

}  // namespace media_sdk
}  // namespace platform
