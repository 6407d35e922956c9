// The live capturers' page operations on devices and sound: the device lists
// and the process-wide speaker and session volumes (which take no id), a
// capturer's devices, microphone volume and mute states, and the sharing of
// one capturer's source with another.
#include <string>

#include <json/json.h>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/live_capture_call.h"
#include "plugins/lumeth/rtc_capture_wrap.h"

namespace lumeth {

using namespace capture_manager;

namespace {

namespace sdk = VantorMediaSdk;

// Builds a JSON object whose keys are the first of each pair and whose values are the second: the
// pairs ("a", "Cam A") and ("b", "Cam B") become {"a": "Cam A", "b": "Cam B"}. An empty list gives
// a null value instead of an empty object, so the page has to accept both forms.
Json::Value DeviceAnswer(const LiveCaptureWrap::DeviceList& devices) {
  if (devices.empty())
    return Json::Value();  // written as "null" and a line break
  Json::Value answer(Json::objectValue);
  // JsonCpp keeps object members sorted by key, so the order of the list is lost here. If two
  // devices share a first value, the later one replaces the earlier.
  for (const auto& device : devices)
    answer[device.first] = device.second;
  return answer;
}

// Sets a process-wide volume through |set|, logged as |log_line|.
void SetSdkVolume(const std::string& op,
                  const std::string& params,
                  Callback* callback,
                  const char* log_line,
                  int (*set)(bool muted, int level)) {
  LogParams(op, params);
  PageParams p(params);
  bool mute = false;
  int volume = 0;
  // The && stops at the first failure: when "mute" cannot be read, "volume" is not tried. Either
  // failure answers code 2 before the SDK is touched, so half a request never changes the volume.
  if (!(p.Bool("mute", &mute) && p.Int("volume", &volume)))
    return Fail(callback, 2, ParamError(op));
  Log(0, log_line);
  set(mute, volume);
  AnswerOk(callback);
}

// Reads a process-wide volume through |get|, logged as |log_line|. The
// answer's code is the SDK's result; what the SDK did not fill answers false
// and 0, never an uninitialised value.
void GetSdkVolume(const std::string& op,
                  const std::string& params,
                  Callback* callback,
                  const char* log_line,
                  int (*get)(bool* muted, int* level)) {
  // The parameters are only logged here. A getter has nothing to read from them and so has no
  // parameter error to answer.
  LogParams(op, params);
  Log(0, log_line);
  bool mute = false;
  int volume = 0;
  // The two locals are set beforehand because this result is not tested. Whatever it is, the JSON
  // below is built from what the locals then hold.
  const int result = get(&mute, &volume);
  Json::Value answer(Json::objectValue);
  answer["mute"] = mute;
  answer["volume"] = volume;
  // This call carries a code and a text together, so the page receives the mute and volume pair
  // beside the SDK's code, whatever that code is.
  scaffold::AnswerFailure(callback, result, StyledJson(answer));
}

// Whether the page names an RTC capturer as the other side of a sharing.
bool SharesWithRtc(const PageParams& p) {
  // The order of the tests matters: asString on an object or array throws in JsonCpp, so isString
  // has to come first. A missing "type", a number or any other text such as "live" gives false,
  // and the share id is then looked up among the live capturers.
  return p.value().isMember("type") && p.value()["type"].isString() &&
         p.value()["type"].asString() == "rtc";
}

}  // namespace

// The device lists.

void LiveCaptureManager::GetCaptureVideoDevice(const std::string& params, Callback* callback) {
  // Needs no capturer, since the list comes from a static method. The page can therefore ask for
  // devices before it creates anything.
  LogParams("GetCaptureVideoDevice", params);
  AnswerJson(callback, DeviceAnswer(LiveCaptureWrap::GetVideoDevice()));
}

void LiveCaptureManager::GetCaptureAudioDevice(const std::string& params, Callback* callback) {
  LogParams("GetCaptureAudioDevice", params);
  AnswerJson(callback, DeviceAnswer(LiveCaptureWrap::GetAudioDevice()));
}

void LiveCaptureManager::GetCaptureSpeakerDevice(const std::string& params, Callback* callback) {
  LogParams("GetCaptureSpeakerDevice", params);
  AnswerJson(callback, DeviceAnswer(LiveCaptureWrap::GetSpeakerDevice()));
}

// The process's speaker and its volumes.

void LiveCaptureManager::SetCaptureSpeakerDevice(const std::string& params, Callback* callback) {
  const std::string op = "SetCaptureSpeakerDevice";
  LogParams(op, params);
  PageParams p(params);
  std::string device;
  // A missing device id is answered here with code 2, so the SDK is not called with the empty
  // default.
  if (!p.String("device_id", &device))
    return Fail(callback, 2, ParamError(op));
  Log(0, "[LiveCaptureWrap::SetSpeakerDevice]");
  // The SDK's own result becomes the answer's code. The pointer from c_str() stays valid for the
  // whole call because device is a local of this method.
  AnswerCode(callback, sdk::SetSpeakerDevice(device.c_str()));
}

void LiveCaptureManager::SetCaptureSpeakerVolume(const std::string& params, Callback* callback) {
  // The SDK function goes in as a plain function pointer, so it must keep the signature int(bool,
  // int). The same helper serves the session volume with another function and log line.
  SetSdkVolume("SetCaptureSpeakerVolume", params, callback,
               "[LiveCaptureWrap::SetSpeakerVolume]", &sdk::SetSpeakerVolume);
}

void LiveCaptureManager::GetCaptureSpeakerVolume(const std::string& params, Callback* callback) {
  // The getter's pointer type is int(bool*, int*): the helper hands over its own locals to be
  // filled.
  GetSdkVolume("GetCaptureSpeakerVolume", params, callback,
               "[LiveCaptureWrap::GetSpeakerVolume]", &sdk::GetSpeakerVolume);
}

void LiveCaptureManager::SetCaptureAppSessionVolume(const std::string& params,
                                                    Callback* callback) {
  // Requires the same two fields as the speaker volume, "mute" and "volume", because both go
  // through SetSdkVolume.
  SetSdkVolume("SetCaptureAppSessionVolume", params, callback,
               "[LiveCaptureWrap::SetAppSessionVolume]", &sdk::SetCurrentAppSessionVolume);
}

void LiveCaptureManager::GetCaptureAppSessionVolume(const std::string& params,
                                                    Callback* callback) {
  GetSdkVolume("GetCaptureAppSessionVolume", params, callback,
               "[LiveCaptureWrap::GetAppSessionVolume]", &sdk::GetCurrentAppSessionVolume);
}

// A capturer's devices and microphone.

void LiveCaptureManager::SetCaptureVideoDevice(const std::string& params, Callback* callback) {
  // The capturer calls below share one shape: read the fields into locals that have defaults, call
  // Open, and return at once if it says no. After a successful Open, wrap() can still be null,
  // which is why its result is tested before use.
  CapturerCall call("SetCaptureVideoDevice", params, callback);
  std::string device;
  call.params().String("device_id", &device);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetVideoDevice(device);
  // Reached with or without a capturer: a null wrap() skips the device change, and the page still
  // gets Ok.
  call.Ok();
}

void LiveCaptureManager::SetCaptureAudioDevice(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureAudioDevice", params, callback);
  std::string device;
  call.params().String("device_id", &device);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetAudioDevice(device);
  call.Ok();
}

// Works on one capturer and passes a device together with a flag, unlike SetCaptureSpeakerDevice,
// which sets the speaker for the process and takes no capturer id.
void LiveCaptureManager::SetCaptureSpeaker(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureSpeaker", params, callback);
  std::string device;
  bool speaker = false;
  call.params().String("device_id", &device);
  call.params().Bool("speaker", &speaker);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetSpeaker(device, speaker);
  call.Ok();
}

void LiveCaptureManager::SetCaptureMicrophoneVolume(const std::string& params,
                                                    Callback* callback) {
  CapturerCall call("SetCaptureMicrophoneVolume", params, callback);
  bool mute = false;
  int volume = 0;
  call.params().Bool("mute", &mute);
  // The key is "volumn" both here and in the answer of GetCaptureMicrophoneVolume, while the
  // process-wide volumes use "volume". Pages depend on the exact key, so changing it on one side
  // alone would break the pair.
  call.params().Int("volumn", &volume);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetMicrophoneVolume(mute, volume);
  call.Ok();
}

void LiveCaptureManager::GetCaptureMicrophoneVolume(const std::string& params,
                                                    Callback* callback) {
  CapturerCall call("GetCaptureMicrophoneVolume", params, callback);
  if (!call.Open(*this))
    return;
  // These are the values for an id without a capturer: the page then reads {"mute": true,
  // "volumn": 0}, a silent microphone, and not an error.
  bool mute = true;
  int volume = 0;
  if (LiveCaptureWrap* wrap = call.wrap()) {
    // Once there is a capturer the default flips to false, so a mute state that
    // GetMicrophoneVolume leaves unfilled is reported as not muted.
    mute = false;
    wrap->GetMicrophoneVolume(&mute, &volume);
  }
  Json::Value answer(Json::objectValue);
  answer["mute"] = mute;
  answer["volumn"] = volume;
  call.Json(answer);
}

// The mute states answer 1 or 0 as a code, -1 without a capturer.

void LiveCaptureManager::SetCaptureMuteStreamAudio(const std::string& params,
                                                   Callback* callback) {
  CapturerCall call("SetCaptureMuteStreamAudio", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  // The code is built from what MuteStreamAudio returns, not from the requested flag: a returned
  // true answers 1 even if the page sent "mute" false. The page must therefore not read 0 as the
  // sign of success, nor 1 as an error.
  call.Code(wrap ? (wrap->MuteStreamAudio(mute) ? 1 : 0) : -1);
}

void LiveCaptureManager::GetCaptureIsStreamAudioMuted(const std::string& params,
                                                      Callback* callback) {
  CapturerCall call("GetCaptureIsStreamAudioMuted", params, callback);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  // The three outcomes stay distinct: 1 for muted, 0 for not muted, and -1 when there is no
  // capturer to ask.
  call.Code(wrap ? (wrap->IsStreamAudioMuted() ? 1 : 0) : -1);
}

void LiveCaptureManager::SetCaptureMuteLocalAudio(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureMuteLocalAudio", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  // Same mapping as for the stream audio, but the wrapper method is MuteLocalAudio, so the two
  // mute states are set through separate calls.
  call.Code(wrap ? (wrap->MuteLocalAudio(mute) ? 1 : 0) : -1);
}

void LiveCaptureManager::GetCaptureIsLocalAudioMuted(const std::string& params,
                                                     Callback* callback) {
  CapturerCall call("GetCaptureIsLocalAudioMuted", params, callback);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  call.Code(wrap ? (wrap->IsLocalAudioMuted() ? 1 : 0) : -1);
}

void LiveCaptureManager::SetCaptureMuteStreamVideo(const std::string& params,
                                                   Callback* callback) {
  CapturerCall call("SetCaptureMuteStreamVideo", params, callback);
  std::string url;
  bool mute = false;
  // Muting video is addressed by "url" as well as by capturer, unlike the audio calls, which pass
  // only the flag. The query below takes the same "url" to ask for the state.
  call.params().String("url", &url);
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  call.Code(wrap ? (wrap->MuteStreamVideo(url, mute) ? 1 : 0) : -1);
}

void LiveCaptureManager::GetCaptureIsStreamVideoMuted(const std::string& params,
                                                      Callback* callback) {
  CapturerCall call("GetCaptureIsStreamVideoMuted", params, callback);
  std::string url;
  call.params().String("url", &url);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  call.Code(wrap ? (wrap->IsStreamVideoMuted(url) ? 1 : 0) : -1);
}

// Sharing a capturer's source: "shareId" names the other capturer, a live
// one or, with "type" "rtc", an RTC one.

void LiveCaptureManager::StartShareSourceWith(const std::string& params, Callback* callback) {
  const std::string op = "StartShareSourceWith";
  LogParams(op, params);
  PageParams p(params);
  int id = 0, share_id = 0;
  // Both ids are required, and "shareId" is read first. Nothing has been looked up or locked at
  // this point, so a failure leaves no state behind.
  if (!(p.Int("shareId", &share_id) && p.Int("id", &id)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> wrap;
  // Lookup can succeed and still leave wrap null, for an id kept in the table without a capturer.
  // Both results are therefore tested later, and both cases answer "not found".
  const bool found = Lookup(id, &wrap);
  if (SharesWithRtc(p)) {
    // The shared pointer keeps the RTC capturer object alive until this method returns, even if
    // another call drops it from its own table meanwhile.
    std::shared_ptr<RtcCaptureWrap> other = MediaStreamEngine::GetInstance().FindRtcCapturer(share_id);
    if (!found || !wrap || !other)
      return Fail(callback, 2, NotFound(op));
    // The live capturer's lock first, then the RTC capturer's, as the RTC
    // capturers' sharing of a live source does.
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    std::lock_guard<std::mutex> other_lock(other->op_lock());
    // The capture object is checked while the RTC capturer's lock is held, so an operation that
    // respects that lock cannot change it between this check and its use below.
    if (!other->capture())
      return Fail(callback, 2, NotFound(op));
    wrap->StartShareSourceWith(other->capture(), other.get());
    return AnswerOk(callback);
  }
  std::shared_ptr<LiveCaptureWrap> other;
  Lookup(share_id, &other);
  if (!found || !wrap || !other)
    return Fail(callback, 2, NotFound(op));
  VantorMediaSdk::ILiveCapture* object = nullptr;
  const void* source = other.get();
  // The other capturer's lock is released at the end of this block, before wrap's own lock is
  // taken. Since the two are never held together here, capturer 1 sharing with 2 and capturer 2
  // sharing with 1 at the same moment cannot block each other.
  if (other != wrap) {
    std::lock_guard<std::mutex> other_lock(other->op_lock());
    object = other->capture();
  } else {
    object = wrap->capture();
  }
  // Taken only for the start itself. Taking it before the block above would nest the two live
  // locks and bring back the lock order problem that the block avoids.
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->StartShareSourceWith(object, source);
  AnswerOk(callback);
}

void LiveCaptureManager::StopShareSourceWith(const std::string& params, Callback* callback) {
  const std::string op = "StopShareSourceWith";
  LogParams(op, params);
  PageParams p(params);
  int id = 0, share_id = 0;
  if (!(p.Int("shareId", &share_id) && p.Int("id", &id)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> wrap, other;
  const bool found = Lookup(id, &wrap);
  // The other side is only checked for existence, by table or by RTC engine depending on "type". A
  // live id that is in the table without a capturer counts as not found, because the pointer is
  // tested as well as the lookup.
  const bool other_found = SharesWithRtc(p)
                               ? MediaStreamEngine::GetInstance().FindRtcCapturer(share_id) != nullptr
                               : (Lookup(share_id, &other) && other);
  if (!found || !wrap || !other_found)
    return Fail(callback, 2, NotFound(op));
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  // Takes no argument, so "shareId" does not choose which sharing ends: it only has to name an
  // existing capturer for the call to get this far.
  wrap->StopShareSourceWith();
  AnswerOk(callback);
}

}  // namespace lumeth
