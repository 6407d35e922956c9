// RtcCaptureWrap: creation, teardown and the page operations of one
// capturer. The callbacks and the frame path are in rtc_capture_media.cc.
#include "plugins/lumeth/rtc_capture_wrap.h"

#include <cstdio>

#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/capture_pixel_budget.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

namespace sdk = VantorMediaSdk;
// The bracket stays open on purpose of the format: users append the method name and "] ", which
// gives lines such as "[RtcCaptureWrap::SetEncodeParam] 1280 720 30".
constexpr char kPrefix[] = "[RtcCaptureWrap::";

std::string Flag(bool value) {
  return value ? "1" : "0";
}

// A null callback is allowed and means that nobody waits for an answer. The value goes out as a
// success whatever it holds, so a false inside it is not a failure.
void AnswerJson(RtcCaptureWrap::Callback* callback, const Json::Value& value) {
  if (callback)
    scaffold::AnswerSuccess(callback, StyledJson(value));
}

// true: {"ret": true}; false: failure 3 with the empty text.
void Result(RtcCaptureWrap::Callback* callback, bool result) {
  // Calls from inside the program, such as SetWindowScope, pass no callback. The work is done by
  // then and only the answer is dropped.
  if (!callback)
    return;
  if (!result)
    return scaffold::AnswerFailure(callback, 3, "");
  Json::Value answer(Json::objectValue);
  answer["ret"] = true;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

// The mask is compared as a whole value, not bit by bit. 0x200 and 0x400 are each known, but
// 0x600, which joins them, is not in the list and gives false.
bool IsKnownDetectorMask(int mask) {
  static const int kMasks[] = {0x200,  0x400,   0x800,    0x1000,   0x2000,   0x4000,
                               0x8000, 0x20000, 0x40000, 0x100000, 0x200000, 0xFEFF00};
  for (int known : kMasks) {
    if (known == mask)
      return true;
  }
  return false;
}

}  // namespace

// Building takes two steps, the wrap first and then its SDK object. If the SDK returns no object
// the wrap is still returned, and its operations then answer failure through Present or their own
// null check.
std::shared_ptr<RtcCaptureWrap> RtcCaptureWrap::create(bool page_delivery, bool screen_content) {
  MediaStreamEngine::GetInstance().Log(0, "[RtcCaptureWrap::create]");
  auto wrap = std::make_shared<RtcCaptureWrap>(page_delivery, screen_content,
                                               FolderOf(GetExePathAnsi()));
  wrap->CreateRtcCapture();
  return wrap;
}

// Only the settings are stored here. The SDK object and the callbacks come with CreateRtcCapture,
// which must run before the page operations can succeed.
RtcCaptureWrap::RtcCaptureWrap(bool page_delivery,
                               bool screen_content,
                               std::string picture_folder,
                               platform::base::Clock* clock)
    : page_delivery_(page_delivery),
      screen_content_(screen_content),
      picture_folder_(std::move(picture_folder)),
      clock_(clock) {}

RtcCaptureWrap::~RtcCaptureWrap() {
  // The budget knows this capturer by its address. Its entry has to go with the object, because a
  // later object may be given the same address.
  CapturePixelBudget::Instance().Forget(this);
  // The SDK object is gone already: the manager calls Destroy first.
  if (page_delivery_)
    DefaultVideoCache::Instance().SetReferenceSize(0, 0);
}

void RtcCaptureWrap::Log(const std::string& text) {
  MediaStreamEngine::GetInstance().Log(0, text);
}

// An SDK object that is already there is used again, and otherwise a new one is made. The
// callbacks are registered first and the members set afterwards. If creation fails, rtc_capture_
// stays null and only the frame state at the end is reset.
void RtcCaptureWrap::CreateRtcCapture() {
  sdk::IRtcCapture* capture = rtc_capture_;
  if (!capture) {
    capture = sdk::CreateRtcCapture();
    Log("[RtcCaptureWrap::CreateRtcCapture] VantorMediaSdk::CreateRtcCapture");
  }
  if (capture) {
    // A screen capturer registers for the content media kind alone. The others register for
    // processed video and for audio, each kind with its own call. Destroy makes the same choice
    // when it takes the callback away, so a change here has to be matched there.
    if (screen_content_) {
      capture->SetMediaCallBack(this, sdk::MediaContentCapture, nullptr);
    } else {
      capture->SetMediaCallBack(this, sdk::MediaVideoCaptureProcessed, nullptr);
      capture->SetMediaCallBack(this, sdk::MediaAudioCapture, nullptr);
    }
    Log("[RtcCaptureWrap::CreateRtcCapture] rtc_capture_->SetMediaCallBack");
    if (page_delivery_) {
      capture->SetCaptureCallback(this, 0);
      capture->SetPageMediaCallback(this, 0);
    }
    {
      // The pointer, the audio entry and the active flag change together under frame_lock_, so
      // code holding that lock never sees one without the others. Destroy takes them back in the
      // same way.
      std::lock_guard<std::mutex> lock(frame_lock_);
      rtc_capture_ = capture;
      audio_entry_ = &PushAudioToLiveCapturers;
      active_ = true;
    }
    capture->SetCreationSwitch(1);
  }
  // -1 stands for "no frame yet". IsExtensionActive counts that as active, so a new capturer is
  // not reported as stalled before its first frame.
  last_frame_ms_ = -1;
  std::lock_guard<std::mutex> lock(frame_lock_);
  copy_ = CaptureFrame();
}

// Guards the operations against a missing SDK object. On null it logs the operation's name and
// answers failure 3 itself, so the caller must return without answering again.
bool RtcCaptureWrap::Present(const char* operation, Callback* callback) {
  if (rtc_capture_)
    return true;
  Log(kPrefix + std::string(operation) + "] rtc_capture: null");
  Result(callback, false);
  return false;
}

// Returns a copy made under identity_lock_, because SetRenderID and Destroy change the string
// under that lock. A reference would be read after the lock is released.
std::string RtcCaptureWrap::renderid() {
  std::lock_guard<std::mutex> lock(identity_lock_);
  return renderid_;
}

std::string RtcCaptureWrap::stream_id() {
  std::lock_guard<std::mutex> lock(identity_lock_);
  return stream_id_;
}

// Takes frame_lock_, the lock under which CreateRtcCapture sets the entry and Destroy clears it.
// The rest of the capturer goes on working, as neither rtc_capture_ nor active_ changes.
void RtcCaptureWrap::ClearAudioEntry() {
  std::lock_guard<std::mutex> lock(frame_lock_);
  audio_entry_ = nullptr;
}

// The operations that forward one call and answer true.
#define LUMETH_RTC_FORWARD(name, log_values, call)                       \
  Log(kPrefix + std::string(#name "] ") + (log_values));                \
  if (!Present(#name, callback))                                         \
    return;                                                              \
  rtc_capture_->call;                                                    \
  Result(callback, true);

// The id is stored before the check for an SDK object, so it is kept even when the page is
// answered with failure. The inner block releases identity_lock_ before the SDK is called.
void RtcCaptureWrap::SetAudioDevice(const std::string& device_id, Callback* callback) {
  {
    std::lock_guard<std::mutex> lock(identity_lock_);
    audio_device_id_ = device_id;
  }
  LUMETH_RTC_FORWARD(SetAudioDevice, device_id, SetMicrophoneDevice(device_id.c_str()))
}

void RtcCaptureWrap::SetAudioSpeakerCapture(bool mix,
                                            const std::string& device_id,
                                            Callback* callback) {
  LUMETH_RTC_FORWARD(SetAudioSpeakerCapture, Flag(mix) + " " + device_id,
                     SetSpeakerCapture(mix, device_id.c_str()))
}

// The counterpart of SetAudioSpeakerCapture without a callback: it makes the same SDK call, but a
// missing SDK object is passed over with no answer.
void RtcCaptureWrap::SetSpeaker(const std::string& device_id, bool speaker) {
  Log("[RtcCaptureWrap::SetSpeaker] deviceid" + device_id + " speaker" + Flag(speaker));
  if (rtc_capture_)
    rtc_capture_->SetSpeakerCapture(speaker, device_id.c_str());
}

// False has one meaning: the pixel budget refused the values and no answer was sent, so the caller
// must send one. True means the answer is out, and this includes the failure Present sends when
// there is no SDK object.
bool RtcCaptureWrap::SetEncodeParam(int width, int height, int frame_rate, Callback* callback) {
  Log(kPrefix + std::string("SetEncodeParam] ") + std::to_string(width) + " " +
      std::to_string(height) + " " + std::to_string(frame_rate));
  if (!Present("SetEncodeParam", callback))
    return true;
  // The budget is asked before the SDK, so a refused setting never reaches the SDK and the encoder
  // keeps what it had. The kind kEncode keeps this apart from the source size, which
  // SetCameraParam and SetScope submit as kSource.
  if (!CapturePixelBudget::Instance().Admit(
          this, "SetEncodeParam", {CaptureSetting::Kind::kEncode, width, height, frame_rate})) {
    return false;
  }
  rtc_capture_->SetVideoEncodeParam(width, height, frame_rate);
  Result(callback, true);
  return true;
}

void RtcCaptureWrap::SetBitRate(int bps, Callback* callback) {
  LUMETH_RTC_FORWARD(SetBitRate, std::to_string(bps), SetVideoBitrate(bps))
}

void RtcCaptureWrap::SetPreviewVisible(bool visible, Callback* callback) {
  LUMETH_RTC_FORWARD(SetPreviewVisible, Flag(visible), SetPreviewVisible(visible))
}

void RtcCaptureWrap::SetPreviewPos(int x, int y, int width, int height, Callback* callback) {
  // No window is active for a plug-in here: the preview gets window 0.
  LUMETH_RTC_FORWARD(SetPreviewPos,
                     std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) +
                         " " + std::to_string(height),
                     SetPreviewWindow(nullptr, x, y, width, height))
}

void RtcCaptureWrap::SetPreviewFillMode(int mode, Callback* callback) {
  LUMETH_RTC_FORWARD(SetPreviewFillMode, std::to_string(mode), SetPreviewFillMode(mode))
}

void RtcCaptureWrap::SetMicrophoneVolume(bool mute_device, int volume, Callback* callback) {
  LUMETH_RTC_FORWARD(SetMicrophoneVolume, Flag(mute_device) + " " + std::to_string(volume),
                     SetMicrophoneVolume(mute_device, volume))
}

void RtcCaptureWrap::GetMicrophoneVolume(Callback* callback) {
  Log("[RtcCaptureWrap::GetMicrophoneVolume] ");
  if (!Present("GetMicrophoneVolume", callback))
    return;
  // The locals hold the answer in case the SDK writes nothing: not muted, volume -1. The page gets
  // "bMuteDevice" and "volume" without a "ret" member.
  bool mute_device = false;
  int volume = -1;
  rtc_capture_->GetMicrophoneVolume(&mute_device, &volume);
  Json::Value answer(Json::objectValue);
  answer["bMuteDevice"] = mute_device;
  answer["volume"] = volume;
  Log("[RtcCaptureWrap::GetMicrophoneVolume] ret_params_str: " + StyledJson(answer));
  AnswerJson(callback, answer);
}

void RtcCaptureWrap::SetRealTimeAudioMute(bool mute, Callback* callback) {
  LUMETH_RTC_FORWARD(SetRealTimeAudioMute, Flag(mute), SetRealTimeAudioMute(mute))
}

void RtcCaptureWrap::IsRealTimeAudioMute(Callback* callback) {
  Log("[RtcCaptureWrap::IsRealTimeAudioMute] ");
  if (!Present("IsRealTimeAudioMute", callback))
    return;
  // The state itself is used as the result, so "not muted" is answered as failure 3, the same
  // answer as for a missing SDK object. AnswerMuted works differently and sends {"ret": false} as
  // a success.
  Result(callback, rtc_capture_->IsRealTimeAudioMute());
}

void RtcCaptureWrap::StartPreview(Callback* callback) {
  LUMETH_RTC_FORWARD(StartPreview, "", StartPreview())
}

void RtcCaptureWrap::StopPreview(Callback* callback) {
  LUMETH_RTC_FORWARD(StopPreview, "", StopPreview(0))
}

void RtcCaptureWrap::StartPush(Callback* callback) {
  Log("[RtcCaptureWrap::StartPush] ");
  if (!Present("StartPush", callback))
    return;
  // Both flags are set before the SDK call, so a callback raised while StartPush is still running
  // already finds them set.
  pushing_ = true;
  skip_next_report_ = true;
  rtc_capture_->StartPush();
  Result(callback, true);
}

void RtcCaptureWrap::StopPush(Callback* callback) {
  Log("[RtcCaptureWrap::StopPush] ");
  if (!rtc_capture_)
    return Result(callback, false);
  // The reverse order of StartPush: pushing_ stays true until the SDK has returned from stopping,
  // so callbacks raised during the stop still count as part of the push.
  rtc_capture_->StopPush();
  pushing_ = false;
  Result(callback, true);
}

void RtcCaptureWrap::SetPreviewMute(bool mute, Callback* callback) {
  Log("[RtcCaptureWrap::SetPreviewMute] " + Flag(mute));
  if (!rtc_capture_) {
    Log("[RtcCaptureWrap::SetPreviewMute] !rtc_capture_");
    return Result(callback, false);
  }
  rtc_capture_->SetPreviewMute(mute);
  Result(callback, true);
}

void RtcCaptureWrap::IsPreviewMute(Callback* callback) {
  Log("[RtcCaptureWrap::IsPreviewMute] ");
  if (!rtc_capture_)
    return Result(callback, false);
  Result(callback, rtc_capture_->IsPreviewMute());
}

// Works as SetAudioDevice does: the id is kept under identity_lock_ even if no SDK object is there
// to take it, and the lock is released before the SDK call.
void RtcCaptureWrap::SetCameraDevice(const std::string& device_id, Callback* callback) {
  {
    std::lock_guard<std::mutex> lock(identity_lock_);
    video_device_id_ = device_id;
  }
  LUMETH_RTC_FORWARD(SetCameraDevice, device_id, SetCameraDevice(device_id.c_str()))
}

bool RtcCaptureWrap::SetCameraParam(int width, int height, int frame_rate, Callback* callback) {
  Log("[RtcCaptureWrap::SetCameraParam] " + std::to_string(width) + " " + std::to_string(height) +
      " " + std::to_string(frame_rate));
  if (!Present("SetCameraParam", callback))
    return true;
  // The budget is asked even while a source is shared and the SDK call below is left out. In that
  // case the page still gets a success, although the camera size has not been applied.
  if (!CapturePixelBudget::Instance().Admit(
          this, "SetCameraParam", {CaptureSetting::Kind::kSource, width, height, frame_rate})) {
    return false;
  }
  // A shared source brings its own camera size.
  if (!sharing_source_)
    rtc_capture_->SetCameraCaptureParam(width, height, frame_rate);
  Result(callback, true);
  return true;
}

// The id is stored, then passed to MediaWrap for class type 1, and last given to the SDK. Without
// an SDK object the method fails before the first of these steps, so the old id stays in place.
void RtcCaptureWrap::SetStreamId(const std::string& stream_id, int class_type, Callback* callback) {
  Log("[RtcCaptureWrap::SetStreamId] params: " + stream_id);
  if (!rtc_capture_)
    return Result(callback, false);
  {
    std::lock_guard<std::mutex> lock(identity_lock_);
    stream_id_ = stream_id;
  }
  if (class_type == 1) {
    Log("[RtcCaptureWrap::SetStreamId] if ((json_params.isMember(classType)) && (1 == "
        "json_params[classType].asInt()))");
    // One JSON text carries both values, for example {"confId": "abc", "userRole": 1}, and the
    // three MediaWrap calls all receive it. They get no callback, because the page waits for a
    // single answer, the one sent at the end.
    Json::Value conference(Json::objectValue);
    conference["confId"] = stream_id;
    conference["userRole"] = 1;
    const std::string text = StyledJson(conference);
    MediaWrap& media = MediaWrap::GetInstance();
    media.SetExtraConfId(text, nullptr);
    media.SetUserRole(text, nullptr);
    media.SetConfId(text, nullptr);
  }
  Log("[RtcCaptureWrap::SetStreamId] streamId: " + stream_id);
  // The SDK's own return value decides the answer. If it is false the page gets failure 3, but
  // stream_id_ and the conference values set above are not rolled back.
  Result(callback, rtc_capture_->SetStreamId(stream_id.c_str()));
}

bool RtcCaptureWrap::SetScope(int x, int y, int width, int height, int frame_rate,
                              Callback* callback) {
  // Four 32-bit numbers of at most 11 characters each plus the fixed text stay well below 256, and
  // snprintf would cut a longer line off instead of writing past the buffer.
  char line[256];
  snprintf(line, sizeof(line), "[RtcCaptureWrap::SetScope] ==> x:%d y:%d w:%d h:%d", x, y, width,
           height);
  Log(line);
  if (!Present("SetScope", callback))
    return true;
  // The position takes no part in the check, only size and rate do. On refusal the screen scope
  // stays as it was, and the caller sends the answer.
  if (!CapturePixelBudget::Instance().Admit(
          this, "SetScope", {CaptureSetting::Kind::kSource, width, height, frame_rate})) {
    return false;
  }
  rtc_capture_->SetScreenScope(x, y, width, height, frame_rate);
  Result(callback, true);
  return true;
}

// The rate given by the window is only a fallback. If the budget already holds a source rate of 15
// for this capturer and the window passes 30, the scope is set with 15. With no callback there is
// no answer, and false still reports a refusal by the budget.
bool RtcCaptureWrap::SetWindowScope(int x, int y, int width, int height, int frame_rate) {
  return SetScope(x, y, width, height,
                  CapturePixelBudget::Instance().SourceRateOr(this, frame_rate), nullptr);
}

bool RtcCaptureWrap::SetMonitor(const std::string& name, int frame_rate, Callback* callback) {
  Log(kPrefix + std::string("SetMonitor] ") + name + " " + std::to_string(frame_rate));
  if (!Present("SetMonitor", callback))
    return true;
  // The size is given as 0 by 0 because only the rate is known here, and the kind kSourceRate
  // marks the entry as a rate without a size. False follows the same rule as in SetEncodeParam.
  if (!CapturePixelBudget::Instance().Admit(
          this, "SetMonitor", {CaptureSetting::Kind::kSourceRate, 0, 0, frame_rate})) {
    return false;
  }
  rtc_capture_->SetScreenMonitor(name.c_str(), frame_rate);
  Result(callback, true);
  return true;
}

// The SDK is given only 1 or 2: type 2 is passed on and anything else, such as 0 or 7, becomes 1.
// The log line shows the number before this mapping.
void RtcCaptureWrap::SetPushVideoFrameType(int type, Callback* callback) {
  LUMETH_RTC_FORWARD(SetPushVideoFrameType, std::to_string(type),
                     SetPushVideoFrameType(type == 2 ? 2 : 1))
}

void RtcCaptureWrap::ControlPushAudioOnly(bool audio_only, Callback* callback) {
  LUMETH_RTC_FORWARD(ControlPushAudioOnly, Flag(audio_only), ControlPushAudioOnly(audio_only))
}

bool RtcCaptureWrap::StartShareSourceWith(sdk::ILiveCapture* live_capture, const void* source) {
  Log("[RtcCaptureWrap::StartShareSourceWith] ");
  if (!rtc_capture_)
    return false;
  // An earlier share is ended first, so that the budget and the SDK drop the old source before the
  // new one is entered. If the budget then refuses the new source, the capturer is left sharing
  // nothing.
  if (sharing_source_)
    StopShareSourceWith();
  if (!CapturePixelBudget::Instance().Share(this, source))
    return false;
  sharing_source_ = true;
  return rtc_capture_->StartShareSource(live_capture);
}

// The flag and the budget entry are cleared even without an SDK object. The && then keeps the null
// pointer from being used and makes the result false.
bool RtcCaptureWrap::StopShareSourceWith() {
  Log("[RtcCaptureWrap::StopShareSourceWith] ");
  sharing_source_ = false;
  CapturePixelBudget::Instance().Unshare(this);
  return rtc_capture_ && rtc_capture_->StopShareSource();
}

void RtcCaptureWrap::SnapShot(int quality, const std::string& file_name, Callback* callback) {
  Log("[RtcCaptureWrap::SnapShot] quality: " + std::to_string(quality));
  if (!rtc_capture_)
    return Result(callback, false);
  // The file name is appended to the folder text as it is, with no separator added here, so the
  // folder has to end with its own.
  const std::string path = GetDefaultSnapShotPath() + file_name;
  // The first function asks the SDK for the picture and returns its id, the second supplies the
  // path for it. The path is fixed before the request, so it does not depend on when the second
  // one runs.
  const int snapshot_id =
      snapshots_.Request([&] { return rtc_capture_->TakeSnapShot(quality); }, [&] { return path; });
  // A refused snapshot (negative id) is a failure; id 0 is a valid one.
  Result(callback, snapshot_id >= 0);
}

void RtcCaptureWrap::SetHumanStickerIndex(int index, Callback* callback) {
  Log("[RtcCaptureWrap::SetHumanStickerIndex] " + std::to_string(index));
  if (!Present("SetHumanStickerIndex", callback))
    return;
  // The SDK returns a number here. Zero becomes failure 3 and any other value a success.
  Result(callback, rtc_capture_->SetStickerIndex(index) != 0);
}

void RtcCaptureWrap::SetHumanBeautifulParam(int index, float value, Callback* callback) {
  Log("[RtcCaptureWrap::SetHumanBeautifulParam] " + std::to_string(index) + " " +
      std::to_string(value));
  if (!Present("SetHumanBeautifulParam", callback))
    return;
  // An index outside 0 to 6 is answered with success and never reaches the SDK: 6 is still passed
  // on, 7 and -1 are not.
  if (index < 0 || index > 6)
    return Result(callback, true);
  Result(callback, rtc_capture_->SetBeautyParam(index, value) != 0);
}

void RtcCaptureWrap::SetHumanDetectors(int mask, Callback* callback) {
  Log("[RtcCaptureWrap::SetHumanDetectors] " + std::to_string(mask));
  if (!Present("SetHumanDetectors", callback))
    return;
  // An unlisted mask is ignored with a success, as an index out of range is in
  // SetHumanBeautifulParam. The page can't tell from the answer whether the mask was applied.
  if (!IsKnownDetectorMask(mask))
    return Result(callback, true);
  Result(callback, rtc_capture_->SetHumanDetectorMask(mask) != 0);
}

void RtcCaptureWrap::EnableHumanBeautiful(bool enable, Callback* callback) {
  Log("[RtcCaptureWrap::EnableHumanBeautiful] enbale: " + Flag(enable));
  if (!Present("EnableHumanBeautiful", callback))
    return;
  rtc_capture_->EnableBeauty(enable);
  Result(callback, true);
}

void RtcCaptureWrap::EnableHumanSticker(bool enable, Callback* callback) {
  LUMETH_RTC_FORWARD(EnableHumanSticker, Flag(enable), EnableSticker(enable))
}

void RtcCaptureWrap::GetHumanBeautifulParams(Callback* callback) {
  Log("[RtcCaptureWrap::GetHumanBeautifulParams] ");
  if (!Present("GetHumanBeautifulParams", callback))
    return;
  // The SDK fills the array by position, and kNames gives each position its name: values[0] is
  // answered as "beautifulRedden", values[5] as "beautifulShrinkJaw". The two must keep the same
  // order and length. The zeros are what the page sees if the SDK leaves the array untouched.
  float values[6] = {0, 0, 0, 0, 0, 0};
  rtc_capture_->GetBeautyParams(values);
  static const char* const kNames[6] = {"beautifulRedden",     "beautifulSmooth",
                                        "beautifulWhiten",     "beautifulEnlargeEye",
                                        "beautifulShrinkFace", "beautifulShrinkJaw"};
  Json::Value answer(Json::objectValue);
  answer["ret"] = true;
  for (int i = 0; i < 6; ++i)
    answer[kNames[i]] = static_cast<double>(values[i]);
  AnswerJson(callback, answer);
}

void RtcCaptureWrap::SetStickerResourceDirectory(const std::string& path, Callback* callback) {
  if (!Present("SetStickerResourceDirectory", callback))
    return;
  rtc_capture_->SetStickerResourcePath(path.c_str());
  Result(callback, true);
}

// The shared body of the four mute setters, which differ only in the logged name and the SDK
// member function passed in. The SDK's bool is the result, so a refused change is answered with
// failure 3.
void RtcCaptureWrap::Mute(const char* name,
                          bool (VantorMediaSdk::IRtcCapture::*mute_call)(bool),
                          bool mute,
                          Callback* callback) {
  Log(kPrefix + std::string(name) + "] " + Flag(mute));
  if (!Present(name, callback))
    return;
  Result(callback, (rtc_capture_->*mute_call)(mute));
}

void RtcCaptureWrap::AnswerMuted(const char* name,
                                 bool (VantorMediaSdk::IRtcCapture::*query)(),
                                 Callback* callback) {
  Log(kPrefix + std::string(name) + "] ");
  if (!Present(name, callback))
    return;
  Json::Value answer(Json::objectValue);
  // The state goes into the answer as a value, so "not muted" arrives as a successful {"ret":
  // false}. Failure is left for the missing SDK object.
  answer["ret"] = (rtc_capture_->*query)();
  AnswerJson(callback, answer);
}

void RtcCaptureWrap::MuteLocalVideo(bool mute, Callback* callback) {
  Mute("MuteLocalVideo", &VantorMediaSdk::IRtcCapture::MuteLocalVideo, mute, callback);
}

void RtcCaptureWrap::MuteStreamAudio(bool mute, Callback* callback) {
  Mute("MuteStreamAudio", &VantorMediaSdk::IRtcCapture::MuteStreamAudio, mute, callback);
}

void RtcCaptureWrap::MuteLocalAudio(bool mute, Callback* callback) {
  Mute("MuteLocalAudio", &VantorMediaSdk::IRtcCapture::MuteLocalAudio, mute, callback);
}

void RtcCaptureWrap::MuteStreamVideo(bool mute, Callback* callback) {
  Mute("MuteStreamVideo", &VantorMediaSdk::IRtcCapture::MuteStreamVideo, mute, callback);
}

void RtcCaptureWrap::IsLocalVideoMuted(Callback* callback) {
  AnswerMuted("IsLocalVideoMuted", &VantorMediaSdk::IRtcCapture::IsLocalVideoMuted, callback);
}

void RtcCaptureWrap::IsStreamAudioMuted(Callback* callback) {
  AnswerMuted("IsStreamAudioMuted", &VantorMediaSdk::IRtcCapture::IsStreamAudioMuted, callback);
}

void RtcCaptureWrap::IsLocalAudioMuted(Callback* callback) {
  AnswerMuted("IsLocalAudioMuted", &VantorMediaSdk::IRtcCapture::IsLocalAudioMuted, callback);
}

void RtcCaptureWrap::IsStreamVideoMuted(Callback* callback) {
  AnswerMuted("IsStreamVideoMuted", &VantorMediaSdk::IRtcCapture::IsStreamVideoMuted, callback);
}

void RtcCaptureWrap::SetMirrorMode(int mode, Callback* callback) {
  Log("[RtcCaptureWrap::SetMirrorMode] " + std::to_string(mode));
  if (!Present("SetMirrorMode", callback))
    return;
  // Modes 0 to 3 are passed on. Others are answered with failure 3, unlike the modes that
  // SetDegradationPreference ignores with a success.
  if (mode < 0 || mode > 3)
    return Result(callback, false);
  rtc_capture_->SetMirrorMode(mode);
  Result(callback, true);
}

void RtcCaptureWrap::SetDegradationPreference(int mode, Callback* callback) {
  Log("[RtcCaptureWrap::SetDegradationPreference] " + std::to_string(mode));
  if (!Present("SetDegradationPreference", callback))
    return;
  if (mode == 0 || mode == 1)
    rtc_capture_->SetDegradationPreference(mode);
  Result(callback, true);
}

void RtcCaptureWrap::SendMediaSideInfo(const std::string& text, Callback* callback) {
  Log("[RtcCaptureWrap::SendMediaSideInfo] " + text);
  if (!Present("SendMediaSideInfo", callback))
    return;
  // 0 is the SDK's success value here, the opposite of the sticker and beauty calls. The length is
  // passed in bytes, so a text with characters outside ASCII counts for more than its number of
  // characters.
  if (rtc_capture_->SendMediaSideInfo(text.c_str(), static_cast<int>(text.size())) == 0)
    return Result(callback, true);
  const std::string refused =
      "[RtcCaptureWrap::SendMediaSideInfo] send info failed, maybe text's length is too long, "
      "the max length is 4096 bytes";
  Log(refused);
  // Answered directly instead of through Result, because the page should get code 2 with the
  // reason and not code 3 with an empty text.
  if (callback)
    scaffold::AnswerFailure(callback, 2, refused);
}

// Needs no SDK object and always gives a success. The id lives only in this wrap until Destroy
// clears it.
void RtcCaptureWrap::SetRenderID(const std::string& renderid, Callback* callback) {
  {
    std::lock_guard<std::mutex> lock(identity_lock_);
    renderid_ = renderid;
  }
  Log("[RtcCaptureWrap::SetRenderID] renderId: " + renderid);
  Result(callback, true);
}

#undef LUMETH_RTC_FORWARD

// Tears down in a fixed order: share, preview, push, callback, members, and last the SDK object. A
// second call finds rtc_capture_ null, resets only the frame state and answers failure 3.
void RtcCaptureWrap::Destroy(Callback* callback) {
  Log("[RtcCaptureWrap::Destroy] rtc_capture_->Destroy");
  sdk::IRtcCapture* capture = rtc_capture_;
  if (capture) {
    {
      // The id goes first, so renderid() returns an empty string while the rest is still being
      // taken down.
      std::lock_guard<std::mutex> lock(identity_lock_);
      renderid_.clear();
    }
    // This must come before rtc_capture_ is set to null, since StopShareSourceWith reaches the SDK
    // through that member.
    if (sharing_source_)
      StopShareSourceWith();
    capture->StopPreview(0);
    Log("[RtcCaptureWrap::Destroy] rtc_capture_->StopPreview()");
    capture->StopPush();
    Log("[RtcCaptureWrap::Destroy] rtc_capture_->StopPush()");
    pushing_ = false;
    // The callback is taken away for the media kind that CreateRtcCapture registered for this sort
    // of capturer, the content kind for a screen and processed video otherwise.
    capture->SetMediaCallBack(nullptr,
                              screen_content_ ? sdk::MediaContentCapture
                                              : sdk::MediaVideoCaptureProcessed,
                              nullptr);
    {
      // From here on, code that takes frame_lock_ finds no capturer, no audio entry and active_
      // false. The local pointer keeps the SDK object reachable for the Destroy call below.
      std::lock_guard<std::mutex> lock(frame_lock_);
      rtc_capture_ = nullptr;
      audio_entry_ = nullptr;
      active_ = false;
    }
    // Outside the frame lock: Destroy waits for a callback in flight, which
    // may hold that lock.
    capture->Destroy();
    Log("[RtcCaptureWrap::Destroy] capture->Destroy()");
  }
  // Reset only after the SDK's Destroy has waited for the running callback, so that a last frame
  // can't write its time or picture over the cleared state.
  last_frame_ms_ = -1;
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    copy_ = CaptureFrame();
  }
  // The local pointer is tested because the member is null by now: the answer is a success only if
  // there was an SDK object to destroy.
  Result(callback, capture != nullptr);
}

bool RtcCaptureWrap::IsExtensionActive() {
  // Read once into a local, so that the test and the subtraction use the same time even if a new
  // frame arrives between them.
  const int64_t last = last_frame_ms_;
  if (last < 0)
    return true;
  const int64_t duration = clock_->SteadyMs() - last;
  Log("[RtcCaptureWrap::IsExtensionActive] duration:" + std::to_string(duration));
  // Active means that the last frame is less than 100 ms old. With a frame at 5000, the time 5099
  // gives 99 and true, while 5100 gives 100 and false.
  return duration < 100;
}

std::string RtcCaptureWrap::GetDefaultSnapShotPath() {
  // The lumeth:: prefix is needed: without it the name would mean this member function, which
  // takes no argument and would hide the shared helper.
  return lumeth::GetDefaultSnapShotPath("RtcCaptureWrap");
}

// Both device lists come from LiveCaptureWrap, so RTC and live capturers offer the same devices,
// and no RTC SDK object is used to get them.
RtcCaptureWrap::DeviceList RtcCaptureWrap::GetMicrophones() {
  return LiveCaptureWrap::GetAudioDevice();
}

RtcCaptureWrap::DeviceList RtcCaptureWrap::GetCameras() {
  return LiveCaptureWrap::GetVideoDevice();
}

}  // namespace lumeth
