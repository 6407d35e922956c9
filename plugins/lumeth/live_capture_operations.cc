// The per-capturer page operations of LiveCaptureManager: each logs its
// parameters, checks them, finds the capturer by "id" and calls it under its
// operation lock. An entry without a usable capturer answers as the pages
// expect of it.
#include <cstring>
#include <vector>

#include <json/json.h>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_capture_manager_common.h"
#include "plugins/lumeth/media_managers.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/rtc_capture_wrap.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {

using namespace capture_manager;

namespace {

namespace sdk = VantorMediaSdk;
using Callback = LiveCaptureManager::Callback;

// Answers success with an empty text, for operations that have nothing to report beyond having
// run.
void Ok(Callback* callback) {
  scaffold::AnswerSuccess(callback, "");
}

// Hands |code| to AnswerFailure whatever its value, so results that mean success go that way too:
// SetWaterMark sends 0 and RemoveOverlayFile sends 1 through here. The page has to judge by the
// number, not by which side of the callback was called.
void Code(Callback* callback, int code) {
  scaffold::AnswerFailure(callback, code, "");
}

// Sends |value| as success text in the layout StyledJson gives it. Reads whose code matters as
// well, such as the volume reads, call AnswerFailure with the JSON themselves instead of coming
// here.
void Json(Callback* callback, const Json::Value& value) {
  scaffold::AnswerSuccess(callback, StyledJson(value));
}

// Turns a device list into one JSON object with the first part of each entry as key and the second
// as value. An empty list gives a null value and not an empty object, so a page has to expect
// "null" when there are no devices.
Json::Value DeviceAnswer(const LiveCaptureWrap::DeviceList& devices) {
  if (devices.empty())
    return Json::Value();  // written as "null" and a line break
  Json::Value answer(Json::objectValue);
  // Assigning by key means that two entries with the same first part would leave only the later
  // one in the answer.
  for (const auto& device : devices)
    answer[device.first] = device.second;
  return answer;
}

// A record folder the page chose: anywhere, but absolute and plain.
bool IsPlainAbsolutePath(const std::string& path) {
  // An embedded NUL is refused because a C file call stops at it and would act on a shorter path
  // than the one checked here. The empty path is refused first, before its first character is
  // looked at.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
    return false;
  // Whole components are compared, not parts of them: "/a/../b" is refused while "/a/..b/c"
  // passes. Empty components, as a doubled or trailing slash may give, do not matter to the test.
  for (const std::string& component : SplitString(path, "/")) {
    if (component == "." || component == "..")
      return false;
  }
  return true;
}

// The overlay record: the texts copied with their NUL. false when one does
// not fit its field.
bool BuildOverlayRecord(const std::string& file_name,
                        const std::string& title,
                        bool for_add,
                        sdk::OverlayFileRecord* record) {
  // The comparison is >= to keep one byte for the NUL: a field of N bytes takes a text of at most
  // N - 1. Both lengths are checked before |record| is touched, so a refusal leaves it as it was.
  if (file_name.size() >= sizeof(record->fileName) || title.size() >= sizeof(record->title))
    return false;
  // Clears the whole record first, so that the bytes behind the two texts, and the values when
  // |for_add| is false, reach the SDK as zeros and not as leftover stack contents.
  memset(record, 0, sizeof(*record));
  // Copying size() + 1 bytes takes the NUL along. The length check above is what keeps this and
  // the next copy inside their fields.
  memcpy(record->fileName, file_name.c_str(), file_name.size() + 1);
  memcpy(record->title, title.c_str(), title.size() + 1);
  // Only a new overlay gets these starting values; a change of an existing one passes zeros in the
  // same fields.
  if (for_add) {
    static const float kValues[11] = {0, 0, 0, 100, 100, 50, 100, 0, 0, 0, 1};
    // Copies eleven floats, 44 bytes with the usual 4-byte float, so the record's |values| must be
    // at least that large. Adding a number to kValues needs a look at that field first.
    memcpy(record->values, kValues, sizeof(kValues));
    record->first = -1;
    record->second = 0;
    record->third = 64;
  }
  return true;
}

// Upper bound for the page's "size" in GetOverlayFiles, which allocates that many ints before the
// call. It holds the allocation to 1024 entries, 4 KB with 4-byte ints, whatever number the page
// sends.
constexpr int kMaxOverlayIds = 1024;

}  // namespace

// An operation on one capturer: READ adds typed reads after "id"; ACT runs
// with |wrap| (null without a usable capturer) under its operation lock.
#define LUMETH_CAPTURE_OP(NAME, NOT_FOUND, READ, ACT)                                       \
  void LiveCaptureManager::NAME(const std::string& params, Callback* callback) {           \
    const std::string op = #NAME;                                                          \
    Log(0, kPrefix + op + "] params: " + params);                                          \
    PageParams p(params);                                                                  \
    int id = 0, a = 0, b = 0, c = 0, d = 0, e = 0;                                         \
    bool flag = false;                                                                     \
    std::string text, title;                                                               \
    float number = 0;                                                                      \
    if (!(p.Int("id", &id) READ))                                                          \
      return Fail(callback, 2, ParamError(op));                                            \
    std::shared_ptr<LiveCaptureWrap> wrap;                                                 \
    if (!Lookup(id, &wrap))                                                                \
      return Fail(callback, 2, NOT_FOUND);                                                 \
    std::unique_lock<std::mutex> op_lock;                                                  \
    if (wrap)                                                                              \
      op_lock = std::unique_lock<std::mutex>(wrap->op_lock());                             \
    (void)a, (void)b, (void)c, (void)d, (void)e, (void)flag, (void)text, (void)title, (void)number;  \
    ACT                                                                                    \
  }

// For calls whose result is not reported. An entry without a usable capturer skips CALL and still
// answers success; only an id outside the table answers not found. READ starts with && because it
// is pasted behind the read of "id", and an empty READ leaves that read alone. The lock is a local
// of the generated method and is still held while the answer is sent, so the callback must not
// start another operation on the same capturer from the same thread: std::mutex is not recursive.
#define LUMETH_OK_OP(NAME, READ, CALL) \
  LUMETH_CAPTURE_OP(NAME, NotFound(op), READ, {  \
    if (wrap)                                    \
      wrap->CALL;                                \
    Ok(callback);                                \
  })

LUMETH_CAPTURE_OP(CapturePreviewStart, "[LiveCaptureManager::CapturePreviewStart]] capture not found", , {
  if (wrap) {
    // Both calls run under one hold of the operation lock, so no other operation that takes this
    // lock can come between the preview start and the external source.
    wrap->PreviewStart();
    wrap->EnableExternalSource();
  }
  Ok(callback);
})
LUMETH_CAPTURE_OP(CapturePreviewStop, "[LiveCaptureManager::CaptruePreviewStop] capture not found", , {
  if (wrap)
    wrap->PreviewStop();
  Ok(callback);
})
LUMETH_OK_OP(SetCapturePreviewMute, &&p.Bool("mute", &flag), SetPreviewMute(flag))
LUMETH_OK_OP(SetCapturePreviewVisible, &&p.Bool("visible", &flag), SetPreviewVisible(flag))
LUMETH_CAPTURE_OP(SetCapturePreviewPos,
                  NotFound(op),
                  &&p.Coordinate("x", &a) && p.Coordinate("y", &b) && p.Size("width", &c) &&
                      p.Size("height", &d),
                  {
                    // No window is active for the pages here: the SDK keeps
                    // the place only.
                    Code(callback, wrap && wrap->SetPreviewpos(nullptr, a, b, c, d) ? 0 : 1);
                  })
LUMETH_OK_OP(SetCapturePreviewFillMode, &&p.Int("fill_mode", &a), SetPreviewFillMode(a))
LUMETH_CAPTURE_OP(CaptureIsPreviewMute, NotFound(op), , {
  Json::Value answer(Json::objectValue);
  answer["mute"] = wrap ? wrap->IsPreviewMute() : true;
  Json(callback, answer);
})
LUMETH_OK_OP(SetCapturePushMute, &&p.Bool("mute", &flag), SetPushMute(flag))
LUMETH_OK_OP(CapturePushStart, , PushStart())
LUMETH_OK_OP(CapturePushStop, , PushStop())
LUMETH_CAPTURE_OP(CaptureIsPushMute, NotFound(op), , {
  Json::Value answer(Json::objectValue);
  answer["mute"] = wrap ? wrap->IsRealTimeAudioMute() : true;
  Json(callback, answer);
})
LUMETH_OK_OP(CaptureRemovePushUrl, &&p.String("url", &text), RemovePushUrl(text))
LUMETH_OK_OP(CaptureClearPushUrl, , ClearPushUrl())
LUMETH_OK_OP(SetCapturePushAudioOnly, &&p.Bool("audio_only", &flag), SetPushAudioOnly(flag))
LUMETH_OK_OP(ControlCapturePushAudioOnly, &&p.Bool("audio_only", &flag), ControlPushAudioOnly(flag))

void LiveCaptureManager::SetCapturePushUrls(const std::string& params, Callback* callback) {
  // Written out instead of using LUMETH_CAPTURE_OP because the checks come in another order: an
  // error in the URL list is answered before an unknown id. For an id not in the table, [] answers
  // the url parameter error, [""] answers the empty url, and ["a"] answers not found.
  const std::string op = "SetCapturePushUrls";
  Log(0, kPrefix + op + "] params: " + params);
  PageParams p(params);
  int id = 0;
  Json::Value urls;
  if (!(p.Int("id", &id) && p.Array("url", &urls)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> wrap;
  // The result is only kept here and is tested inside the loop, after the element's text.
  // Returning at once for an unknown id would change which error the page gets.
  const bool found = Lookup(id, &wrap);
  if (urls.empty())
    return Fail(callback, 2, kPrefix + op + "] url paramters: error", 0);
  // One hold of the lock covers the whole list, so the URLs of two concurrent calls for the same
  // capturer are not mixed.
  std::unique_lock<std::mutex> op_lock;
  if (wrap)
    op_lock = std::unique_lock<std::mutex>(wrap->op_lock());
  // URLs are checked and added one at a time. With ["a", "", "b"] the first is already added when
  // the second answers the failure, the third is not looked at, and nothing takes the first back.
  for (const Json::Value& element : urls) {
    // An element that is not a text counts as empty.
    const std::string url = element.isString() ? element.asString() : std::string();
    if (url.empty())
      return Fail(callback, 2, kPrefix + op + "] url: empty", 0);
    if (!found)
      return Fail(callback, 2, NotFound(op));
    // An entry without a usable capturer has its URLs checked but not stored, and the call then
    // answers success.
    if (wrap)
      wrap->AddPushUrl(url);
  }
  Ok(callback);
}

// Serves two requests: with "id" it sets the record folder of that capturer, without it the
// default folder, which GetCaptureRecordPath reads back when it is asked without "id". Both go
// through the same path check.
void LiveCaptureManager::SetCaptureRecordPath(const std::string& params, Callback* callback) {
  const std::string op = "SetCaptureRecordPath";
  Log(0, kPrefix + op + "] params: " + params);
  PageParams p(params);
  std::string escaped;
  if (!p.String("path", &escaped))
    return Fail(callback, 2, ParamError(op));
  // Decoding and the change of backslashes to slashes come before the check, so that the check
  // sees the very text that is handed on. "/a\..\b" becomes "/a/../b" here and is then refused;
  // checked earlier, its ".." would not stand as a component of its own.
  std::string path = WideToLocal(DecodeUnicodeEscapes(escaped));
  ReplaceAll(&path, "\\", "/");
  // The folder is the user's choice and may lie anywhere, but it must be a
  // plain absolute path.
  const bool has_id = p.Has("id");
  // The type of "id" is tested here because the value is read with asInt() below without the help
  // of p.Int, and asInt() throws on a value such as an object.
  if (!IsPlainAbsolutePath(path) || (has_id && !p.value()["id"].isInt()))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> wrap;
  // Looked up before the folder is made, so a request for an unknown id leaves nothing behind on
  // disk.
  if (has_id && !Lookup(p.value()["id"].asInt(), &wrap))
    return Fail(callback, 2, NotFound(op));
  // A path of 256 bytes or more is not created here but is still passed on below. The folder is
  // made before the operation lock is taken, so other operations on the capturer do not wait for
  // the disk.
  if (path.size() < 256)
    MakeDirs(path);
  // An id that is in the table but has no usable capturer matches neither branch: the folder may
  // have been created, no setting changes, and the answer is success.
  if (!has_id) {
    SetDefaultRecordFolder(path);
  } else if (wrap) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetRecordPath(path);
  }
  Ok(callback);
}

// The name is checked inside the operation, after the lookup, so an unknown id answers not found
// even when the name is bad too. The check does not depend on |wrap|: a bad name fails also for an
// entry without a usable capturer.
LUMETH_CAPTURE_OP(SetCaptureRecordName, NotFound(op), &&p.String("name", &text), {
  if (!IsSingleNameComponent(text))
    return Fail(callback, 2, ParamError(op));
  if (wrap)
    wrap->SetRecordName(text);
  Ok(callback);
})

void LiveCaptureManager::GetCaptureRecordPath(const std::string& params, Callback* callback) {
  const std::string op = "GetCaptureRecordPath";
  Log(0, kPrefix + op + "] params: " + params);
  PageParams p(params);
  // "id" is optional here, so its absence is no error. Testing the parse on its own keeps
  // unreadable parameters from passing for a request for the default folder.
  if (!p.ok())
    return Fail(callback, 2, ParamError(op));
  Json::Value answer(Json::objectValue);
  // Has() decides between the two requests and Int() then checks the type, so an "id" that is
  // present but not a number is a parameter error and does not fall back to the default folder.
  if (p.Has("id")) {
    int id = 0;
    if (!p.Int("id", &id))
      return Fail(callback, 2, ParamError(op));
    std::shared_ptr<LiveCaptureWrap> wrap;
    if (!Lookup(id, &wrap))
      return Fail(callback, 2, NotFound(op));
    // Stays empty for an entry without a usable capturer, so the page gets an empty "record_path"
    // with success.
    std::string path;
    if (wrap) {
      std::lock_guard<std::mutex> op_lock(wrap->op_lock());
      path = wrap->GetRecordPath();
    }
    answer["record_path"] = path;
  } else {
    // This read can change state: while no default folder is set, the temporary one is made the
    // default. Later reads then go on giving that folder until SetCaptureRecordPath is called
    // without "id".
    if (DefaultRecordFolder().empty())
      SetDefaultRecordFolder(TemporaryRecordFolder());
    answer["record_path"] = DefaultRecordFolder();
  }
  Json(callback, answer);
}

// In these operations the typed reads fill the macro's variables in the order in which the call
// passes them on: for SetCaptureScope "x", "y", "width", "height" and "fps" land in a to e. A read
// that fails ends the chain, and the parameter error is answered before the lookup, so a capturer
// is not called with half of its values. A new parameter needs a variable declared in
// LUMETH_CAPTURE_OP, since READ can only fill those.
LUMETH_OK_OP(CaptureRecordStart, , RecordStart())
LUMETH_OK_OP(CaptureRecordStop, , RecordStop())
LUMETH_OK_OP(SetCaptureRecordType, &&p.String("type", &text) && p.Bool("audio_only", &flag),
             SetRecordType(text, flag))
LUMETH_OK_OP(SeteCaptureRecordPause, &&p.Bool("pause", &flag), PauseRecord(flag))
LUMETH_OK_OP(SetCaptureEncodeParam,
             &&p.Size("width", &a) && p.Size("height", &b) && p.Rate("fps", &c),
             SetEncodeParam(a, b, c))
LUMETH_OK_OP(SetCaptureCameraParam,
             &&p.Size("width", &a) && p.Size("height", &b) && p.Rate("fps", &c),
             SetCameraParam(a, b, c))
LUMETH_OK_OP(SetCaptureGopInterval, &&p.IntIn("second", 0, kMaxGopSeconds, &a), SetGopInterval(a))
LUMETH_OK_OP(SetCaptureEncodeLoopBack, &&p.Bool("enable", &flag), EnableEncodeLoopback(flag))
LUMETH_OK_OP(SetCaptureScope,
             &&p.Coordinate("x", &a) && p.Coordinate("y", &b) && p.Size("width", &c) &&
                 p.Size("height", &d) && p.Rate("fps", &e),
             SetScope(a, b, c, d, e))
LUMETH_OK_OP(SetCaptureMonitor,
             &&p.String("monitor_name", &text) && p.Rate("fps", &a),
             SetMonitor(text, a))
LUMETH_OK_OP(SetCaptureBitrate, &&p.IntIn("bitrate", 0, kMaxBitRate, &a), SetBitRate(a))
LUMETH_OK_OP(SetCaptureVideoDevice, &&p.String("device_id", &text), SetVideoDevice(text))
LUMETH_OK_OP(SetCaptureAudioDevice, &&p.String("device_id", &text), SetAudioDevice(text))
LUMETH_OK_OP(SetCaptureSpeaker, &&p.String("device_id", &text) && p.Bool("speaker", &flag),
             SetSpeaker(text, flag))
LUMETH_OK_OP(SetCaptureMicrophoneVolume, &&p.Bool("mute", &flag) && p.Int("volumn", &a),
             SetMicrophoneVolume(flag, a))
LUMETH_CAPTURE_OP(GetCaptureMicrophoneVolume, NotFound(op), , {
  Json::Value answer(Json::objectValue);
  bool mute = false;
  int volume = 0;
  if (wrap)
    wrap->GetMicrophoneVolume(&mute, &volume);
  else
    mute = true;
  answer["mute"] = mute;
  answer["volumn"] = volume;
  Json(callback, answer);
})

// The mute operations answer 1 or 0 as a code, -1 without a capturer.
#define LUMETH_MUTE_OP(NAME, READ, CALL) \
  LUMETH_CAPTURE_OP(NAME, NotFound(op), READ, { Code(callback, wrap ? (wrap->CALL ? 1 : 0) : -1); })

LUMETH_MUTE_OP(SetCaptureMuteStreamAudio, &&p.Bool("mute", &flag), MuteStreamAudio(flag))
LUMETH_MUTE_OP(GetCaptureIsStreamAudioMuted, , IsStreamAudioMuted())
LUMETH_MUTE_OP(SetCaptureMuteLocalAudio, &&p.Bool("mute", &flag), MuteLocalAudio(flag))
LUMETH_MUTE_OP(GetCaptureIsLocalAudioMuted, , IsLocalAudioMuted())
LUMETH_MUTE_OP(SetCaptureMuteStreamVideo, &&p.String("url", &text) && p.Bool("mute", &flag),
               MuteStreamVideo(text, flag))
LUMETH_MUTE_OP(GetCaptureIsStreamVideoMuted, &&p.String("url", &text), IsStreamVideoMuted(text))
#undef LUMETH_MUTE_OP

LUMETH_CAPTURE_OP(SendCaptureMediaSideInfo, NotFound(op), &&p.String("text", &text), {
  if (wrap && wrap->SendMediaSideInfo(text) != 0) {
    // Every nonzero result gives this one text, whatever its cause. The length of the text is not
    // checked in this operation; only the wrap's result tells of a refusal. Without a usable
    // capturer nothing is sent and the answer is success.
    return Fail(callback, 2,
                kPrefix + op +
                    "] send info failed, maybe text's length is too long, the max length is 4096 "
                    "bytes");
  }
  Ok(callback);
})

// The device lists and the process-wide volumes take no id.
#define LUMETH_DEVICE_LIST(NAME, LIST)                                             \
  void LiveCaptureManager::NAME(const std::string& params, Callback* callback) {  \
    Log(0, kPrefix + std::string(#NAME) + "] params: " + params);                 \
    Json(callback, DeviceAnswer(LiveCaptureWrap::LIST()));                        \
  }
LUMETH_DEVICE_LIST(GetCaptureVideoDevice, GetVideoDevice)
LUMETH_DEVICE_LIST(GetCaptureAudioDevice, GetAudioDevice)
LUMETH_DEVICE_LIST(GetCaptureSpeakerDevice, GetSpeakerDevice)
#undef LUMETH_DEVICE_LIST

void LiveCaptureManager::SetCaptureSpeakerDevice(const std::string& params, Callback* callback) {
  // Takes no "id": the speaker is set through the SDK directly, without a lookup and without a
  // capturer's operation lock.
  const std::string op = "SetCaptureSpeakerDevice";
  Log(0, kPrefix + op + "] params: " + params);
  PageParams p(params);
  std::string device;
  if (!p.String("device_id", &device))
    return Fail(callback, 2, ParamError(op));
  Log(0, "[LiveCaptureWrap::SetSpeakerDevice]");
  // The SDK's result goes to the page unchanged as the code.
  Code(callback, sdk::SetSpeakerDevice(device.c_str()));
}

// Sets a volume that belongs to no single capturer, so there is no lookup and no operation lock.
// Once both reads pass the answer is success; nothing of the SDK call's outcome reaches the page.
// The key here is "volume", while the microphone operations above read and write "volumn", so a
// page must send the key of the operation it calls.
#define LUMETH_SET_VOLUME(NAME, LOG_NAME, CALL)                                     \
  void LiveCaptureManager::NAME(const std::string& params, Callback* callback) {   \
    const std::string op = #NAME;                                                  \
    Log(0, kPrefix + op + "] params: " + params);                                  \
    PageParams p(params);                                                          \
    bool mute = false;                                                             \
    int volume = 0;                                                                \
    if (!(p.Bool("mute", &mute) && p.Int("volume", &volume)))                      \
      return Fail(callback, 2, ParamError(op));                                    \
    Log(0, LOG_NAME);                                                              \
    sdk::CALL(mute, volume);                                                       \
    Ok(callback);                                                                  \
  }
LUMETH_SET_VOLUME(SetCaptureSpeakerVolume, "[LiveCaptureWrap::SetSpeakerVolume]", SetSpeakerVolume)
LUMETH_SET_VOLUME(SetCaptureAppSessionVolume,
                  "[LiveCaptureWrap::SetAppSessionVolume]",
                  SetCurrentAppSessionVolume)
#undef LUMETH_SET_VOLUME

// The volume reads answer the SDK's result as the code; what the SDK did not
// fill answers false and 0, never an uninitialised value.
#define LUMETH_GET_VOLUME(NAME, LOG_NAME, CALL)                                    \
  void LiveCaptureManager::NAME(const std::string& params, Callback* callback) {  \
    Log(0, kPrefix + std::string(#NAME) + "] params: " + params);                 \
    Log(0, LOG_NAME);                                                             \
    bool mute = false;                                                            \
    int volume = 0;                                                               \
    const int result = sdk::CALL(&mute, &volume);                                 \
    Json::Value answer(Json::objectValue);                                        \
    answer["mute"] = mute;                                                        \
    answer["volume"] = volume;                                                    \
    scaffold::AnswerFailure(callback, result, StyledJson(answer));                \
  }
LUMETH_GET_VOLUME(GetCaptureSpeakerVolume, "[LiveCaptureWrap::GetSpeakerVolume]", GetSpeakerVolume)
LUMETH_GET_VOLUME(GetCaptureAppSessionVolume,
                  "[LiveCaptureWrap::GetAppSessionVolume]",
                  GetCurrentAppSessionVolume)
#undef LUMETH_GET_VOLUME

void LiveCaptureManager::StartShareSourceWith(const std::string& params, Callback* callback) {
  // Makes capturer "id" share the source of capturer "shareId". The second id belongs to the RTC
  // capturers when "type" is "rtc" and to this manager's own table otherwise, so the same number
  // can mean different capturers.
  const std::string op = "StartShareSourceWith";
  Log(0, kPrefix + op + "] params: " + params);
  PageParams p(params);
  int id = 0, share_id = 0;
  if (!(p.Int("shareId", &share_id) && p.Int("id", &id)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> wrap;
  const bool found = Lookup(id, &wrap);
  // A missing "type", one that is not a text and any other text all select a live capturer; none
  // of them is an error. isString() comes before asString() because asString() throws on arrays
  // and objects.
  const bool rtc = p.value().isMember("type") && p.value()["type"].isString() &&
                   p.value()["type"].asString() == "rtc";
  if (rtc) {
    // The shared pointer keeps the RTC wrap, and with it the mutex locked below, alive until this
    // operation returns, even if its manager lets go of it meanwhile.
    std::shared_ptr<RtcCaptureWrap> other = MediaStreamEngine::GetInstance().FindRtcCapturer(share_id);
    if (!found || !wrap || !other)
      return Fail(callback, 2, NotFound(op));
    // The live capturer's lock first, then the RTC capturer's, as the RTC
    // capturers' sharing of a live source does.
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    std::lock_guard<std::mutex> other_lock(other->op_lock());
    // The wrap can exist without a capture object, so this is tested too. The test and the use
    // below lie under the same hold of both locks, so an operation that takes the RTC capturer's
    // lock cannot change the object between them.
    if (!other->capture())
      return Fail(callback, 2, NotFound(op));
    wrap->StartShareSourceWith(other->capture());
    return Ok(callback);
  }
  std::shared_ptr<LiveCaptureWrap> other;
  Lookup(share_id, &other);
  // Unlike the operations built with LUMETH_OK_OP, an entry without a usable capturer counts as
  // not found here, on either side. |other| is null both for an unknown "shareId" and for an
  // unusable one, which is why the result of its Lookup is not needed.
  if (!found || !wrap || !other)
    return Fail(callback, 2, NotFound(op));
  sdk::ILiveCapture* object = nullptr;
  if (other != wrap) {
    std::lock_guard<std::mutex> other_lock(other->op_lock());
    object = other->capture();
  } else {
    object = wrap->capture();
  }
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->StartShareSourceWith(object);
  Ok(callback);
}

// Ends the sharing of capturer "id". "shareId" and "type" are read and checked as in
// StartShareSourceWith, but the stop call itself takes no source, so they only decide whether the
// request is accepted.
void LiveCaptureManager::StopShareSourceWith(const std::string& params, Callback* callback) {
  const std::string op = "StopShareSourceWith";
  Log(0, kPrefix + op + "] params: " + params);
  PageParams p(params);
  int id = 0, share_id = 0;
  if (!(p.Int("shareId", &share_id) && p.Int("id", &id)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LiveCaptureWrap> wrap, other;
  const bool found = Lookup(id, &wrap);
  const bool rtc = p.value().isMember("type") && p.value()["type"].isString() &&
                   p.value()["type"].asString() == "rtc";
  // Only the existence of the source is tested, in the table that "type" selects. The source must
  // still be there: if it is gone, the answer is not found and no stop call is made.
  const bool other_found = rtc ? MediaStreamEngine::GetInstance().FindRtcCapturer(share_id) != nullptr
                               : (Lookup(share_id, &other) && other);
  if (!found || !wrap || !other_found)
    return Fail(callback, 2, NotFound(op));
  // Only the lock of the sharing capturer is needed, as nothing is called on the source.
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->StopShareSourceWith();
  Ok(callback);
}

// Beauty and human effects.
LUMETH_OK_OP(SetCapturerBeacutiful, &&p.Int("beautiful_rate", &a), SetBeautiful(static_cast<float>(a)))
LUMETH_OK_OP(SetCapturerWhite, &&p.Int("white_rate", &a), SetWhite(static_cast<float>(a)))
LUMETH_OK_OP(SetCapturerFaceThin, &&p.Int("thin_rate", &a), SetFaceThin(static_cast<float>(a)))
LUMETH_OK_OP(SetCaptureEnableBeautiful, &&p.Bool("enable", &flag), EnableBeautiful(flag))
LUMETH_CAPTURE_OP(CaptureIsEnableBeautiful, NotFound(op), , {
  Json::Value answer(Json::objectValue);
  answer["beautiful"] = wrap ? wrap->IsEnableBeautiful() : true;
  Json(callback, answer);
})
LUMETH_OK_OP(SetHumanBeautiful, &&p.Bool("human_beautiful", &flag), SetHumanBeautiful(flag))
LUMETH_OK_OP(SetHumanSticker, &&p.Bool("human_sticker", &flag), SetHumanSticker(flag))
LUMETH_CAPTURE_OP(SetHumanStickerIndex, NotFound(op), &&p.Int("index", &a), {
  Code(callback, wrap ? wrap->SetHumanStickerIndex(a) : -1);
})
LUMETH_CAPTURE_OP(SetHumanBeautifulParam, NotFound(op),
                  &&p.Int("param_index", &a) && p.Float("param_value", &number), {
                    Code(callback, wrap ? wrap->SetHumanbeautifulParam(a, number) : -1);
                  })
LUMETH_CAPTURE_OP(SetHumanDetectors, NotFound(op), &&p.Int("hand_mask", &a), {
  Code(callback, wrap ? wrap->SetHumanDetectors(a) : -1);
})
LUMETH_CAPTURE_OP(GetHumanBeautifulParams, NotFound(op), , {
  std::string answer;
  if (wrap) {
    // With a usable capturer the answer is a JSON object, even when there are no parameters;
    // without one it stays an empty text, which a page cannot parse as JSON. The values are
    // widened from float to double, so a value such as 0.1 arrives as about 0.100000001, while 0.5
    // stays exact.
    Json::Value values(Json::objectValue);
    for (const auto& param : wrap->GetHumanBeautifulParams())
      values[param.first] = static_cast<double>(param.second);
    answer = StyledJson(values);
  }
  scaffold::AnswerSuccess(callback, answer);
})
LUMETH_OK_OP(SetStickerResourceDirectory, &&p.String("path", &text), SetStickerResourceDirectory(text))

// Snapshot and mirrors.
LUMETH_CAPTURE_OP(CaptureSnapShot, NotFound(op),
                  &&p.Int("quality", &a) && p.String("file_name", &text), {
                    // The name must stay inside the picture folder.
                    if (!IsSingleNameComponent(text))
                      return Fail(callback, 2, ParamError(op));
                    Code(callback, wrap ? wrap->SnapShot(a, text) : -1);
                  })

void LiveCaptureManager::SetCaptureMirror(const std::string& params, Callback* callback) {
  const std::string op = "SetCaptureMirror";
  Log(0, kPrefix + op + "] params: " + params);
  PageParams p(params);
  int id = 0, mode = 0;
  if (!(p.Int("id", &id) && p.Int("mode", &mode)))
    return Fail(callback, 2, ParamError(op));
  // The cast lets one comparison cover both ends: -1 becomes the largest unsigned value and is
  // refused like 4, which leaves 0 to 3. The test comes before the lookup, so a bad mode is
  // reported even for an unknown id.
  if (static_cast<unsigned>(mode) > 3)
    return Fail(callback, 2, kPrefix + op + "] param mode error");
  std::shared_ptr<LiveCaptureWrap> wrap;
  if (!Lookup(id, &wrap))
    return Fail(callback, 2, NotFound(op));
  // An entry without a usable capturer keeps no mirror mode for later: the value is dropped and
  // the answer is success.
  if (wrap) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetMirror(mode);
  }
  Ok(callback);
}

// Answers differently from the operations above. Find gives null both for an id outside the table
// and for an entry without a usable capturer, so an unknown id is a success here and not a
// "capture not found". The parameters are not logged.
void LiveCaptureManager::SetPreViewMirror(const std::string& params, Callback* callback) {
  PageParams p(params);
  int id = 0;
  bool mirror = false;
  if (!(p.Bool("isMirror", &mirror) && p.Int("id", &id))) {
    Log(3, "[LiveCaptureManager::SetPreViewMirror] param error");
    // The failure carries the page's own parameters back as its text; the description of the error
    // goes to the log only.
    return scaffold::AnswerFailure(callback, 2, params);
  }
  if (std::shared_ptr<LiveCaptureWrap> wrap = Find(id))
    wrap->SetPageMirror(mirror);
  Ok(callback);
}

// Turns the external audio source of one capturer on or off and answers as SetPreViewMirror does:
// success for an unknown id, and the page's own parameters as the text of a parameter error.
void LiveCaptureManager::SetLiveCaptureAudioExtSource(const std::string& params,
                                                      Callback* callback) {
  PageParams p(params);
  int id = 0;
  bool external = false;
  if (!(p.Bool("isExternalAudioSource", &external) && p.Int("id", &id))) {
    Log(3, "[LiveCaptureManager::SetLiveCaptureAudioExtSource] param error");
    return scaffold::AnswerFailure(callback, 2, params);
  }
  // |wrap| shares ownership of the capturer's wrap, so the mutex locked here outlives the lock
  // guard even if the entry leaves the table meanwhile.
  if (std::shared_ptr<LiveCaptureWrap> wrap = Find(id)) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetExternalAudioFormat(external);
  }
  Ok(callback);
}

// Pictures composed into the pushed video.
LUMETH_CAPTURE_OP(SetWaterMark, NotFound(op), &&p.Bool("waterMark", &flag), {
  if (wrap)
    wrap->SetWaterMark(flag);
  Code(callback, 0);
})
LUMETH_CAPTURE_OP(AddRtcVideo, NotFound(op), &&p.String("streamId", &text), {
  if (wrap)
    LiveCaptureWrap::AddRtcVideo(text);
  Code(callback, 0);
})
LUMETH_CAPTURE_OP(AddDefaultVideo, NotFound(op),
                  &&p.String("streamId", &text) && p.Int("videoType", &a), {
                    if (wrap)
                      wrap->SetStudentVideoType(text, a);
                    Code(callback, 0);
                  })
LUMETH_CAPTURE_OP(AddZegoVideo, NotFound(op), &&p.String("streamId", &text), {
  if (wrap)
    wrap->AddZegoVideo(text);
  Code(callback, 0);
})

#define LUMETH_LOCATION_OP(NAME, CALL)                                       \
  LUMETH_CAPTURE_OP(NAME, NotFound(op), &&p.Int("location", &a) && a >= 0 && a <= 3, { \
    if (wrap)                                                                \
      LiveCaptureWrap::CALL(a);                                              \
    Code(callback, 0);                                                       \
  })
LUMETH_LOCATION_OP(SetRtcVideoLocation, SetRtcVideoLocation)
LUMETH_LOCATION_OP(SetZegoVideoLocation, SetZegoVideoLocation)
#undef LUMETH_LOCATION_OP

// Overlay media files: the one "id" finds the capturer and names the file.
LUMETH_CAPTURE_OP(RemoveOverlayFile, NotFound(op), , {
  if (wrap)
    wrap->RemoveOverlayFile(id);
  Code(callback, wrap ? 1 : 0);
})
LUMETH_CAPTURE_OP(SeekOverlayFile, NotFound(op), &&p.Float("second", &number), {
  if (wrap)
    wrap->SeekOverlayFile(id, number);
  Code(callback, wrap ? 1 : 0);
})
LUMETH_CAPTURE_OP(GetOverlayFiles, NotFound(op),
                  &&p.Int("fileIds", &a) && p.Int("size", &b) && b >= 1 && b <= kMaxOverlayIds,
                  {
                    // The SDK may write |size| ids: it gets room for them.
                    std::vector<int> ids(static_cast<size_t>(b), 0);
                    ids[0] = a;
                    Code(callback, wrap ? wrap->GetOverlayFiles(ids.data(), b) : -1);
                  })
LUMETH_CAPTURE_OP(GetOverlayFileInfo, NotFound(op), , {
  sdk::OverlayFileRecord record;
  memset(&record, 0, sizeof(record));
  Code(callback, wrap ? wrap->GetOverlayFileInfo(id, &record) : -1);
})
LUMETH_CAPTURE_OP(PauseOverlayFile, NotFound(op), , {
  Code(callback, wrap ? wrap->PauseOverlayFile(id) : -1);
})
LUMETH_CAPTURE_OP(ResumeOverlayFile, NotFound(op), , {
  Code(callback, wrap ? wrap->ResumeOverlayFile(id) : -1);
})
LUMETH_CAPTURE_OP(GetOverlayFileStatus, NotFound(op), , { Code(callback, -1); })
LUMETH_CAPTURE_OP(SetOverlayConfigFileName, NotFound(op), &&p.OptionalText("fileName", &text), {
  Code(callback, wrap ? wrap->SetOverlayConfigFileName(text) : -1);
})
LUMETH_CAPTURE_OP(SetOverlayMediafileFolder, NotFound(op), &&p.OptionalText("folderName", &text), {
  Code(callback, wrap ? wrap->SetOverlayMediafileFolder(text) : -1);
})

// AddOverlayFile and SetOverlayFileInfo: a file name or title too long for
// its field is refused before the SDK sees it.
#define LUMETH_OVERLAY_RECORD_OP(NAME, FOR_ADD, CALL)                                    \
  LUMETH_CAPTURE_OP(NAME, NotFound(op),                                                  \
                    &&p.OptionalText("fileName", &text) && p.OptionalText("title", &title), { \
                      sdk::OverlayFileRecord record;                                     \
                      if (!BuildOverlayRecord(text, title, FOR_ADD, &record))            \
                        return Fail(callback, 2, ParamError(op));                        \
                      Code(callback, wrap ? wrap->CALL : -1);                            \
                    })
LUMETH_OVERLAY_RECORD_OP(AddOverlayFile, true, AddOverlayFile(record))
LUMETH_OVERLAY_RECORD_OP(SetOverlayFileInfo, false, SetOverlayFileInfo(id, record))
#undef LUMETH_OVERLAY_RECORD_OP
#undef LUMETH_OK_OP
#undef LUMETH_CAPTURE_OP

}  // namespace lumeth
