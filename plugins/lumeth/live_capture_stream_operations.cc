// The live capturers' page operations on what a capturer makes: preview,
// push, recording and encoding. Each is one call on one capturer
// (live_capture_call.h).
#include <string>

#include <json/json.h>

#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/live_capture_call.h"
#include "plugins/lumeth/media_managers.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {

using namespace capture_manager;

namespace {

// A record folder the page chose: anywhere, but absolute and plain.
bool IsPlainAbsolutePath(const std::string& path) {
  // The empty test comes first, so path[0] below always looks at a real character. A NUL is
  // refused because a C file call would stop reading there and use a shorter path than the one
  // checked. "rec/a" fails for lack of a leading slash, and so does "C:/rec".
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
    return false;
  // Whole components are compared, not substrings: "/rec/../x" is refused, while "/rec/a..b"
  // passes. Only "/" splits the path, so the caller must turn backslashes into slashes before
  // asking.
  for (const std::string& component : SplitString(path, "/")) {
    if (component == "." || component == "..")
      return false;
  }
  return true;
}

}  // namespace

// Preview.

void LiveCaptureManager::CapturePreviewStart(const std::string& params, Callback* callback) {
  CapturerCall call("CapturePreviewStart", params, callback);
  if (!call.Open(*this, "[LiveCaptureManager::CapturePreviewStart]] capture not found"))
    return;
  // Open can succeed and still leave no wrapper, so the pointer is tested before each use. In that
  // case nothing is started and the page still gets Ok; most operations below follow the same
  // rule.
  if (LiveCaptureWrap* wrap = call.wrap()) {
    wrap->PreviewStart();
    wrap->EnableExternalSource();
  }
  call.Ok();
}

void LiveCaptureManager::CapturePreviewStop(const std::string& params, Callback* callback) {
  CapturerCall call("CapturePreviewStop", params, callback);
  if (!call.Open(*this, "[LiveCaptureManager::CaptruePreviewStop] capture not found"))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->PreviewStop();
  call.Ok();
}

void LiveCaptureManager::SetCapturePreviewMute(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePreviewMute", params, callback);
  bool mute = false;
  // The read stands before Open and its result is not looked at here. Open is the one place left
  // that can end the call before the value is used, so a new parameter must be read above it too.
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetPreviewMute(mute);
  call.Ok();
}

void LiveCaptureManager::SetCapturePreviewVisible(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePreviewVisible", params, callback);
  bool visible = false;
  call.params().Bool("visible", &visible);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetPreviewVisible(visible);
  call.Ok();
}

void LiveCaptureManager::SetCapturePreviewPos(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePreviewPos", params, callback);
  int x = 0, y = 0, width = 0, height = 0;
  call.params().Coordinate("x", &x);
  call.params().Coordinate("y", &y);
  call.params().Size("width", &width);
  call.params().Size("height", &height);
  if (!call.Open(*this))
    return;
  // No window is active for the pages here: the SDK keeps the place only.
  LiveCaptureWrap* wrap = call.wrap();
  // This answers a number rather than Ok: 0 when the capturer took the place, 1 when it refused or
  // there is no wrapper. The && keeps a null wrapper from being called.
  call.Code(wrap && wrap->SetPreviewpos(nullptr, x, y, width, height) ? 0 : 1);
}

void LiveCaptureManager::SetCapturePreviewFillMode(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePreviewFillMode", params, callback);
  int mode = 0;
  // The mode goes to the capturer as read; no range is set here, unlike the GOP interval and the
  // bit rate below.
  call.params().Int("fill_mode", &mode);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetPreviewFillMode(mode);
  call.Ok();
}

void LiveCaptureManager::CaptureIsPreviewMute(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureIsPreviewMute", params, callback);
  if (!call.Open(*this))
    return;
  Json::Value answer(Json::objectValue);
  // Without a wrapper the answer is muted, so the page always finds a "mute" value.
  answer["mute"] = call.wrap() ? call.wrap()->IsPreviewMute() : true;
  call.Json(answer);
}

// Push.

void LiveCaptureManager::SetCapturePushUrls(const std::string& params, Callback* callback) {
  // The steps of CapturerCall are done by hand here because the order of the errors differs: bad
  // parameters first, then an empty list, then an empty address, and only then an unknown
  // capturer. An unknown id with an empty list is therefore told about the list, not about the id.
  const std::string op = "SetCapturePushUrls";
  LogParams(op, params);
  PageParams p(params);
  int id = 0;
  Json::Value urls;
  if (!(p.Int("id", &id) && p.Array("url", &urls)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> wrap;
  // The result is kept instead of answered at once, since the list is judged first. It is also not
  // the same as wrap being set: a capturer can be found and have no wrapper.
  const bool found = Lookup(id, &wrap);
  if (urls.empty())
    return Fail(callback, 2, kPrefix + op + "] url paramters: error", 0);
  // An empty unique_lock holds nothing, so a missing wrapper needs no second path. Once taken, the
  // lock covers the whole loop and the answer, and no other holder of it gets in between two
  // addresses. It must stay declared after wrap: locals are destroyed in reverse order, so the
  // mutex is released before this reference to its owner goes.
  std::unique_lock<std::mutex> op_lock;
  if (wrap)
    op_lock = std::unique_lock<std::mutex>(wrap->op_lock());
  // Addresses are added one at a time and nothing is taken back on an error. With "a", "", "b" the
  // first stays added, the second ends the call with an error, and the third is never reached.
  for (const Json::Value& element : urls) {
    // An element that is not a text counts as empty.
    const std::string url = element.isString() ? element.asString() : std::string();
    if (url.empty())
      return Fail(callback, 2, kPrefix + op + "] url: empty", 0);
    // Tested inside the loop, after the empty test, so for an unknown id a first address that is
    // empty wins over not found.
    if (!found)
      return Fail(callback, 2, NotFound(op));
    // Found but without a wrapper, the loop only checks the texts and the call ends in Ok.
    if (wrap && !wrap->AddPushUrl(url))
      return Fail(callback, 2, ParamError(op));
  }
  AnswerOk(callback);
}

void LiveCaptureManager::SetCapturePushMute(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePushMute", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetPushMute(mute);
  call.Ok();
}

void LiveCaptureManager::CapturePushStart(const std::string& params, Callback* callback) {
  CapturerCall call("CapturePushStart", params, callback);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->PushStart();
  call.Ok();
}

void LiveCaptureManager::CapturePushStop(const std::string& params, Callback* callback) {
  CapturerCall call("CapturePushStop", params, callback);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->PushStop();
  call.Ok();
}

void LiveCaptureManager::CaptureIsPushMute(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureIsPushMute", params, callback);
  if (!call.Open(*this))
    return;
  Json::Value answer(Json::objectValue);
  // The push's mute state is read from the capturer's real-time audio mute; without a wrapper it
  // counts as muted.
  answer["mute"] = call.wrap() ? call.wrap()->IsRealTimeAudioMute() : true;
  call.Json(answer);
}

void LiveCaptureManager::CaptureRemovePushUrl(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureRemovePushUrl", params, callback);
  std::string url;
  call.params().String("url", &url);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->RemovePushUrl(url);
  call.Ok();
}

void LiveCaptureManager::CaptureClearPushUrl(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureClearPushUrl", params, callback);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->ClearPushUrl();
  call.Ok();
}

void LiveCaptureManager::SetCapturePushAudioOnly(const std::string& params, Callback* callback) {
  CapturerCall call("SetCapturePushAudioOnly", params, callback);
  bool audio_only = false;
  call.params().Bool("audio_only", &audio_only);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetPushAudioOnly(audio_only);
  call.Ok();
}

void LiveCaptureManager::ControlCapturePushAudioOnly(const std::string& params,
                                                     Callback* callback) {
  CapturerCall call("ControlCapturePushAudioOnly", params, callback);
  bool audio_only = false;
  call.params().Bool("audio_only", &audio_only);
  if (!call.Open(*this))
    return;
  // Takes the same "audio_only" key as SetCapturePushAudioOnly but reaches a different wrapper
  // method, so the two are not interchangeable.
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->ControlPushAudioOnly(audio_only);
  call.Ok();
}

void LiveCaptureManager::SendCaptureMediaSideInfo(const std::string& params, Callback* callback) {
  CapturerCall call("SendCaptureMediaSideInfo", params, callback);
  std::string text;
  call.params().String("text", &text);
  if (!call.Open(*this))
    return;
  // Any result other than 0 gets this one message. The length is not measured here, which is why
  // the text says "maybe".
  if (call.wrap() && call.wrap()->SendMediaSideInfo(text) != 0) {
    return call.Fail(kPrefix + call.op() +
                     "] send info failed, maybe text's length is too long, the max length is "
                     "4096 bytes");
  }
  call.Ok();
}

// Recording.

void LiveCaptureManager::SetCaptureRecordPath(const std::string& params, Callback* callback) {
  // Done without CapturerCall because "id" is optional: with it the folder is set for one
  // capturer, without it the default folder is replaced.
  const std::string op = "SetCaptureRecordPath";
  LogParams(op, params);
  PageParams p(params);
  std::string escaped;
  if (!p.String("path", &escaped))
    return Fail(callback, 2, ParamError(op));
  // The escapes are decoded and the slashes unified before the check, so IsPlainAbsolutePath sees
  // the very text that is later created and stored. Checking earlier would miss a ".." written as
  // escapes or set off by backslashes.
  std::string path = WideToLocal(DecodeUnicodeEscapes(escaped));
  ReplaceAll(&path, "\\", "/");
  // The folder is the user's choice and may lie anywhere, but it must be a
  // plain absolute path.
  const bool has_id = p.Has("id");
  // The isInt test here is what allows the plain asInt below; an id sent as the text "5" is a
  // parameter error.
  if (!IsPlainAbsolutePath(path) || (has_id && !p.value()["id"].isInt()))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> wrap;
  // The lookup comes before MakeDirs, so an unknown id leaves no new folder behind.
  if (has_id && !Lookup(p.value()["id"].asInt(), &wrap))
    return Fail(callback, 2, NotFound(op));
  // Folders are made for paths of up to 255 bytes. A longer one is still set below, but not
  // created here.
  if (path.size() < 256)
    MakeDirs(path);
  if (!has_id) {
    SetDefaultRecordFolder(path);
  } else if (wrap) {
    // No CapturerCall holds the capturer here, so its lock is taken by hand around the one call.
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetRecordPath(path);
  }
  AnswerOk(callback);
}

void LiveCaptureManager::SetCaptureRecordName(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureRecordName", params, callback);
  std::string name;
  call.params().String("name", &name);
  if (!call.Open(*this))
    return;
  // The name is judged after Open, so whatever Open refuses is answered first, and a refused name
  // never reaches the capturer.
  if (!IsSingleNameComponent(name))
    return call.FailParams();
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetRecordName(name);
  call.Ok();
}

void LiveCaptureManager::GetCaptureRecordPath(const std::string& params, Callback* callback) {
  const std::string op = "GetCaptureRecordPath";
  LogParams(op, params);
  PageParams p(params);
  // Since "id" may be missing, no read is certain to fail on unusable parameters; they are tested
  // as a whole instead.
  if (!p.ok())
    return Fail(callback, 2, ParamError(op));
  Json::Value answer(Json::objectValue);
  if (p.Has("id")) {
    int id = 0;
    if (!p.Int("id", &id))
      return Fail(callback, 2, ParamError(op));
    std::shared_ptr<LiveCaptureWrap> wrap;
    if (!Lookup(id, &wrap))
      return Fail(callback, 2, NotFound(op));
    // Stays empty when the capturer is found without a wrapper, and the answer then carries an
    // empty "record_path".
    std::string path;
    if (wrap) {
      // The lock covers only the copy into path and is released before the answer is built.
      std::lock_guard<std::mutex> op_lock(wrap->op_lock());
      path = wrap->GetRecordPath();
    }
    answer["record_path"] = path;
  } else {
    // The default is filled in on first need: this query stores the temporary folder when none is
    // set, so it changes shared state. Later queries without an id give the same folder until
    // SetCaptureRecordPath replaces it.
    if (DefaultRecordFolder().empty())
      SetDefaultRecordFolder(TemporaryRecordFolder());
    answer["record_path"] = DefaultRecordFolder();
  }
  AnswerJson(callback, answer);
}

void LiveCaptureManager::CaptureRecordStart(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureRecordStart", params, callback);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->RecordStart();
  call.Ok();
}

void LiveCaptureManager::CaptureRecordStop(const std::string& params, Callback* callback) {
  CapturerCall call("CaptureRecordStop", params, callback);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->RecordStop();
  call.Ok();
}

void LiveCaptureManager::SetCaptureRecordType(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureRecordType", params, callback);
  std::string type;
  bool audio_only = false;
  call.params().String("type", &type);
  // Both values go to the capturer in one call, so a page cannot change the type without also
  // stating audio_only.
  call.params().Bool("audio_only", &audio_only);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetRecordType(type, audio_only);
  call.Ok();
}

void LiveCaptureManager::SeteCaptureRecordPause(const std::string& params, Callback* callback) {
  CapturerCall call("SeteCaptureRecordPause", params, callback);
  bool pause = false;
  call.params().Bool("pause", &pause);
  if (!call.Open(*this))
    return;
  // One operation serves both directions: the flag itself is passed on, not just a request to
  // pause.
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->PauseRecord(pause);
  call.Ok();
}

// Encoding and the captured source.

void LiveCaptureManager::SetCaptureEncodeParam(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureEncodeParam", params, callback);
  int width = 0, height = 0, fps = 0;
  call.params().SizeAndRate("width", "height", "fps", &width, &height, &fps);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  // The wrapper can still refuse values that got past Open, and that is answered as a parameter
  // error. Without a wrapper there is nobody to refuse, and the answer is Ok.
  if (wrap && !wrap->SetEncodeParam(width, height, fps))
    return call.FailParams();
  call.Ok();
}

void LiveCaptureManager::SetCaptureCameraParam(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureCameraParam", params, callback);
  int width = 0, height = 0, fps = 0;
  call.params().SizeAndRate("width", "height", "fps", &width, &height, &fps);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  if (wrap && !wrap->SetCameraParam(width, height, fps))
    return call.FailParams();
  call.Ok();
}

void LiveCaptureManager::SetCaptureGopInterval(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureGopInterval", params, callback);
  int seconds = 0;
  // The interval is in whole seconds, with 0 as the lowest value asked for and kMaxGopSeconds as
  // the highest.
  call.params().IntIn("second", 0, kMaxGopSeconds, &seconds);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetGopInterval(seconds);
  call.Ok();
}

void LiveCaptureManager::SetCaptureEncodeLoopBack(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureEncodeLoopBack", params, callback);
  bool enable = false;
  call.params().Bool("enable", &enable);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->EnableEncodeLoopback(enable);
  call.Ok();
}

void LiveCaptureManager::SetCaptureScope(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureScope", params, callback);
  int x = 0, y = 0, width = 0, height = 0, fps = 0;
  call.params().Coordinate("x", &x);
  call.params().Coordinate("y", &y);
  // Size and rate are read together, as for encoding and camera, while the corner goes through
  // Coordinate, as for the preview's place.
  call.params().SizeAndRate("width", "height", "fps", &width, &height, &fps);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  if (wrap && !wrap->SetScope(x, y, width, height, fps))
    return call.FailParams();
  call.Ok();
}

void LiveCaptureManager::SetCaptureMonitor(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureMonitor", params, callback);
  std::string monitor;
  int fps = 0;
  call.params().String("monitor_name", &monitor);
  call.params().Rate("fps", &fps);
  if (!call.Open(*this))
    return;
  LiveCaptureWrap* wrap = call.wrap();
  // Whether the monitor name fits is left to the wrapper: its false becomes a parameter error, not
  // a not-found answer.
  if (wrap && !wrap->SetMonitor(monitor, fps))
    return call.FailParams();
  call.Ok();
}

void LiveCaptureManager::SetCaptureBitrate(const std::string& params, Callback* callback) {
  CapturerCall call("SetCaptureBitrate", params, callback);
  int bitrate = 0;
  call.params().IntIn("bitrate", 0, kMaxBitRate, &bitrate);
  if (!call.Open(*this))
    return;
  // SetBitRate gives no result that is looked at here, so the range asked for above is the only
  // limit this method sets.
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetBitRate(bitrate);
  call.Ok();
}

}  // namespace lumeth
