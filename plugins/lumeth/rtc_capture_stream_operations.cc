// The RTC capturers' page operations on the preview, the push, the encoding
// and the source: each reads its parameters, opens its call
// (rtc_capture_call.h) and lets the capturer act and answer.
#include "plugins/lumeth/rtc_capture_call.h"

namespace lumeth {

using namespace rtc_capture;

// The capturer is looked up by Open, which gets the manager itself. When Open returns false the
// method ends without touching the callback or the capturer, so call.wrap() is read only after a
// successful Open.
void RtcCaptureManager::CapturePreviewStart(const std::string& params, Callback* callback) {
  CapturerCall call("CapturePreviewStart", params, callback);
  if (!call.LogId()
           .NotFoundText("[RtcCaptureManager::CapturePreviewStart]] capture not found", 3)
           .Open(*this))
    return;
  call.wrap()->StartPreview(callback);
}

void RtcCaptureManager::CapturePreviewStop(const std::string& params, Callback* callback) {
  CapturerCall call("CapturePreviewStop", params, callback);
  if (!call.LogId()
           .NotFoundText("[RtcCaptureManager::CaptruePreviewStop] capture not found", 3)
           .Open(*this))
    return;
  call.wrap()->StopPreview(callback);
}

// The parameter is read before Open. The local starts as false, so the capturer gets a defined
// value even if the reader leaves it alone.
void RtcCaptureManager::SetCapturePreviewMute(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePreviewMute", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.LogId().Open(*this))
    return;
  call.wrap()->SetPreviewMute(mute, callback);
}

void RtcCaptureManager::SetCapturePreviewVisible(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePreviewVisible", params, callback);
  bool visible = false;
  call.params().Bool("visible", &visible);
  if (!call.LogId().Open(*this))
    return;
  call.wrap()->SetPreviewVisible(visible, callback);
}

// Positions and extents go through different readers, Coordinate for x and y and Size for width
// and height. RtcCaptureWrap hands the rectangle to the SDK with a null window.
void RtcCaptureManager::SetCapturePreviewPos(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePreviewPos", params, callback);
  int x = 0, y = 0, width = 0, height = 0;
  PageParams& p = call.params();
  p.Coordinate("x", &x);
  p.Coordinate("y", &y);
  p.Size("width", &width);
  p.Size("height", &height);
  if (!call.LogId().FailWithoutShared().Open(*this))
    return;
  call.wrap()->SetPreviewPos(x, y, width, height, callback);
}

void RtcCaptureManager::SetCapturePreviewFillMode(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePreviewFillMode", params, callback);
  int mode = 0;
  call.params().Int("fillMode", &mode);
  if (!call.LogId().Open(*this))
    return;
  call.wrap()->SetPreviewFillMode(mode, callback);
}

// The capturer answers through Result, so a preview that is not muted reaches the page as failure
// 3 with an empty text, not as {"ret": false}.
void RtcCaptureManager::CaptureIsPreviewMute(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureIsPreviewMute", params, callback);
  if (!call.LogId().Open(*this))
    return;
  call.wrap()->IsPreviewMute(callback);
}

// An id no entry has answers this method's URL error, logged as information.
void RtcCaptureManager::SetCapturePushUrls(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePushUrls", params, callback);
  std::string stream_id;
  call.params().String("streamid", &stream_id);
  if (!call.LogId()
           .NotFoundText("[RtcCaptureManager::SetCapturePushUrls] url paramters: error", 0)
           .Open(*this))
    return;
  // The class type travels with the id because the value 1 makes SetStreamId pass the same id to
  // MediaWrap as a conference id too.
  call.wrap()->SetStreamId(stream_id, call.class_type(), callback);
}

void RtcCaptureManager::CapturePushStart(const std::string& params, Callback* callback) {
  CapturerCall call("CapturePushStart", params, callback);
  if (!call.LogId().Open(*this))
    return;
  // From here the capturer marks itself as pushing before it calls the SDK; StopPush clears that
  // mark only after the SDK call.
  call.wrap()->StartPush(callback);
}

void RtcCaptureManager::CapturePushStop(const std::string& params, Callback* callback) {
  CapturerCall call("CapturePushStop", params, callback);
  if (!call.LogId().Open(*this))
    return;
  call.wrap()->StopPush(callback);
}

// This call is opened without LogId. The wrap still logs the flag itself, once it has been found.
void RtcCaptureManager::ControlPushAudioOnly(const std::string& params, Callback* callback) {
  CapturerCall call("ControlPushAudioOnly", params, callback);
  bool audio_only = false;
  call.params().Bool("audioOnly", &audio_only);
  if (!call.Open(*this))
    return;
  call.wrap()->ControlPushAudioOnly(audio_only, callback);
}

// The type is passed on as read. RtcCaptureWrap maps it: 2 stays 2, and every other number, the
// starting 0 included, becomes 1.
void RtcCaptureManager::SetPushVideoFrameType(const std::string& params, Callback* callback) {
  CapturerCall call("SetPushVideoFrameType", params, callback);
  int type = 0;
  call.params().Int("type", &type);
  if (!call.Open(*this))
    return;
  call.wrap()->SetPushVideoFrameType(type, callback);
}

// The wrap answers a text the SDK refuses with failure 2 and an explanation, so nothing is left to
// answer here.
void RtcCaptureManager::SendMediaSideInfo(const std::string& params, Callback* callback) {
  CapturerCall call("SendMediaSideInfo", params, callback);
  std::string text;
  call.params().String("text", &text);
  if (!call.Open(*this))
    return;
  call.wrap()->SendMediaSideInfo(text, callback);
}

void RtcCaptureManager::SetCaptureEncodeParam(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureEncodeParam", params, callback);
  int width = 0, height = 0, frame_rate = 0;
  PageParams& p = call.params();
  p.SizeAndRate("width", "height", "frameRate", &width, &height, &frame_rate);
  if (!call.LogId().Open(*this))
    return;
  // False means that the pixel budget refused the setting and that the wrap has not answered, so
  // the failure is sent here. True means the wrap has answered already, with success or with
  // failure 3 for a missing SDK object. Answering in that case too would answer the page twice.
  if (!call.wrap()->SetEncodeParam(width, height, frame_rate, callback))
    rtc_capture::Fail(callback, 2, rtc_capture::ParamError("SetCaptureEncodeParam"));
}

// The size is checked against the pixel budget as a source setting, apart from the encode size of
// SetCaptureEncodeParam. While the capturer shares another source, an admitted size is answered
// with success but not handed to the SDK.
void RtcCaptureManager::SetCaptureCameraParam(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureCameraParam", params, callback);
  int width = 0, height = 0, frame_rate = 0;
  PageParams& p = call.params();
  p.SizeAndRate("width", "height", "frameRate", &width, &height, &frame_rate);
  if (!call.LogId().Open(*this))
    return;
  if (!call.wrap()->SetCameraParam(width, height, frame_rate, callback))
    rtc_capture::Fail(callback, 2, rtc_capture::ParamError("SetCaptureCameraParam"));
}

void RtcCaptureManager::SetCaptureScope(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureScope", params, callback);
  int x = 0, y = 0, width = 0, height = 0, frame_rate = 0;
  PageParams& p = call.params();
  p.Coordinate("x", &x);
  p.Coordinate("y", &y);
  p.SizeAndRate("width", "height", "frameRate", &width, &height, &frame_rate);
  if (!call.LogId().Open(*this))
    return;
  // Only width, height and rate count for the budget; x and y just move the captured area. As with
  // the encode size, false leaves the answer to this method.
  if (!call.wrap()->SetScope(x, y, width, height, frame_rate, callback))
    rtc_capture::Fail(callback, 2, rtc_capture::ParamError("SetCaptureScope"));
}

void RtcCaptureManager::SetCaptureMonitor(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureMonitor", params, callback);
  std::string monitor;
  int frame_rate = 0;
  call.params().String("monitorName", &monitor);
  call.params().Rate("frameRate", &frame_rate);
  if (!call.LogId().Open(*this))
    return;
  // A monitor brings no size from the page, so the budget is asked about the frame rate alone, and
  // a refusal is answered here.
  if (!call.wrap()->SetMonitor(monitor, frame_rate, callback))
    rtc_capture::Fail(callback, 2, rtc_capture::ParamError("SetCaptureMonitor"));
}

void RtcCaptureManager::SetCaptureBitrate(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureBitrate", params, callback);
  int bps = 0;
  // The reader is given the bounds 0 and kMaxBitRate, and the wrap hands the result to the SDK
  // without a further check.
  call.params().IntIn("bps", 0, kMaxBitRate, &bps);
  if (!call.Open(*this))
    return;
  call.wrap()->SetBitRate(bps, callback);
}

void RtcCaptureManager::SetDegradationPreference(const std::string& params, Callback* callback) {
  CapturerCall call("SetDegradationPreference", params, callback);
  int mode = 0;
  call.params().Int("mode", &mode);
  if (!call.Open(*this))
    return;
  // Only modes 0 and 1 reach the SDK. The wrap answers other modes with success and changes
  // nothing.
  call.wrap()->SetDegradationPreference(mode, callback);
}

}  // namespace lumeth
