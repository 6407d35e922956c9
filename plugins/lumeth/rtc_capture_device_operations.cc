// The RTC capturers' page operations on devices, volumes, mute states and the
// sharing of a live capturer's source.
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/rtc_capture_call.h"

namespace lumeth {

using namespace rtc_capture;

// The pattern of the operations built on CapturerCall: read the own parameters, Open, then hand
// callback to the capturer, which answers. The reads come before Open because Open turns a failed
// read into the parameter error; a read placed after it would miss that test. When Open returns
// false the call is already answered, so the method must return without using callback again.
void RtcCaptureManager::SetCaptureVideoDevice(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureVideoDevice", params, callback);
  std::string device;
  call.params().String("deviceID", &device);
  if (!call.Open(*this))
    return;
  call.wrap()->SetCameraDevice(device, callback);
}

void RtcCaptureManager::SetCaptureAudioDevice(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureAudioDevice", params, callback);
  std::string device;
  call.params().String("deviceID", &device);
  if (!call.Open(*this))
    return;
  call.wrap()->SetAudioDevice(device, callback);
}

// FailWithoutShared makes this the one operation here that answers -1 when classType is not 1 and
// there is no shared capturer; the others built on CapturerCall answer an empty success then.
void RtcCaptureManager::SetAudioSpeakerCapture(const std::string& params, Callback* callback) {
  CapturerCall call("SetAudioSpeakerCapture", params, callback);
  bool mix = false;
  std::string device;
  call.params().Bool("bMixSpeaker", &mix);
  call.params().String("deviceID", &device);
  if (!call.FailWithoutShared().Open(*this))
    return;
  call.wrap()->SetAudioSpeakerCapture(mix, device, callback);
}

// Outside the common steps: a capturer of the table only, found by "id" read
// with its type tested, and a success also for an entry without a usable
// capturer.
void RtcCaptureManager::SetCaptureSpeaker(const std::string& params, Callback* callback) {
  const std::string op = "SetCaptureSpeaker";
  LogParams(op, params);
  PageParams p(params);
  int id = 0;
  std::string device_id;
  bool speaker = false;
  // The reads stop at the first failure, which gives the parameter error. The device member is
  // device_id here, while the three operations above read deviceID.
  if (!(p.Int("id", &id) && p.String("device_id", &device_id) && p.Bool("speaker", &speaker)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<RtcCaptureWrap> wrap;
  if (!Lookup(id, &wrap))
    return Fail(callback, 2, NotFound(op));
  if (wrap) {
    // SetSpeaker takes no callback, so the method answers itself, after this block has released
    // the lock.
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetSpeaker(device_id, speaker);
  }
  scaffold::AnswerSuccess(callback, "");
}

void RtcCaptureManager::SetMicrophoneVolume(const std::string& params, Callback* callback) {
  CapturerCall call("SetMicrophoneVolume", params, callback);
  bool mute_device = false;
  int volume = 0;
  call.params().Bool("bMuteDevice", &mute_device);
  call.params().Int("volume", &volume);
  if (!call.Open(*this))
    return;
  call.wrap()->SetMicrophoneVolume(mute_device, volume, callback);
}

// With classType 2 and no shared capturer, Open answers a success with empty text, so an empty
// success carries no volume. The mute queries below behave the same way.
void RtcCaptureManager::GetMicrophoneVolume(const std::string& params, Callback* callback) {
  CapturerCall call("GetMicrophoneVolume", params, callback);
  if (!call.Open(*this))
    return;
  call.wrap()->GetMicrophoneVolume(callback);
}

void RtcCaptureManager::SetRealTimeAudioMute(const std::string& params, Callback* callback) {
  CapturerCall call("SetRealTimeAudioMute", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  call.wrap()->SetRealTimeAudioMute(mute, callback);
}

void RtcCaptureManager::IsRealTimeAudioMute(const std::string& params, Callback* callback) {
  CapturerCall call("IsRealTimeAudioMute", params, callback);
  if (!call.Open(*this))
    return;
  call.wrap()->IsRealTimeAudioMute(callback);
}

// The eight operations from here to GetCaptureIsStreamVideoMuted form four pairs, local or stream
// by video or audio. Each setter and each query calls its own capturer method.
void RtcCaptureManager::SetCaptureMuteLocalVideo(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureMuteLocalVideo", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  call.wrap()->MuteLocalVideo(mute, callback);
}

void RtcCaptureManager::GetCaptureIsLocalVideoMuted(const std::string& params, Callback* callback) {
  CapturerCall call("GetCaptureIsLocalVideoMuted", params, callback);
  if (!call.Open(*this))
    return;
  call.wrap()->IsLocalVideoMuted(callback);
}

void RtcCaptureManager::SetCaptureMuteStreamAudio(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureMuteStreamAudio", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  call.wrap()->MuteStreamAudio(mute, callback);
}

void RtcCaptureManager::GetCaptureIsStreamAudioMuted(const std::string& params,
                                                     Callback* callback) {
  CapturerCall call("GetCaptureIsStreamAudioMuted", params, callback);
  if (!call.Open(*this))
    return;
  call.wrap()->IsStreamAudioMuted(callback);
}

void RtcCaptureManager::SetCaptureMuteLocalAudio(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureMuteLocalAudio", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  call.wrap()->MuteLocalAudio(mute, callback);
}

void RtcCaptureManager::GetCaptureIsLocalAudioMuted(const std::string& params, Callback* callback) {
  CapturerCall call("GetCaptureIsLocalAudioMuted", params, callback);
  if (!call.Open(*this))
    return;
  call.wrap()->IsLocalAudioMuted(callback);
}

void RtcCaptureManager::SetCaptureMuteStreamVideo(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureMuteStreamVideo", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  call.wrap()->MuteStreamVideo(mute, callback);
}

void RtcCaptureManager::GetCaptureIsStreamVideoMuted(const std::string& params,
                                                     Callback* callback) {
  CapturerCall call("GetCaptureIsStreamVideoMuted", params, callback);
  if (!call.Open(*this))
    return;
  call.wrap()->IsStreamVideoMuted(callback);
}

// Starting and stopping a share both find their two capturers here. The outputs share ownership,
// so a removal from a table does not free an object the caller still works on. On false, one
// output may still be set.
bool RtcCaptureManager::FindSharePair(const PageParams& p,
                                      std::shared_ptr<LiveCaptureWrap>* live,
                                      std::shared_ptr<RtcCaptureWrap>* rtc) const {
  const int id = p.LooseInt("id");
  *live = MediaStreamEngine::GetInstance().FindLiveCapturer(p.LooseInt("shareId"));
  // An id of -1 picks the shared capturer, where the CapturerCall operations go by classType; an
  // id of 4 is looked up in infoMap_.
  if (id == -1) {
    *rtc = shared_capturer();
  } else {
    // Held only for the lookup and the copy of the pointer, and released before the caller waits
    // for an operation lock.
    std::lock_guard<std::mutex> lock(table_lock_);
    auto it = infoMap_.find(id);
    *rtc = it != infoMap_.end() ? it->second.capture : nullptr;
  }
  // A table entry with a null capture counts as not found, where Open answers -1.
  return *live && *rtc;
}

void RtcCaptureManager::StartShareSourceWith(const std::string& params, Callback* callback) {
  const std::string op = "StartShareSourceWith";
  LogParams(op, params);
  PageParams p(params);
  // Tested before id and shareId are read, so it judges the params as a whole.
  if (!p.ok())
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> live;
  std::shared_ptr<RtcCaptureWrap> rtc;
  // One answer covers a missing live or RTC capturer. It is logged at level 0, while Open logs an
  // unknown id at 3 by default.
  if (!FindSharePair(p, &live, &rtc))
    return Fail(callback, 2, NotFound(op), 0);
  // The live capturer's lock first, then the RTC capturer's: the live
  // capturers' sharing of an RTC source takes them in the same order.
  std::lock_guard<std::mutex> live_lock(live->op_lock());
  std::lock_guard<std::mutex> op_lock(rtc->op_lock());
  // No outcome is read back, so the success below says only that the call was made.
  rtc->StartShareSourceWith(live->capture(), live.get());
  scaffold::AnswerSuccess(callback, "");
}

void RtcCaptureManager::StopShareSourceWith(const std::string& params, Callback* callback) {
  const std::string op = "StopShareSourceWith";
  LogParams(op, params);
  PageParams p(params);
  if (!p.ok())
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> live;
  std::shared_ptr<RtcCaptureWrap> rtc;
  // The live capturer must be found here too, although nothing past this test uses it.
  if (!FindSharePair(p, &live, &rtc))
    return Fail(callback, 2, NotFound(op), 0);
  // Only the RTC capturer is called, so its lock is enough and the order of the two locks does not
  // arise.
  std::lock_guard<std::mutex> op_lock(rtc->op_lock());
  rtc->StopShareSourceWith();
  scaffold::AnswerSuccess(callback, "");
}

}  // namespace lumeth
