// The RTC capturers' page methods, each with the operation that serves it.
// The operations live by concern: rtc_capture_manager.cc (creation,
// destruction, renderid), rtc_capture_stream_operations.cc (preview, push,
// side information, encoding, the source), rtc_capture_device_operations.cc
// (devices, volumes, mute states, source sharing) and
// rtc_capture_effect_operations.cc (face effects, snapshots, mirrors, the
// watermark).
#include <map>
#include <string>

#include "plugins/lumeth/rtc_capture_manager.h"

namespace lumeth {

// Maps the method name a page sends to the RtcCaptureManager member that serves it. The caller
// gets a member pointer and invokes it on a manager itself; nothing runs here. Page names and
// member names often differ, so "StartPush" gives CapturePushStart and "EnableHumanBeautiful"
// gives SetHumanBeautiful. A renamed member changes the right column alone, while the left column
// is what pages depend on.
RtcCaptureManager::Operation RtcCaptureManager::OperationFor(const std::string& page_method) {
  using M = RtcCaptureManager;
  // Built on the first call and only read afterwards; C++ makes that first initialisation happen
  // once even when threads race for it. All the members listed must share the Operation signature.
  // A std::map keeps the first of two equal keys and silently drops the second, so a new entry
  // needs a name that is not yet in the list.
  static const std::map<std::string, Operation> operations = {
      {"SetCaptureRenderID", &M::SetCaptureRenderId},
      {"CreateRtcCapture", static_cast<Operation>(&M::CreateCapturer)},
      {"SetAudioDevice", &M::SetCaptureAudioDevice},
      {"SetAudioSpeakerCapture", &M::SetAudioSpeakerCapture},
      {"SetMicrophoneVolume", &M::SetMicrophoneVolume},
      {"GetMicrophoneVolume", &M::GetMicrophoneVolume},
      {"SetRealTimeAudioMute", &M::SetRealTimeAudioMute},
      {"IsRealTimeAudioMute", &M::IsRealTimeAudioMute},
      {"SetEncodeParam", &M::SetCaptureEncodeParam},
      {"SetBitRate", &M::SetCaptureBitrate},
      {"SetPreviewVisible", &M::SetCapturePreviewVisible},
      {"SetPreviewPos", &M::SetCapturePreviewPos},
      {"StartPreview", &M::CapturePreviewStart},
      {"StopPreview", &M::CapturePreviewStop},
      {"StartPush", &M::CapturePushStart},
      {"StopPush", &M::CapturePushStop},
      {"SetPreviewMute", &M::SetCapturePreviewMute},
      {"IsPreviewMute", &M::CaptureIsPreviewMute},
      {"SetCaptureStreamId", &M::SetCapturePushUrls},
      {"ControlPushAudioOnly", &M::ControlPushAudioOnly},
      {"SetPushVideoFrameType", &M::SetPushVideoFrameType},
      {"SetCameraDevice", &M::SetCaptureVideoDevice},
      {"SetCameraParam", &M::SetCaptureCameraParam},
      {"CaptureDestroy", &M::DestroyCapturer},
      {"SetPreviewFillMode", &M::SetCapturePreviewFillMode},
      {"SetRtcCaptureSpeaker", &M::SetCaptureSpeaker},
      {"SetScope", &M::SetCaptureScope},
      {"SetMonitor", &M::SetCaptureMonitor},
      {"SnapShot", &M::CaptureSnapShot},
      {"SetHumanStickerIndex", &M::SetHumanStickerIndex},
      {"SetHumanBeautifulParam", &M::SetHumanBeautifulParam},
      {"SetHumanDetectors", &M::SetHumanDetectors},
      {"EnableHumanBeautiful", &M::SetHumanBeautiful},
      {"EnableHumanSticker", &M::SetHumanSticker},
      {"GetHumanBeautifulParams", &M::GetHumanBeautifulParams},
      {"SetStickerResourceDirectory", &M::SetStickerResourceDirectory},
      {"SetMirrorMode", &M::SetCaptureMirror},
      {"SetRTCPreViewMirror", &M::SetPreViewMirror},
      {"SendMediaSideInfo", &M::SendMediaSideInfo},
      {"SetDegradationPreference", &M::SetDegradationPreference},
      {"MuteLocalVideo", &M::SetCaptureMuteLocalVideo},
      {"IsLocalVideoMuted", &M::GetCaptureIsLocalVideoMuted},
      {"MuteStreamAudio", &M::SetCaptureMuteStreamAudio},
      {"IsStreamAudioMuted", &M::GetCaptureIsStreamAudioMuted},
      {"MuteLocalAudio", &M::SetCaptureMuteLocalAudio},
      {"IsLocalAudioMuted", &M::GetCaptureIsLocalAudioMuted},
      {"MuteStreamVideo", &M::SetCaptureMuteStreamVideo},
      {"IsStreamVideoMuted", &M::GetCaptureIsStreamVideoMuted},
      {"RtcShareLiveCaptureData", &M::StartShareSourceWith},
      {"RtcShareLiveCaptureDataStop", &M::StopShareSourceWith},
      {"RtcCaptureAddWaterMark", &M::SetWaterMark},
  };
  // The match is exact and case-sensitive: "SetRTCPreViewMirror" is found, "SetRtcPreviewMirror"
  // is not. An unknown or empty name gives a null pointer, which the caller has to test before it
  // makes the call.
  auto it = operations.find(page_method);
  return it == operations.end() ? nullptr : it->second;
}

}  // namespace lumeth
