// The RTC capturers' page operations on face effects, snapshots, mirrors and
// the watermark.
#include "platform/base/shown_text.h"
#include "plugins/lumeth/rtc_capture_call.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {

using namespace rtc_capture;

void RtcCaptureManager::SetHumanBeautiful(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanBeautiful", params, callback);
  bool enable = false;
  call.params().Bool("bEnable", &enable);
  if (!call.Open(*this))
    return;
  call.wrap()->EnableHumanBeautiful(enable, callback);
}

void RtcCaptureManager::SetHumanSticker(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanSticker", params, callback);
  bool enable = false;
  call.params().Bool("bEnable", &enable);
  if (!call.Open(*this))
    return;
  call.wrap()->EnableHumanSticker(enable, callback);
}

void RtcCaptureManager::SetHumanStickerIndex(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanStickerIndex", params, callback);
  int index = 0;
  call.params().Int("index", &index);
  if (!call.Open(*this))
    return;
  call.wrap()->SetHumanStickerIndex(index, callback);
}

// Read as numbers only: a text or any other value is a parameter error, and
// so is an index beyond an int.
void RtcCaptureManager::SetHumanBeautifulParam(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanBeautifulParam", params, callback);
  float index = 0;
  float value = 0;
  call.params().Float("paramIndex", &index);
  call.params().Float("paramValue", &value);
  if (!(index > -2147483648.0f && index < 2147483648.0f))
    call.RefuseParams();
  if (!call.Open(*this))
    return;
  call.wrap()->SetHumanBeautifulParam(static_cast<int>(index), value, callback);
}

void RtcCaptureManager::SetHumanDetectors(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanDetectors", params, callback);
  int mask = 0;
  call.params().Int("handMask", &mask);
  if (!call.Open(*this))
    return;
  call.wrap()->SetHumanDetectors(mask, callback);
}

void RtcCaptureManager::GetHumanBeautifulParams(const std::string& params, Callback* callback) {
  CapturerCall call("GetHumanBeautifulParams", params, callback);
  if (!call.Open(*this))
    return;
  call.wrap()->GetHumanBeautifulParams(callback);
}

void RtcCaptureManager::SetStickerResourceDirectory(const std::string& params, Callback* callback) {
  CapturerCall call("SetStickerResourceDirectory", params, callback);
  std::string path;
  call.params().String("pathUtf8", &path);
  if (!call.Open(*this))
    return;
  call.wrap()->SetStickerResourceDirectory(path, callback);
}

void RtcCaptureManager::CaptureSnapShot(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureSnapShot", params, callback);
  int quality = 0;
  std::string file_name;
  call.params().Int("quality", &quality);
  // The name comes from the page: it must stay inside the snapshot folder.
  if (call.params().String("file_name", &file_name) && !IsSingleNameComponent(file_name))
    call.RefuseParams();
  if (!call.LogId().Open(*this))
    return;
  call.wrap()->SnapShot(quality, file_name, callback);
}

// A mode beyond 3 is refused before the common steps.
void RtcCaptureManager::SetCaptureMirror(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureMirror", params, callback);
  int mode = 0;
  if (call.params().Int("mode", &mode) && static_cast<unsigned>(mode) > 3u) {
    LogParams("SetCaptureMirror", params);
    return Fail(callback, 2, "[RtcCaptureManager::SetCaptureMirror] param mode error");
  }
  if (!call.Open(*this))
    return;
  call.wrap()->SetMirrorMode(mode, callback);
}

// Outside the common steps: the page's mirror only, with no operation lock;
// a parameter error answers the parameters themselves.
void RtcCaptureManager::SetPreViewMirror(const std::string& params, Callback* callback) {
  const std::string param_error = ParamError("SetPreViewMirror");
  PageParams p(params);
  bool mirror = false;
  int class_type = 0;
  if (!(p.Bool("isMirror", &mirror) && p.Int("classType", &class_type))) {
    Log(3, param_error);
    return scaffold::AnswerFailure(callback, 2, params);
  }
  std::shared_ptr<RtcCaptureWrap> wrap;
  if (class_type != 1) {
    wrap = shared_capturer();
    if (!wrap)
      return Fail(callback, 2, param_error);
  } else {
    int id = 0;
    if (!p.Int("id", &id)) {
      Log(3, param_error);
      return scaffold::AnswerFailure(callback, 2, params);
    }
    if (!Lookup(id, &wrap))
      return Fail(callback, 2, param_error);
    if (!wrap)
      return scaffold::AnswerFailure(callback, -1, "");
  }
  wrap->SetPageMirror(mirror);
  Log(0, "[RtcCaptureWrap::SetPreViewMirror] params: " + platform::base::ShownText(params));
  scaffold::AnswerSuccess(callback, "");
}

// Outside the common steps: a capturer of the table only; the shared one
// takes no watermark and answers a success.
void RtcCaptureManager::SetWaterMark(const std::string& params, Callback* callback) {
  const std::string op = "SetWaterMark";
  LogParams(op, params);
  PageParams p(params);
  bool watermark = false;
  int class_type = 0;
  if (!(p.Bool("waterMark", &watermark) && p.Int("classType", &class_type)))
    return Fail(callback, 2, ParamError(op));
  if (class_type != 1)
    return scaffold::AnswerSuccess(callback, "");
  std::shared_ptr<RtcCaptureWrap> wrap;
  if (!Lookup(p.LooseInt("id"), &wrap))
    return Fail(callback, 2, NotFound(op));
  if (!wrap)
    return scaffold::AnswerFailure(callback, -1, "");
  wrap->SetWaterMark(watermark);
  // Code 0 through the failure answer: the page takes it as a success.
  scaffold::AnswerFailure(callback, 0, "");
}

}  // namespace lumeth
