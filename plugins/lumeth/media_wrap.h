// MediaWrap owns the media SDK's process-wide state: it starts and ends the
// SDK, hands it the identity values, answers the page's device, volume,
// recording-message and media-file calls, and turns the SDK's device and
// recording callbacks into page events.
#ifndef PLUGINS_LUMETH_MEDIA_WRAP_H_
#define PLUGINS_LUMETH_MEDIA_WRAP_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

class MediaWrap {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;

  static MediaWrap& GetInstance();

  // The start of the service: the log folder to the host and the SDK,
  // InitMediaSdk, the application's audio unmuted, the device callback.
  void initMediaService();
  // The end of the service; the device callback goes only after the SDK has
  // stopped. |callback| may be null.
  void UnInitMediaSdk(const std::string& params, Callback* callback);
  // The live player's report configuration: identity values to the SDK.
  void initialize(const std::string& text);
  bool initialized() const { return initialized_; }

  // Creations of SDK objects in flight (see SdkCreation). The SDK frees every
  // object it still has when it goes: UnInitMediaSdk refuses new creations
  // and waits for those inside, which find their manager closed and destroy
  // their objects while the SDK still stands. EnterCreation is false while
  // the SDK is going or gone, until the next initMediaService.
  bool EnterCreation();
  void LeaveCreation();

  // Page methods. Each answers once (nothing when |callback| is null).
  void SetAppId(const std::string& params, Callback* callback);
  void SetUserName(const std::string& params, Callback* callback);
  void SetUserId(const std::string& params, Callback* callback);
  void SetConfId(const std::string& params, Callback* callback);
  void SetExtraConfId(const std::string& params, Callback* callback);
  void SetUserRole(const std::string& params, Callback* callback);
  void EnableFakeDevice(const std::string& params, Callback* callback);
  void GetSDKVersion(const std::string& params, Callback* callback);
  void GetSpeakerDeviceCount(const std::string& params, Callback* callback);
  void GetMicrophoneDeviceCount(const std::string& params, Callback* callback);
  void GetCameraDeviceCount(const std::string& params, Callback* callback);
  void GetSpeakerDevice(const std::string& params, Callback* callback);
  void GetMicrophoneDevice(const std::string& params, Callback* callback);
  void GetCameraDevice(const std::string& params, Callback* callback);
  void GetCameraSupportedResolution(const std::string& params, Callback* callback);
  void SetSpeakerDevice(const std::string& params, Callback* callback);
  void SetSpeakerVolume(const std::string& params, Callback* callback);
  void GetSpeakerVolume(const std::string& params, Callback* callback);
  void SetSpeakerMute(const std::string& params, Callback* callback);
  void SetCurrentAppSessionVolume(const std::string& params, Callback* callback);
  void GetCurrentAppSessionVolume(const std::string& params, Callback* callback);
  void SetApplicationMute(const std::string& params, Callback* callback);
  void GetOverlayFileInfoEx(const std::string& params, Callback* callback);
  void SendRecordingMsg(const std::string& params, Callback* callback);

  // The plug-in's device-state callback: one page event per SDK callback.
  class DeviceStateCallback : public VantorMediaSdk::IVantorDeviceStateCallback {
   public:
    void OnMediaDeviceStateChanged(const VantorMediaSdk::DeviceInfo* device, int state) override;
    void OnAudioVolumeChanged(const char* device_id, int volume_type, int level, bool muted) override;
    void OnDeviceNotice(int first, int second) override;
  };

 private:
  enum class DeviceKind { kSpeaker, kMicrophone, kCamera };
  using SetText = bool (*)(const char*);

  void SetIdentity(const char* name,
                   const char* member,
                   const char* sdk_line,
                   SetText set,
                   std::string* kept,
                   const std::string& params,
                   Callback* callback);
  void AnswerDeviceList(DeviceKind kind, Callback* callback);
  void SetVolume(const char* name, bool speaker, const std::string& params, Callback* callback);
  void GetVolume(bool speaker, Callback* callback);
  void MuteSwitch(bool speaker, bool muted);
  std::string conf_id();

  std::atomic<bool> initialized_{false};
  std::mutex creations_lock_;
  std::condition_variable creations_left_;
  int creations_ = 0;         // under creations_lock_
  bool sdk_closing_ = false;  // under creations_lock_
  std::mutex text_lock_;
  std::string conf_id_;        // under text_lock_
  std::string extra_conf_id_;  // under text_lock_
  std::unique_ptr<DeviceStateCallback> device_state_callback_;
};

// The SDK's recording result as a recordingMsg event.
void RecordingMsgCB(const VantorMediaSdk::RtmpRecordingResult* result);

// One creation of SDK objects, from before its first SDK object is made until
// its objects are in its manager's table or destroyed. Not entered: the SDK is
// going, and the creation answers as after a shutdown.
class SdkCreation {
 public:
  SdkCreation() : entered_(MediaWrap::GetInstance().EnterCreation()) {}
  ~SdkCreation() {
    if (entered_)
      MediaWrap::GetInstance().LeaveCreation();
  }
  SdkCreation(const SdkCreation&) = delete;
  SdkCreation& operator=(const SdkCreation&) = delete;
  bool entered() const { return entered_; }

 private:
  const bool entered_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_WRAP_H_
