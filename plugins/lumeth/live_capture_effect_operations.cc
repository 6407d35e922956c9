// The live capturers' page operations on the picture: beauty and human
// effects, snapshots, mirrors and the external audio source.
#include <string>

#include <json/json.h>

#include "plugins/lumeth/live_capture_call.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {

using namespace capture_manager;

// Beauty.

void LiveCaptureManager::SetCapturerBeacutiful(const std::string& params, Callback* callback) {
  // The rate arrives as a whole number and is only converted, not scaled or limited: 5 reaches
  // SetBeautiful as 5.0f. The white and face-thin setters below treat their rates in the same way.
  CapturerCall call("SetCapturerBeacutiful", params, callback);
  int rate = 0;
  call.params().Int("beautiful_rate", &rate);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetBeautiful(static_cast<float>(rate));
  call.Ok();
}

void LiveCaptureManager::SetCapturerWhite(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturerWhite", params, callback);
  int rate = 0;
  call.params().Int("white_rate", &rate);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetWhite(static_cast<float>(rate));
  call.Ok();
}

void LiveCaptureManager::SetCapturerFaceThin(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturerFaceThin", params, callback);
  int rate = 0;
  // The key is "thin_rate", shorter than the method's name suggests. The page must send exactly
  // this key.
  call.params().Int("thin_rate", &rate);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetFaceThin(static_cast<float>(rate));
  call.Ok();
}

void LiveCaptureManager::SetCaptureEnableBeautiful(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureEnableBeautiful", params, callback);
  bool enable = false;
  call.params().Bool("enable", &enable);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->EnableBeautiful(enable);
  call.Ok();
}

void LiveCaptureManager::CaptureIsEnableBeautiful(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureIsEnableBeautiful", params, callback);
  if (!call.Open(*this))
    return;
  Json::Value answer(Json::objectValue);
  // Without a capturer the answer is true, so the page cannot tell from this call alone whether a
  // capturer exists.
  answer["beautiful"] = call.wrap() ? call.wrap()->IsEnableBeautiful() : true;
  call.Json(answer);
}

// Human effects. The index, parameter and detector setters answer the
// capturer's result as the code, -1 without a capturer.

void LiveCaptureManager::SetHumanBeautiful(const std::string& params, Callback* callback) {
  // This switch and the sticker switch below answer Ok whether or not a capturer took the value,
  // while the setters that follow them pass a result code back.
  CapturerCall call("SetHumanBeautiful", params, callback);
  bool enable = false;
  call.params().Bool("human_beautiful", &enable);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetHumanBeautiful(enable);
  call.Ok();
}

void LiveCaptureManager::SetHumanSticker(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanSticker", params, callback);
  bool enable = false;
  call.params().Bool("human_sticker", &enable);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetHumanSticker(enable);
  call.Ok();
}

void LiveCaptureManager::SetHumanStickerIndex(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanStickerIndex", params, callback);
  int index = 0;
  call.params().Int("index", &index);
  if (!call.Open(*this))
    return;
  // The index goes through without a range check here, and the page sees the capturer's own result
  // for it.
  call.Code(call.wrap() ? call.wrap()->SetHumanStickerIndex(index) : -1);
}

void LiveCaptureManager::SetHumanBeautifulParam(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanBeautifulParam", params, callback);
  int index = 0;
  float value = 0;
  call.params().Int("param_index", &index);
  // Read as a float, unlike the whole-number rates above, so fractions survive: 0.5 is passed on
  // as 0.5f.
  call.params().Float("param_value", &value);
  if (!call.Open(*this))
    return;
  call.Code(call.wrap() ? call.wrap()->SetHumanbeautifulParam(index, value) : -1);
}

void LiveCaptureManager::SetHumanDetectors(const std::string& params, Callback* callback) {
  CapturerCall call("SetHumanDetectors", params, callback);
  int hand_mask = 0;
  call.params().Int("hand_mask", &hand_mask);
  if (!call.Open(*this))
    return;
  // The mask is handed over as it came, without any bit being tested here.
  call.Code(call.wrap() ? call.wrap()->SetHumanDetectors(hand_mask) : -1);
}

void LiveCaptureManager::GetHumanBeautifulParams(const std::string& params, Callback* callback) {
  CapturerCall call("GetHumanBeautifulParams", params, callback);
  if (!call.Open(*this))
    return;
  // Without a capturer the answer is empty text, not an empty object.
  std::string answer;
  if (LiveCaptureWrap* wrap = call.wrap()) {
    // Created inside the branch on purpose: a capturer with no parameters still yields an empty
    // object as text, which differs from the empty text for no capturer.
    Json::Value values(Json::objectValue);
    for (const auto& param : wrap->GetHumanBeautifulParams())
      values[param.first] = static_cast<double>(param.second);
    answer = StyledJson(values);
  }
  // Answers through the callback directly because the result is already text, and may be empty,
  // where the other getters hand a Json::Value to the call.
  scaffold::AnswerSuccess(call.callback(), answer);
}

void LiveCaptureManager::SetStickerResourceDirectory(const std::string& params,
                                                     Callback* callback) {
  CapturerCall call("SetStickerResourceDirectory", params, callback);
  std::string path;
  call.params().String("path", &path);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetStickerResourceDirectory(path);
  call.Ok();
}

// Snapshot, mirrors and the audio source.

void LiveCaptureManager::CaptureSnapShot(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureSnapShot", params, callback);
  int quality = 0;
  std::string file_name;
  call.params().Int("quality", &quality);
  call.params().String("file_name", &file_name);
  if (!call.Open(*this))
    return;
  // The name must stay inside the picture folder.
  if (!IsSingleNameComponent(file_name))
    return call.FailParams();
  // The name was checked first, so a bad name is a parameter error even for an id without a
  // capturer. Only a good name can lead to -1 or to the capturer's own result.
  call.Code(call.wrap() ? call.wrap()->SnapShot(quality, file_name) : -1);
}

// Does its parsing and lookup by hand, so that the mode is checked before the table is consulted.
// A bad mode with an unknown id is thus reported as a mode error.
void LiveCaptureManager::SetCaptureMirror(const std::string& params, Callback* callback) {
  const std::string op = "SetCaptureMirror";
  LogParams(op, params);
  PageParams p(params);
  int id = 0, mode = 0;
  if (!(p.Int("id", &id) && p.Int("mode", &mode)))
    return Fail(callback, 2, ParamError(op));
  // One comparison covers both ends of the range 0 to 3. A negative mode wraps when cast: -1
  // becomes 4294967295 with a 32-bit unsigned, which is above 3 and is refused.
  if (static_cast<unsigned>(mode) > 3)
    return Fail(callback, 2, kPrefix + op + "] param mode error");
  std::shared_ptr<LiveCaptureWrap> wrap;
  if (!Lookup(id, &wrap))
    return Fail(callback, 2, NotFound(op));
  // The id can be in the table without a capturer. That is not an error here: the mirror is
  // skipped and Ok is answered.
  if (wrap) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetMirror(mode);
  }
  AnswerOk(callback);
}

// The two setters below answer a parameter error with the parameters
// themselves and write no "params:" line of their own.

void LiveCaptureManager::SetPreViewMirror(const std::string& params, Callback* callback) {
  PageParams p(params);
  int id = 0;
  bool mirror = false;
  // Both fields are needed, and the flag is read first. The text sent back on failure is the raw
  // input, not an error message.
  if (!(p.Bool("isMirror", &mirror) && p.Int("id", &id))) {
    Log(3, "[LiveCaptureManager::SetPreViewMirror] param error");
    return scaffold::AnswerFailure(callback, 2, params);
  }
  // Find gives null for an unknown id as well as for an id without a capturer, so both are
  // answered Ok. The shared pointer in the condition keeps the capturer alive during the call,
  // even if it leaves the table meanwhile.
  if (std::shared_ptr<LiveCaptureWrap> wrap = Find(id))
    wrap->SetPageMirror(mirror);
  AnswerOk(callback);
}

void LiveCaptureManager::SetLiveCaptureAudioExtSource(const std::string& params,
                                                      Callback* callback) {
  PageParams p(params);
  int id = 0;
  bool external = false;
  if (!(p.Bool("isExternalAudioSource", &external) && p.Int("id", &id))) {
    Log(3, "[LiveCaptureManager::SetLiveCaptureAudioExtSource] param error");
    return scaffold::AnswerFailure(callback, 2, params);
  }
  if (std::shared_ptr<LiveCaptureWrap> wrap = Find(id)) {
    // Held for the format change, so it cannot overlap another operation that takes this
    // capturer's lock. It is declared inside the branch because the mutex belongs to the capturer.
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetExternalAudioFormat(external);
  }
  AnswerOk(callback);
}

}  // namespace lumeth
