// The per-capturer page operations of RtcCaptureManager: each logs its
// parameters, checks them, finds its capturer by "classType" and "id" and
// calls it under its operation lock; the wrap answers.
#include <map>

#include <json/json.h>

#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/rtc_capture_manager.h"
#include "plugins/lumeth/rtc_capture_wrap.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

// Runs the page's operations on RTC capturers. An operation parses its JSON parameters, finds a
// capturer and passes the values and the callback to it. Most go through Resolve, which logs,
// checks and looks up, and which has already answered the callback when it returns null. The
// capturer's operation lock is then usually held during the call, so operations on one capturer do
// not overlap. Operations with their own answers or lookup rules are written out after the
// macro-made ones, and source sharing pairs an RTC capturer with a live one.
constexpr char kPrefix[] = "[RtcCaptureManager::";

// Goes to the engine's log. In this code level 0 carries the parameter traces and a few lookup
// failures, and level 3 the other failures.
void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

// Logs and answers with the same text. A negative level leaves out the log line, but the callback
// is answered either way.
void Fail(RtcCaptureManager::Callback* callback, int code, const std::string& text, int level) {
  if (level >= 0)
    Log(level, text);
  scaffold::AnswerFailure(callback, code, text);
}

// For "SetCaptureScope" this gives "[RtcCaptureManager::SetCaptureScope] param error".
std::string ParamError(const std::string& operation) {
  return kPrefix + operation + "] param error";
}

// The default text for a failed lookup; Resolve uses it when its caller passes an empty not_found.
std::string NotFound(const std::string& operation) {
  return kPrefix + operation + "] capture not found";
}

// "id", read without a type test: 0 when missing or not an int.
int LooseId(const PageParams& p, const char* key = "id") {
  // The object test has to come first, because JsonCpp raises an error when isMember is called on,
  // say, an array or a number. An "id" sent as the text "5" gives 0, just like a missing one.
  const Json::Value& value = p.value();
  if (!value.isObject() || !value.isMember(key) || !value[key].isInt())
    return 0;
  return value[key].asInt();
}

}  // namespace

// Finds the capturer an operation is meant for. A null result means the callback has been
// answered, so the caller must return without answering again; a non-null result means nothing has
// been answered and the caller must see to it. The caller reads its own keys first and passes the
// outcome as keys_ok, so a bad key and a bad "classType" end in the same error.
std::shared_ptr<RtcCaptureWrap> RtcCaptureManager::Resolve(const std::string& operation,
                                                           const std::string& params,
                                                           PageParams* p,
                                                           bool keys_ok,
                                                           Callback* callback,
                                                           bool log_id,
                                                           NoShared no_shared,
                                                           const std::string& not_found,
                                                           int not_found_level) {
  // Logged before the checks, so that rejected parameters show up in the log too.
  Log(0, kPrefix + operation + "] params: " + params);
  int class_type = 0;
  // "classType" is read only if the operation's own keys were fine. Either failure answers code 2.
  if (!(keys_ok && p->Int("classType", &class_type))) {
    Fail(callback, 2, ParamError(operation), 3);
    return nullptr;
  }
  // A missing or non-int "id" is no parameter error here: it becomes 0 and goes to the lookup as
  // such.
  const int id = LooseId(*p);
  if (log_id)
    Log(0, "[MediaStreamEngine::" + operation + "] id: " + std::to_string(id));
  // Class type 1 selects a capturer by id; any other value means the shared one and ignores the
  // id. So classType 0 with id 12 acts on the shared capturer.
  if (class_type != 1) {
    std::shared_ptr<RtcCaptureWrap> shared = shared_capturer();
    if (!shared) {
      // With no shared capturer, most operations answer an empty success, so the page sees no
      // error although nothing was done. SetCapturePreviewPos and SetAudioSpeakerCapture ask for
      // kFailure and answer -1 instead.
      if (no_shared == NoShared::kFailure)
        scaffold::AnswerFailure(callback, -1, "");
      else
        scaffold::AnswerSuccess(callback, "");
    }
    return shared;
  }
  // The lookup has three outcomes: false for an unknown id, which answers code 2; true with a null
  // pointer, which answers -1; and true with a capturer, which is returned for use.
  std::shared_ptr<RtcCaptureWrap> usable;
  if (!Lookup(id, &usable)) {
    // The text and the log level come from the caller, because some operations report an unknown
    // id in their own words.
    Fail(callback, 2, not_found.empty() ? NotFound(operation) : not_found, not_found_level);
    return nullptr;
  }
  if (!usable)
    scaffold::AnswerFailure(callback, -1, "");
  return usable;
}

// One operation of the common pattern. |reads| reads the operation's keys
// into the declared locals; |call| acts on |wrap|, which answers.
#define LUMETH_RTC_OP(name, log_id, no_shared, not_found, declarations, reads, call)           \
  void RtcCaptureManager::name(const std::string& params, Callback* callback) {              \
    PageParams p(params);                                                                    \
    declarations;                                                                            \
    const bool keys_ok = p.ok() reads;                                                       \
    std::shared_ptr<RtcCaptureWrap> wrap = Resolve(#name, params, &p, keys_ok, callback,     \
                                                   log_id, no_shared, not_found, 3);         \
    if (!wrap)                                                                               \
      return;                                                                                \
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());                                    \
    wrap->call;                                                                              \
  }

// Stands for the usual answer when there is no shared capturer; NONE expands to nothing, for
// operations without keys of their own. The reads argument starts with && because it is pasted
// right after p.ok(), so with NONE the test is p.ok() alone. Several declarations are separated by
// semicolons, since a comma would start a new macro argument.
#define OK_ NoShared::kSuccess
#define NONE

// With {"classType":1,"id":4,"mute":true}, a becomes true, Resolve looks up id 4 and
// SetPreviewMute(true, callback) runs under that capturer's operation lock. In each expansion wrap
// is declared before the lock guard, so the guard unlocks first and the mutex still exists at that
// moment.
LUMETH_RTC_OP(SetCapturePreviewMute, true, OK_, "", bool a = false, &&p.Bool("mute", &a),
              SetPreviewMute(a, callback))
LUMETH_RTC_OP(SetCapturePreviewVisible, true, OK_, "", bool a = false, &&p.Bool("visible", &a),
              SetPreviewVisible(a, callback))
LUMETH_RTC_OP(SetCapturePreviewPos, true, NoShared::kFailure, "", int x = 0; int y = 0; int w = 0;
              int h = 0,
              &&p.Coordinate("x", &x) && p.Coordinate("y", &y) && p.Size("width", &w) &&
                  p.Size("height", &h),
              SetPreviewPos(x, y, w, h, callback))
LUMETH_RTC_OP(SetCapturePreviewFillMode, true, OK_, "", int a = 0, &&p.Int("fillMode", &a),
              SetPreviewFillMode(a, callback))
LUMETH_RTC_OP(CaptureIsPreviewMute, true, OK_, "", NONE, NONE, IsPreviewMute(callback))
LUMETH_RTC_OP(CapturePushStart, true, OK_, "", NONE, NONE, StartPush(callback))
LUMETH_RTC_OP(CapturePushStop, true, OK_, "", NONE, NONE, StopPush(callback))
LUMETH_RTC_OP(SetCaptureEncodeParam, true, OK_, "", int w = 0; int h = 0;
              int f = 0,
              &&p.Size("width", &w) && p.Size("height", &h) && p.Rate("frameRate", &f),
              SetEncodeParam(w, h, f, callback))
LUMETH_RTC_OP(SetCaptureCameraParam, true, OK_, "", int w = 0; int h = 0;
              int f = 0,
              &&p.Size("width", &w) && p.Size("height", &h) && p.Rate("frameRate", &f),
              SetCameraParam(w, h, f, callback))
LUMETH_RTC_OP(SetCaptureScope, true, OK_, "", int x = 0; int y = 0; int w = 0; int h = 0;
              int f = 0,
              &&p.Coordinate("x", &x) && p.Coordinate("y", &y) && p.Size("width", &w) &&
                  p.Size("height", &h) && p.Rate("frameRate", &f),
              SetScope(x, y, w, h, f, callback))
LUMETH_RTC_OP(SetCaptureMonitor, true, OK_, "", std::string a;
              int f = 0,
              &&p.String("monitorName", &a) && p.Rate("frameRate", &f),
              SetMonitor(a, f, callback))
LUMETH_RTC_OP(SetCaptureBitrate,
              false,
              OK_,
              "",
              int a = 0,
              &&p.IntIn("bps", 0, kMaxBitRate, &a),
              SetBitRate(a, callback))
LUMETH_RTC_OP(SetHumanBeautiful, false, OK_, "", bool a = false, &&p.Bool("bEnable", &a),
              EnableHumanBeautiful(a, callback))
LUMETH_RTC_OP(SetHumanSticker, false, OK_, "", bool a = false, &&p.Bool("bEnable", &a),
              EnableHumanSticker(a, callback))
LUMETH_RTC_OP(SetHumanStickerIndex, false, OK_, "", int a = 0, &&p.Int("index", &a),
              SetHumanStickerIndex(a, callback))
// Read as numbers only: a text or any other value is a parameter error, and
// so is an index beyond an int.
LUMETH_RTC_OP(SetHumanBeautifulParam, false, OK_, "", float index = 0; float value = 0,
              &&p.Float("paramIndex", &index) && p.Float("paramValue", &value) &&
                  index > -2147483648.0f && index < 2147483648.0f,
              SetHumanBeautifulParam(static_cast<int>(index), value, callback))
LUMETH_RTC_OP(SetHumanDetectors, false, OK_, "", int a = 0, &&p.Int("handMask", &a),
              SetHumanDetectors(a, callback))
LUMETH_RTC_OP(GetHumanBeautifulParams, false, OK_, "", NONE, NONE,
              GetHumanBeautifulParams(callback))
LUMETH_RTC_OP(SetStickerResourceDirectory, false, OK_, "", std::string a,
              &&p.String("pathUtf8", &a), SetStickerResourceDirectory(a, callback))
LUMETH_RTC_OP(SendMediaSideInfo, false, OK_, "", std::string a, &&p.String("text", &a),
              SendMediaSideInfo(a, callback))
LUMETH_RTC_OP(SetDegradationPreference, false, OK_, "", int a = 0, &&p.Int("mode", &a),
              SetDegradationPreference(a, callback))
LUMETH_RTC_OP(SetCaptureMuteLocalVideo, false, OK_, "", bool a = false, &&p.Bool("mute", &a),
              MuteLocalVideo(a, callback))
LUMETH_RTC_OP(GetCaptureIsLocalVideoMuted, false, OK_, "", NONE, NONE,
              IsLocalVideoMuted(callback))
LUMETH_RTC_OP(SetCaptureMuteStreamAudio, false, OK_, "", bool a = false, &&p.Bool("mute", &a),
              MuteStreamAudio(a, callback))
LUMETH_RTC_OP(GetCaptureIsStreamAudioMuted, false, OK_, "", NONE, NONE,
              IsStreamAudioMuted(callback))
LUMETH_RTC_OP(SetCaptureMuteLocalAudio, false, OK_, "", bool a = false, &&p.Bool("mute", &a),
              MuteLocalAudio(a, callback))
LUMETH_RTC_OP(GetCaptureIsLocalAudioMuted, false, OK_, "", NONE, NONE,
              IsLocalAudioMuted(callback))
LUMETH_RTC_OP(SetCaptureMuteStreamVideo, false, OK_, "", bool a = false, &&p.Bool("mute", &a),
              MuteStreamVideo(a, callback))
LUMETH_RTC_OP(GetCaptureIsStreamVideoMuted, false, OK_, "", NONE, NONE,
              IsStreamVideoMuted(callback))
LUMETH_RTC_OP(SetMicrophoneVolume, false, OK_, "", bool a = false; int v = 0,
              &&p.Bool("bMuteDevice", &a) && p.Int("volume", &v),
              SetMicrophoneVolume(a, v, callback))
LUMETH_RTC_OP(GetMicrophoneVolume, false, OK_, "", NONE, NONE, GetMicrophoneVolume(callback))
LUMETH_RTC_OP(SetRealTimeAudioMute, false, OK_, "", bool a = false, &&p.Bool("mute", &a),
              SetRealTimeAudioMute(a, callback))
LUMETH_RTC_OP(IsRealTimeAudioMute, false, OK_, "", NONE, NONE, IsRealTimeAudioMute(callback))
LUMETH_RTC_OP(ControlPushAudioOnly, false, OK_, "", bool a = false, &&p.Bool("audioOnly", &a),
              ControlPushAudioOnly(a, callback))
LUMETH_RTC_OP(SetPushVideoFrameType, false, OK_, "", int a = 0, &&p.Int("type", &a),
              SetPushVideoFrameType(a, callback))
LUMETH_RTC_OP(SetCaptureVideoDevice, false, OK_, "", std::string a, &&p.String("deviceID", &a),
              SetCameraDevice(a, callback))
LUMETH_RTC_OP(SetCaptureAudioDevice, false, OK_, "", std::string a, &&p.String("deviceID", &a),
              SetAudioDevice(a, callback))
LUMETH_RTC_OP(SetAudioSpeakerCapture, false, NoShared::kFailure, "", bool a = false;
              std::string d, &&p.Bool("bMixSpeaker", &a) && p.String("deviceID", &d),
              SetAudioSpeakerCapture(a, d, callback))

#undef OK_
#undef NONE
#undef LUMETH_RTC_OP

// The operations whose texts differ from the pattern.
void RtcCaptureManager::CapturePreviewStart(const std::string& params, Callback* callback) {
  // This operation has no keys of its own, so p.ok() is the whole key test and Resolve adds
  // "classType".
  PageParams p(params);
  // Written out because it passes its own not-found text; the other steps match the macro's.
  std::shared_ptr<RtcCaptureWrap> wrap =
      Resolve("CapturePreviewStart", params, &p, p.ok(), callback, true, NoShared::kSuccess,
              "[RtcCaptureManager::CapturePreviewStart]] capture not found", 3);
  if (!wrap)
    return;
  // Taken after the lookup, so a wait for a busy capturer does not happen inside Resolve. The lock
  // covers the wrap's answer as well.
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->StartPreview(callback);
}

void RtcCaptureManager::CapturePreviewStop(const std::string& params, Callback* callback) {
  PageParams p(params);
  // Differs from the macro's pattern in the not-found text alone.
  std::shared_ptr<RtcCaptureWrap> wrap =
      Resolve("CapturePreviewStop", params, &p, p.ok(), callback, true, NoShared::kSuccess,
              "[RtcCaptureManager::CaptruePreviewStop] capture not found", 3);
  if (!wrap)
    return;
  // The same lock as in CapturePreviewStart, so a stop waits until a start running on this
  // capturer has returned.
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->StopPreview(callback);
}

void RtcCaptureManager::SetCapturePushUrls(const std::string& params, Callback* callback) {
  PageParams p(params);
  std::string stream_id;
  const bool keys_ok = p.String("streamid", &stream_id);
  // An unknown id is logged at level 0 here, not 3, and with this operation's own text.
  std::shared_ptr<RtcCaptureWrap> wrap =
      Resolve("SetCapturePushUrls", params, &p, keys_ok, callback, true, NoShared::kSuccess,
              "[RtcCaptureManager::SetCapturePushUrls] url paramters: error", 0);
  if (!wrap)
    return;
  // Resolve does not hand back the class type it read, so it is read again for SetStreamId. The
  // result needs no test, because Resolve has already read the same key with success. The value is
  // passed on as sent: a classType of 7 chooses the shared capturer and still arrives as 7.
  int class_type = 0;
  p.Int("classType", &class_type);
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->SetStreamId(stream_id, class_type, callback);
}

void RtcCaptureManager::CaptureSnapShot(const std::string& params, Callback* callback) {
  PageParams p(params);
  int quality = 0;
  std::string file_name;
  // The name is read only if "quality" was an int, so file_name may still be empty; the next test
  // runs only when both were read.
  bool keys_ok = p.Int("quality", &quality) && p.String("file_name", &file_name);
  // The name comes from the page: it must stay inside the snapshot folder.
  if (keys_ok && !IsSingleNameComponent(file_name))
    keys_ok = false;
  // A refused file name arrives as keys_ok false, so the page gets the same code 2 and "param
  // error" text as for a missing key, and no capturer is looked up.
  std::shared_ptr<RtcCaptureWrap> wrap = Resolve("CaptureSnapShot", params, &p, keys_ok, callback,
                                                 true, NoShared::kSuccess, "", 3);
  if (!wrap)
    return;
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->SnapShot(quality, file_name, callback);
}

void RtcCaptureManager::SetCaptureMirror(const std::string& params, Callback* callback) {
  PageParams p(params);
  int mode = 0;
  const bool keys_ok = p.Int("mode", &mode);
  // The cast folds both bounds into one comparison: -1 becomes 4294967295 and is refused along
  // with 4, while 0 to 3 pass. A mode that could not be read skips this branch and is refused by
  // Resolve.
  if (keys_ok && static_cast<unsigned>(mode) > 3u) {
    // Resolve normally writes this trace, but this branch returns before reaching it.
    Log(0, "[RtcCaptureManager::SetCaptureMirror] params: " + params);
    return Fail(callback, 2, "[RtcCaptureManager::SetCaptureMirror] param mode error", 3);
  }
  std::shared_ptr<RtcCaptureWrap> wrap = Resolve("SetCaptureMirror", params, &p, keys_ok,
                                                 callback, false, NoShared::kSuccess, "", 3);
  if (!wrap)
    return;
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->SetMirrorMode(mode, callback);
}

void RtcCaptureManager::SetPreViewMirror(const std::string& params, Callback* callback) {
  // Does its own lookup instead of calling Resolve, because its answers differ: bad keys send the
  // page its own parameters back, and a missing shared capturer is a failure.
  const std::string param_error = "[RtcCaptureManager::SetPreViewMirror] param error";
  PageParams p(params);
  bool mirror = false;
  int class_type = 0;
  if (!(p.Bool("isMirror", &mirror) && p.Int("classType", &class_type))) {
    Log(3, param_error);
    // The answer's text is the raw parameter string; the error text goes to the log alone.
    return scaffold::AnswerFailure(callback, 2, params);
  }
  std::shared_ptr<RtcCaptureWrap> wrap;
  if (class_type != 1) {
    // Without a shared capturer this answers code 2, where Resolve would answer an empty success
    // or -1.
    wrap = shared_capturer();
    if (!wrap)
      return Fail(callback, 2, param_error, 3);
  } else {
    int id = 0;
    // Unlike in Resolve, the id is required here: a missing one is a parameter error and does not
    // fall back to 0.
    if (!p.Int("id", &id)) {
      Log(3, param_error);
      return scaffold::AnswerFailure(callback, 2, params);
    }
    // An unknown id answers code 2; a known id whose capturer is null passes this test and answers
    // -1 below.
    if (!Lookup(id, &wrap))
      return Fail(callback, 2, param_error, 3);
    if (!wrap)
      return scaffold::AnswerFailure(callback, -1, "");
  }
  // The setter takes no callback, so the answer is given here after it returns.
  wrap->SetPageMirror(mirror);
  // The parameters are logged at the end, so a rejected call leaves the error line without this
  // trace.
  Log(0, "[RtcCaptureWrap::SetPreViewMirror] params: " + params);
  scaffold::AnswerSuccess(callback, "");
}

void RtcCaptureManager::SetWaterMark(const std::string& params, Callback* callback) {
  // Logged here because this operation does not go through Resolve.
  Log(0, "[RtcCaptureManager::SetWaterMark] params: " + params);
  PageParams p(params);
  bool watermark = false;
  int class_type = 0;
  if (!(p.Bool("waterMark", &watermark) && p.Int("classType", &class_type)))
    return Fail(callback, 2, "[RtcCaptureManager::SetWaterMark] param error", 3);
  // The watermark can be set on capturers found by id only. Other class types get a success and
  // nothing changes.
  if (class_type != 1)
    return scaffold::AnswerSuccess(callback, "");
  std::shared_ptr<RtcCaptureWrap> wrap;
  // The id is read loosely, so a missing "id" looks up 0 and, if that is unknown, ends as "capture
  // not found" rather than as a parameter error.
  if (!Lookup(LooseId(p), &wrap))
    return Fail(callback, 2, "[RtcCaptureManager::SetWaterMark] capture not found", 3);
  if (!wrap)
    return scaffold::AnswerFailure(callback, -1, "");
  wrap->SetWaterMark(watermark);
  // Code 0 through the failure answer: the page takes it as a success.
  scaffold::AnswerFailure(callback, 0, "");
}

// Takes no "classType": the id goes straight to the table lookup, so this operation does not fall
// back to the shared capturer.
void RtcCaptureManager::SetCaptureSpeaker(const std::string& params, Callback* callback) {
  Log(0, "[RtcCaptureManager::SetCaptureSpeaker] params: " + params);
  PageParams p(params);
  int id = 0;
  std::string device_id;
  bool speaker = false;
  // All three keys are required and strict. The device key is "device_id" here, while the other
  // device operations read "deviceID".
  if (!(p.Int("id", &id) && p.String("device_id", &device_id) && p.Bool("speaker", &speaker)))
    return Fail(callback, 2, "[RtcCaptureManager::SetCaptureSpeaker] param error", 3);
  std::shared_ptr<RtcCaptureWrap> wrap;
  if (!Lookup(id, &wrap))
    return Fail(callback, 2, "[RtcCaptureManager::SetCaptureSpeaker] capture not found", 3);
  // A known id without a capturer is skipped and still answered as a success, where Resolve would
  // answer -1.
  if (wrap) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    // SetSpeaker gets no callback and its result is not looked at; the success is sent after this
    // block has released the lock.
    wrap->SetSpeaker(device_id, speaker);
  }
  scaffold::AnswerSuccess(callback, "");
}

// Fills both pointers and returns true only if both were found. On false one of them may still be
// set, so callers must go by the result and not by a single pointer.
bool RtcCaptureManager::FindSharePair(const PageParams& p,
                                      std::shared_ptr<LiveCaptureWrap>* live,
                                      std::shared_ptr<RtcCaptureWrap>* rtc) const {
  // Both ids are read loosely: a missing "id" or "shareId" is looked up as 0.
  const int id = LooseId(p);
  *live = MediaStreamEngine::GetInstance().FindLiveCapturer(LooseId(p, "shareId"));
  // Only an explicit -1 selects the shared capturer. A missing "id" becomes 0 and goes to the
  // table.
  if (id == -1) {
    *rtc = shared_capturer();
  } else {
    // The shared_ptr is copied while the table is locked, so the capturer stays alive for the
    // caller even if its entry is removed right afterwards.
    std::lock_guard<std::mutex> lock(table_lock_);
    auto it = infoMap_.find(id);
    *rtc = it != infoMap_.end() ? it->second.capture : nullptr;
  }
  // With shareId 3 found and id 9 unknown, live is set, rtc is null and the result is false.
  return *live && *rtc;
}

void RtcCaptureManager::StartShareSourceWith(const std::string& params, Callback* callback) {
  Log(0, "[RtcCaptureManager::StartShareSourceWith] params: " + params);
  PageParams p(params);
  // Only the parse is checked here; bad or missing ids show up as a failed pair lookup.
  if (!p.ok())
    return Fail(callback, 2, "[RtcCaptureManager::StartShareSourceWith] param error", 3);
  std::shared_ptr<LiveCaptureWrap> live;
  std::shared_ptr<RtcCaptureWrap> rtc;
  // One answer covers both cases, a missing live capturer and a missing RTC one. It is logged at
  // level 0.
  if (!FindSharePair(p, &live, &rtc))
    return Fail(callback, 2, "[RtcCaptureManager::StartShareSourceWith] capture not found", 0);
  // The live capturer's lock first, then the RTC capturer's: the live
  // capturers' sharing of an RTC source takes them in the same order.
  std::lock_guard<std::mutex> live_lock(live->op_lock());
  // Both locks are held while the live capturer's source is read and handed over, so no operation
  // that takes either lock can run in between.
  std::lock_guard<std::mutex> op_lock(rtc->op_lock());
  rtc->StartShareSourceWith(live->capture());
  scaffold::AnswerSuccess(callback, "");
}

void RtcCaptureManager::StopShareSourceWith(const std::string& params, Callback* callback) {
  Log(0, "[RtcCaptureManager::StopShareSourceWith] params: " + params);
  PageParams p(params);
  if (!p.ok())
    return Fail(callback, 2, "[RtcCaptureManager::StopShareSourceWith] param error", 3);
  // The live capturer is looked up for the stop as well, and both must be found before anything is
  // stopped.
  std::shared_ptr<LiveCaptureWrap> live;
  std::shared_ptr<RtcCaptureWrap> rtc;
  if (!FindSharePair(p, &live, &rtc))
    return Fail(callback, 2, "[RtcCaptureManager::StopShareSourceWith] capture not found", 0);
  // The RTC capturer's lock is enough, because the call does not use the live capturer; with one
  // lock there is no order to keep.
  std::lock_guard<std::mutex> op_lock(rtc->op_lock());
  rtc->StopShareSourceWith();
  scaffold::AnswerSuccess(callback, "");
}

RtcCaptureManager::Operation RtcCaptureManager::OperationFor(const std::string& page_method) {
  using M = RtcCaptureManager;
  // The keys are the names pages send and must stay stable; the members on the right can be
  // renamed freely. The table is constant once built, so lookups need no lock.
  static const std::map<std::string, Operation> operations = {
      {"SetCaptureRenderID", &M::SetCaptureRenderId},
      {"CreateRtcCapture", &M::CreateCapturer},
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
  // Uses find because operator[] would insert missing names and does not compile on a const map.
  // An unknown name returns null, which the caller must check.
  auto it = operations.find(page_method);
  return it == operations.end() ? nullptr : it->second;
}

}  // namespace lumeth
