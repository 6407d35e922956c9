/*
 * Page calls come in as JSON text, pass a check of initialized_ and of the members they need, go
 * to the media SDK and leave as one styled JSON answer or one refusal. initMediaService must run
 * first, because it starts the SDK and sets the flag that the page methods test; UnInitMediaSdk
 * clears that flag before it stops anything. Creations of SDK objects are counted under
 * creations_lock_, so that the stop can wait for those under way. In the other direction, device,
 * volume and recording callbacks from the SDK are turned into JSON and sent to the pages through
 * the engine's NotifyEvent.
 */
#include "plugins/lumeth/media_wrap.h"

#include <json/json.h>

#include <cstring>

#include <mutex>

#include "platform/base/shown_text.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

namespace sdk = VantorMediaSdk;

// Each refusal in this code carries this one number and an empty text, so a page cannot tell a
// stopped SDK from bad parameters by the answer.
constexpr int kRefused = 3;

// Level 0 is the trace level of the engine's log, so even refusals and failed reads are written as
// trace lines.
void Log(const std::string& text) {
  MediaStreamEngine::GetInstance().Log(0, text);
}

// The null test lets internal callers, such as initMediaService, use the page methods without a
// callback.
void Refuse(zarn::extension::IExtensionMethodCallback* callback) {
  if (callback)
    scaffold::AnswerFailure(callback, kRefused, "");
}

void Succeed(zarn::extension::IExtensionMethodCallback* callback, const Json::Value& value) {
  if (callback)
    scaffold::AnswerSuccess(callback, StyledJson(value));
}

// Wraps one value in the common answer shape: true becomes {"ret": true}, a version text becomes
// {"ret": "<text>"}.
void AnswerRet(zarn::extension::IExtensionMethodCallback* callback, const Json::Value& ret) {
  Json::Value answer(Json::objectValue);
  answer["ret"] = ret;
  Succeed(callback, answer);
}

// False is never sent as {"ret": false}: it becomes a failure answer with kRefused, so the pages
// see it on their failure path.
void AnswerBool(zarn::extension::IExtensionMethodCallback* callback, bool value) {
  if (value)
    AnswerRet(callback, true);
  else
    Refuse(callback);
}

// The parameters as an object, or false (a text that is not JSON, or not an
// object).
bool ParseObject(const std::string& params, Json::Value* object) {
  // The object test matters as much as the parse: "[1]" is valid JSON, but looking up a member by
  // name in an array is an error in jsoncpp. Callers place this call before their object["..."]
  // tests in one || chain, so those look-ups run only on an object. A missing member then reads as
  // null and fails its type test like a member of the wrong type.
  return ParseJson(params, object) && object->isObject();
}

std::string BoolText(bool value) {
  return value ? "true" : "false";
}

// Writes the folder in the host's list of folders whose logs go with the
// client's.
void WriteThirdLogDir(const std::string& folder) {
  // Context and host can each be null, and then the folder is simply not reported. The host is
  // read and used under the context's lock, which is held until WriteThirdLogDir returns.
  ExtensionContext* context = MediaStreamEngine::GetInstance().context();
  if (!context)
    return;
  std::lock_guard<std::recursive_mutex> guard(context->lock());
  zarn::extension::IExtensionManager* host = context->host();
  if (!host)
    return;
  if (zarn::extension::IExtensionApiDelegate* api = host->GetApiDelegate())
    api->WriteThirdLogDir(folder.c_str());
}

}  // namespace

MediaWrap& MediaWrap::GetInstance() {
  // A function-local static is built once even when several threads come here first; the others
  // wait until it is ready.
  static MediaWrap wrap;
  return wrap;
}

// Returns a copy, so the caller can go on using the text while SetConfId replaces the stored one.
// text_lock_ is not re-entrant: calling this with the lock held would deadlock.
std::string MediaWrap::conf_id() {
  std::lock_guard<std::mutex> lock(text_lock_);
  return conf_id_;
}

// The order counts. The log folder is handed over before InitMediaSdk, so that the SDK has it from
// its start, and the device callback is registered only once the SDK runs.
void MediaWrap::initMediaService() {
  const std::string folder = GetLogFolderFor(MediaConfig::Instance().logPath());
  Log("[MediaWrap::initMediaService] path: " + folder);
  WriteThirdLogDir(folder);
  sdk::SetMediaSdkLogPath(folder.c_str());
  Log("[MediaWrap::MediaWrap] VantorMediaSdk::InitMediaSdk()");
  sdk::InitMediaSdk();
  {
    // The closing flag is cleared before initialized_ is set, so that whoever sees initialized()
    // true after a restart is not turned away by EnterCreation because of the earlier stop.
    std::lock_guard<std::mutex> lock(creations_lock_);
    sdk_closing_ = false;
  }
  initialized_ = true;
  // This needs initialized_ to be true already, or the method would refuse and change nothing.
  // With a session muted at level 30 it sets (false, 30); with an unmuted session it sets nothing.
  // The null callback means that no answer is sent.
  SetApplicationMute("{\"muted\": false}", nullptr);
  device_state_callback_ = std::make_unique<DeviceStateCallback>();
  sdk::SetDeviceStateCallback(device_state_callback_.get());
}

void MediaWrap::UnInitMediaSdk(const std::string&, Callback* callback) {
  // The exchange reads and clears the flag in one step, so of two simultaneous calls only one
  // stops the SDK and the other is refused. Clearing it first also makes page methods that start
  // from now on refuse while the stop is under way.
  if (!initialized_.exchange(false)) {
    Refuse(callback);
    return;
  }
  {
    // The flag is set under the same lock that EnterCreation takes, so a creation is either
    // counted before the wait below or refused. The wait releases the lock, which lets
    // LeaveCreation bring the count down to 0. The block ends before the SDK is stopped, so
    // creations_lock_ is free during that call and late creations are refused at once instead of
    // blocking.
    std::unique_lock<std::mutex> lock(creations_lock_);
    sdk_closing_ = true;
    if (creations_ > 0) {
      Log("[MediaWrap::UnInitMediaSdk] waits for the creations in flight: " +
          std::to_string(creations_));
      creations_left_.wait(lock, [this] { return creations_ == 0; });
    }
  }
  Log("[MediaWrap::UnInitMediaSdk] VantorMediaSdk::UnInitMediaSdk");
  sdk::UnInitMediaSdk();
  // Only now: the SDK has joined the thread that calls it.
  device_state_callback_.reset();
  AnswerRet(callback, true);
}

// The test and the increment share one lock; apart, a stop could slip in between, see a count of 0
// and end the SDK under a creation that was just let in. Each true must be matched by exactly one
// LeaveCreation, which SdkCreation does in its destructor; after false there must be none.
bool MediaWrap::EnterCreation() {
  std::lock_guard<std::mutex> lock(creations_lock_);
  if (sdk_closing_)
    return false;
  ++creations_;
  return true;
}

void MediaWrap::LeaveCreation() {
  {
    std::lock_guard<std::mutex> lock(creations_lock_);
    --creations_;
  }
  // Notified after the lock is released, so that the woken UnInitMediaSdk does not run straight
  // into a lock still held here. It checks the count again itself, so a wake-up with creations
  // left does no harm.
  creations_left_.notify_all();
}

// There is no callback, so bad input or a stopped SDK ends the call silently. The checks all come
// before the first SDK call: either the whole text is accepted or nothing is handed over.
void MediaWrap::initialize(const std::string& text) {
  if (!initialized_)
    return;
  Log("[MediaWrap::initialize] params: " + text);
  Json::Value object;
  if (!ParseObject(text, &object))
    return;
  // All eight must be present as strings, the numeric ones too: "sampleRate": 48000 without quotes
  // makes the whole call do nothing. Only the first four go to the SDK; sampleRate and channelNum
  // are just logged, and logPath and delayShiftTime are only tested here.
  const char* kMembers[] = {"appId",      "confId",     "userId",     "userName",
                            "logPath",    "sampleRate", "channelNum", "delayShiftTime"};
  for (const char* member : kMembers) {
    if (!object[member].isString())
      return;
  }
  const std::string app_id = object["appId"].asString();
  const std::string conf = object["confId"].asString();
  const std::string user_id = object["userId"].asString();
  const std::string user_name = object["userName"].asString();
  // An empty value is skipped, so it does not overwrite an identity value that the SDK was given
  // earlier.
  if (!app_id.empty())
    sdk::SetAppId(app_id.c_str());
  if (!conf.empty())
    sdk::SetConfId(conf.c_str());
  if (!user_id.empty())
    sdk::SetUserId(user_id.c_str());
  if (!user_name.empty())
    sdk::SetUserName(user_name.c_str());
  Log("[MediaWrap::initialize] confId: " + conf + " userId: " + user_id + " userName: " +
      user_name + " sampleRate: " + object["sampleRate"].asString() +
      " channelNum: " + object["channelNum"].asString());
}

// The shared body of the five identity setters. The member named by |member| is read as a string,
// copied to |kept| if that is not null, and passed to |set|, whose result decides between {"ret":
// true} and a refusal. An empty string is accepted and passed on, unlike in initialize.
void MediaWrap::SetIdentity(const char* name,
                            const char* member,
                            const char* sdk_line,
                            SetText set,
                            std::string* kept,
                            const std::string& params,
                            Callback* callback) {
  Log(std::string("[MediaWrap::") + name + "] params: " + platform::base::ShownText(params));
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object[member].isString()) {
    Refuse(callback);
    return;
  }
  const std::string value = object[member].asString();
  if (kept) {
    // The lock covers only the assignment and is released before the SDK is called. The value is
    // kept before the SDK has judged it, so it stays stored even when |set| returns false.
    std::lock_guard<std::mutex> lock(text_lock_);
    *kept = value;
  }
  // The address of |kept| tells SetExtraConfId from the other setters. Its line is logged before
  // the SDK call and without a result; the others log afterwards, with ret:1 or ret:0.
  const bool extra = kept == &extra_conf_id_;
  if (extra)
    Log(std::string("[MediaWrap::") + name + "] " + sdk_line + value);
  const bool result = set(value.c_str());
  if (!extra)
    Log(std::string("[MediaWrap::") + name + "] " + sdk_line + value + " ret:" +
        (result ? "1" : "0"));
  AnswerBool(callback, result);
}

void MediaWrap::SetAppId(const std::string& params, Callback* callback) {
  SetIdentity("SetAppId", "appId", "VantorMediaSdk::SetAppId appId: ", &sdk::SetAppId, nullptr,
              params, callback);
}

void MediaWrap::SetUserName(const std::string& params, Callback* callback) {
  SetIdentity("SetUserName", "userName", "VantorMediaSdk::SetUserName userName: ",
              &sdk::SetUserName, nullptr, params, callback);
}

void MediaWrap::SetUserId(const std::string& params, Callback* callback) {
  SetIdentity("SetUserId", "userId", "VantorMediaSdk::SetUserId uid: ", &sdk::SetUserId, nullptr,
              params, callback);
}

void MediaWrap::SetConfId(const std::string& params, Callback* callback) {
  SetIdentity("SetConfId", "confId", "VantorMediaSdk::SetConfId confId: ", &sdk::SetConfId,
              &conf_id_, params, callback);
}

void MediaWrap::SetExtraConfId(const std::string& params, Callback* callback) {
  SetIdentity("SetExtraConfId", "confId", "VantorMediaSdk::SetExtraConfId confId: ",
              &sdk::SetExtraConfId, &extra_conf_id_, params, callback);
}

void MediaWrap::SetUserRole(const std::string& params, Callback* callback) {
  Log("[MediaWrap::SetUserRole] params: " + platform::base::ShownText(params));
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["userRole"].isInt()) {
    Refuse(callback);
    return;
  }
  const int role = object["userRole"].asInt();
  // Checked before the cast below, so that only the two known roles reach the SDK as an
  // eRTCUserRole; any other number is refused.
  if (role != sdk::RTC_USER_ROLE_ANCHOR && role != sdk::RTC_USER_ROLE_AUDIENCE) {
    Refuse(callback);
    return;
  }
  Log("[MediaWrap::SetUserRole] userRole: " + std::to_string(role));
  AnswerBool(callback, sdk::SetUserRole(static_cast<sdk::eRTCUserRole>(role)));
}

void MediaWrap::EnableFakeDevice(const std::string& params, Callback* callback) {
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["v"].isBool()) {
    Refuse(callback);
    return;
  }
  Log("[MediaWrap::EnableFakeDevice] VantorMediaSdk::EnableFakeDevice");
  sdk::EnableFakeDevice(object["v"].asBool());
  AnswerRet(callback, true);
}

void MediaWrap::GetSDKVersion(const std::string& params, Callback* callback) {
  if (!initialized_) {
    Refuse(callback);
    return;
  }
  const std::string version = sdk::GetSDKVersion();
  Log("[MediaWrap::GetSDKVersion] params: " + platform::base::ShownText(params) +
      "  version = " + version);
  AnswerRet(callback, version);
}

// Answers whether there is a speaker, not how many: a count of 2 gives {"ret": true} and a count
// of 0 is a refusal. GetMicrophoneDeviceCount does the same, while GetCameraDeviceCount sends the
// number itself.
void MediaWrap::GetSpeakerDeviceCount(const std::string&, Callback* callback) {
  if (!initialized_) {
    Refuse(callback);
    return;
  }
  const int count = sdk::GetSpeakerDeviceCount();
  Log("[MediaWrap::GetSpeakerDeviceCount] count: " + std::to_string(count));
  AnswerBool(callback, count != 0);
}

void MediaWrap::GetMicrophoneDeviceCount(const std::string&, Callback* callback) {
  if (!initialized_) {
    Refuse(callback);
    return;
  }
  const int count = sdk::GetMicrophoneCount();
  Log("[MediaWrap::GetAudioDeviceCount] count: " + std::to_string(count));
  AnswerBool(callback, count != 0);
}

void MediaWrap::GetCameraDeviceCount(const std::string&, Callback* callback) {
  if (!initialized_) {
    Refuse(callback);
    return;
  }
  const int count = sdk::GetCameraDeviceCount();
  Log("[MediaWrap::GetCameraDeviceCount] count: " + std::to_string(count));
  // The number goes out as it is, so no camera is the successful answer {"ret": 0} and not a
  // refusal.
  AnswerRet(callback, count);
}

// One routine serves the three device lists: |kind| picks the SDK's count and read functions and
// the log texts, and the rest is the same for each. The answer is an object keyed by device id,
// not an array.
void MediaWrap::AnswerDeviceList(DeviceKind kind, Callback* callback) {
  if (!initialized_) {
    Refuse(callback);
    return;
  }
  struct Family {
    const char* prefix;
    const char* count_name;
    int (*count)();
    int (*read)(int, sdk::DeviceInfo*);
  };
  // The rows must stay in the order of DeviceKind (speaker 0, microphone 1, camera 2), because the
  // enum value is used directly as the index. A new kind needs its row at the same position.
  static const Family kFamilies[] = {
      {"[MediaWrap::GetSpeakerDevice] ", "speakerDeviceCount: ", &sdk::GetSpeakerDeviceCount,
       &sdk::GetSpeakerDevice},
      {"[MediaWrap::GetAudioDevice] ", "audioDeviceCount: ", &sdk::GetMicrophoneCount,
       &sdk::GetMicrophone},
      {"[MediaWrap::GetCameraDevice] ", "videoDeviceCount: ", &sdk::GetCameraDeviceCount,
       &sdk::GetCameraDevice},
  };
  const Family& family = kFamilies[static_cast<int>(kind)];
  const int count = family.count();
  Log(std::string(family.prefix) + family.count_name + std::to_string(count));
  Json::Value devices;  // null with no device
  for (int index = 0; index < count; ++index) {
    sdk::DeviceInfo info;
    if (family.read(index, &info) != 0) {
      // A record the SDK could not fill is left out rather than sent half-made.
      Log(std::string(family.prefix) + "device " + std::to_string(index) + " not read");
      continue;
    }
    // The last byte of each array is forced to zero, so that a name or id filling its whole array
    // still ends inside it when it is read as a C string below.
    info.deviceId[sizeof(info.deviceId) - 1] = '\0';
    info.deviceName[sizeof(info.deviceName) - 1] = '\0';
    Log(std::string(family.prefix) + "name: " + info.deviceName + " id: " + info.deviceId);
    Json::Value device(Json::objectValue);
    device["deviceName"] = info.deviceName;
    device["deviceID"] = info.deviceId;
    device["bDefault"] = info.isDefault;
    // The id is the key, so two records with the same id leave one entry, the later one.
    devices[std::string(info.deviceId)] = device;
  }
  Succeed(callback, devices);
}

void MediaWrap::GetSpeakerDevice(const std::string&, Callback* callback) {
  AnswerDeviceList(DeviceKind::kSpeaker, callback);
}

void MediaWrap::GetMicrophoneDevice(const std::string&, Callback* callback) {
  AnswerDeviceList(DeviceKind::kMicrophone, callback);
}

void MediaWrap::GetCameraDevice(const std::string&, Callback* callback) {
  AnswerDeviceList(DeviceKind::kCamera, callback);
}

// Asks the SDK for entries by rising index until it returns false. An unknown device and a device
// without entries look the same to the page if the SDK gives nothing at index 0: a successful
// null.
void MediaWrap::GetCameraSupportedResolution(const std::string& params, Callback* callback) {
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["deviceId"].isString()) {
    Refuse(callback);
    return;
  }
  const std::string device_id = object["deviceId"].asString();
  Json::Value list;  // null with no entry
  // The bound ends the loop even if the SDK never returns false; at most the entries 0 to 99 are
  // sent. The -1 values are what the page gets for a field the SDK leaves unwritten.
  for (int index = 0; index < 100; ++index) {
    int width = -1;
    int height = -1;
    int frame_rate = -1;
    if (!sdk::GetCameraSupportedResolution(device_id.c_str(), index, &width, &height, &frame_rate))
      break;
    Json::Value entry(Json::objectValue);
    entry["width"] = width;
    entry["height"] = height;
    entry["frameRate"] = frame_rate;
    list.append(entry);
  }
  Succeed(callback, list);
}

void MediaWrap::SetSpeakerDevice(const std::string& params, Callback* callback) {
  Log("[MediaWrap::SetSpeakerDevice] params: " + platform::base::ShownText(params));
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["speakId"].isString()) {
    Refuse(callback);
    return;
  }
  sdk::SetSpeakerDevice(object["speakId"].asCString());
  // True means that the request was well formed and was handed to the SDK; the outcome of the
  // switch is not part of the answer.
  AnswerRet(callback, true);
}

// Shared by the speaker and the application setter; |speaker| chooses between the device's volume
// and this application's own session. Both members are required, because the SDK call sets mute
// and level together; to change the mute alone, pages use the mute methods, which go through
// MuteSwitch.
void MediaWrap::SetVolume(const char* name,
                          bool speaker,
                          const std::string& params,
                          Callback* callback) {
  Log(std::string("[MediaWrap::") + name + "] params: " + platform::base::ShownText(params));
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["muted"].isBool() ||
      !object["volume"].isInt()) {
    Refuse(callback);
    return;
  }
  const bool muted = object["muted"].asBool();
  const int volume = object["volume"].asInt();
  if (speaker)
    sdk::SetSpeakerVolume(muted, volume);
  else
    sdk::SetCurrentAppSessionVolume(muted, volume);
  AnswerRet(callback, true);
}

// Unlike most answers here, this one has no "ret": a success is {"muted": ..., "volume": ...}, and
// a non-zero SDK result becomes a refusal.
void MediaWrap::GetVolume(bool speaker, Callback* callback) {
  if (!initialized_) {
    Refuse(callback);
    return;
  }
  bool muted = false;
  int level = 0;
  const int result = speaker ? sdk::GetSpeakerVolume(&muted, &level)
                             : sdk::GetCurrentAppSessionVolume(&muted, &level);
  // A failed read has no level to answer.
  if (result != 0) {
    Refuse(callback);
    return;
  }
  Json::Value answer(Json::objectValue);
  answer["muted"] = muted;
  answer["volume"] = level;
  Succeed(callback, answer);
}

// Changes the mute and keeps the level. The SDK's setter takes both, so the current level is read
// first and written back: unmuted at 40 with |muted| true becomes (true, 40).
void MediaWrap::MuteSwitch(bool speaker, bool muted) {
  bool current_muted = false;
  int level = 0;
  const int result = speaker ? sdk::GetSpeakerVolume(&current_muted, &level)
                             : sdk::GetCurrentAppSessionVolume(&current_muted, &level);
  if (!speaker) {
    Log("[MediaWrap::SetApplicationMute] GetCurrentAppSessionVolume volume: " +
        std::to_string(level) + " ret: " + std::to_string(result));
  }
  // After a failed read the level is still the 0 from above, and writing it back would silence the
  // output, so nothing is set. Nothing is set either when the state is already the wanted one. The
  // callers learn of neither case and answer true.
  if (result != 0 || current_muted == muted)
    return;
  if (speaker) {
    sdk::SetSpeakerVolume(muted, level);
  } else {
    Log("[MediaWrap::SetApplicationMute] SetCurrentAppSessionVolume volume: " +
        std::to_string(level));
    sdk::SetCurrentAppSessionVolume(muted, level);
  }
}

void MediaWrap::SetSpeakerVolume(const std::string& params, Callback* callback) {
  SetVolume("SetSpeakerVolume", true, params, callback);
}

void MediaWrap::GetSpeakerVolume(const std::string&, Callback* callback) {
  GetVolume(true, callback);
}

void MediaWrap::SetCurrentAppSessionVolume(const std::string& params, Callback* callback) {
  SetVolume("SetCurrentAppSessionVolume", false, params, callback);
}

void MediaWrap::GetCurrentAppSessionVolume(const std::string&, Callback* callback) {
  GetVolume(false, callback);
}

void MediaWrap::SetSpeakerMute(const std::string& params, Callback* callback) {
  Log("[MediaWrap::SetSpeakerMute] params: " + platform::base::ShownText(params));
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["muted"].isBool()) {
    Refuse(callback);
    return;
  }
  MuteSwitch(true, object["muted"].asBool());
  AnswerRet(callback, true);
}

// Also called by initMediaService with a null callback, so it must keep working without one.
void MediaWrap::SetApplicationMute(const std::string& params, Callback* callback) {
  Log("[MediaWrap::SetApplicationMute] params: " + platform::base::ShownText(params));
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["muted"].isBool()) {
    Refuse(callback);
    return;
  }
  MuteSwitch(false, object["muted"].asBool());
  AnswerRet(callback, true);
}

void MediaWrap::GetOverlayFileInfoEx(const std::string& params, Callback* callback) {
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["fileName"].isString() ||
      !object["savedPath"].isString() || !object["startTime"].isNumeric()) {
    Refuse(callback);
    return;
  }
  const std::string file_name = object["fileName"].asString();
  const std::string saved_path = object["savedPath"].asString();
  // The request holds a bare pointer into saved_path, so that local string has to live until the
  // SDK call has returned. startTime may be whole or fractional and is narrowed to a float.
  sdk::MediaFileSnapReq request = {saved_path.c_str(),
                                   static_cast<float>(object["startTime"].asDouble())};
  // Zeroed first, so that fields the SDK does not fill are sent as 0. The answer is a success even
  // when the read fails; the page must look at "ret", which carries the SDK's own result, before
  // it uses "fInfo".
  sdk::MediaFileInfo info = {};
  const int result = sdk::GetOverlayFileInfoEx(file_name.c_str(), &request, &info);
  Json::Value file(Json::objectValue);
  file["duration"] = static_cast<double>(info.duration);
  file["video_width"] = info.videoWidth;
  file["video_height"] = info.videoHeight;
  file["audio_tracks"] = info.audioTracks;
  file["video_tracks"] = info.videoTracks;
  file["subtitle_tracks"] = info.subtitleTracks;
  Json::Value answer(Json::objectValue);
  answer["ret"] = result;
  answer["fInfo"] = file;
  Succeed(callback, answer);
}

// Checks the members, settles the conference id, translates the command and, if bPushRtmp is set,
// sends the message. Results come later through RecordingMsgCB as recordingMsg events. confId and
// classType are optional: absent they pass, but with the wrong type they refuse the whole call.
void MediaWrap::SendRecordingMsg(const std::string& params, Callback* callback) {
  Log("[MediaWrap::SendRecordingMsg] params: " + platform::base::ShownText(params));
  Json::Value object;
  if (!initialized_ || !ParseObject(params, &object) || !object["cmd"].isString() ||
      !object["liveId"].isString() || !object["rtmpAddr"].isString() ||
      !object["bPushRtmp"].isBool() || !object["bPushAllRtmp"].isBool() ||
      (object.isMember("confId") && !object["confId"].isString()) ||
      (object.isMember("classType") && !object["classType"].isInt())) {
    Refuse(callback);
    return;
  }
  const std::string command_text = object["cmd"].asString();
  const std::string live_id = object["liveId"].asString();
  const std::string rtmp_address = object["rtmpAddr"].asString();
  const bool push_rtmp = object["bPushRtmp"].asBool();
  const bool push_all = object["bPushAllRtmp"].asBool();
  // The conference is settled in steps: a non-empty confId from the page wins, and a missing or
  // empty one falls back to the value kept by SetConfId. classType 1 then overrides both: with
  // confId "c1" and liveId "L7" the SDK gets "L7" and user value 1. With classType 2 it gets "c1"
  // and user value 0.
  std::string conference = conf_id();
  if (object.isMember("confId"))
    conference = object["confId"].asString();
  if (conference.empty())
    conference = conf_id();
  // The user value comes back in every result; 32 bits cannot carry an
  // address, so a plain 0 stands for "not a class recording".
  uint32_t user_value = 0;
  if (object.isMember("classType") && object["classType"].asInt() == 1) {
    conference = live_id;
    user_value = 1;
    Log("[MediaWrap::SendRecordingMsg] if ((json_params.isMember(classType)) && (0 != "
        "json_params[classType].asInt()))");
  }
  Log("[MediaWrap::SendRecordingMsg] strConfId: " + conference);
  // -1 marks a command that matched none of the four words. The comparison is exact, so "Start" is
  // refused. The test below relies on the SDK's RECORDING_ values not being negative.
  int command = -1;
  if (command_text == "start")
    command = sdk::RECORDING_START;
  else if (command_text == "stop")
    command = sdk::RECORDING_STOP;
  else if (command_text == "pause")
    command = sdk::RECORDING_PAUSE;
  else if (command_text == "resume")
    command = sdk::RECORDING_RESUME;
  if (command < 0) {
    Log("[VantorWebContainer] unknow recording command");
    Refuse(callback);
    return;
  }
  // Without bPushRtmp no message goes to the SDK, and the answer is still true. An unknown command
  // has been refused before this point in either case.
  if (push_rtmp) {
    Log("[MediaWrap::SendRecordingMsg] rtmpAddr: " + rtmp_address);
    sdk::RtmpRecordingMsg message = {command,   conference.c_str(),    live_id.c_str(),
                                     push_all,  rtmp_address.c_str(), &RecordingMsgCB,
                                     user_value};
    sdk::SendRtmpRecordingMsg(&message);
  }
  AnswerRet(callback, true);
}

void MediaWrap::DeviceStateCallback::OnMediaDeviceStateChanged(const sdk::DeviceInfo* device,
                                                               int state) {
  if (!device)
    return;
  // The record is const here, so its arrays cannot be terminated in place as in AnswerDeviceList;
  // strnlen stops the copy at the array's end when there is no zero byte.
  const std::string id(device->deviceId, strnlen(device->deviceId, sizeof(device->deviceId)));
  const std::string name(device->deviceName,
                         strnlen(device->deviceName, sizeof(device->deviceName)));
  // The empty first entry lets the type serve directly as the index. known_type must guard each
  // use, because any other type would read outside the names that are meant.
  static const char* const kTypeNames[] = {"", "DEVICE_CAMERA", "DEVICE_MICROPHONE",
                                           "DEVICE_SPEAKER"};
  const int type = device->deviceType;
  const bool known_type = type >= 1 && type <= 3;
  Log("[MediaWrap::DeviceStateCallback::OnMediaDeviceStateChanged] name: " + name + " id: " + id +
      " deviceType: " + (known_type ? kTypeNames[type] : std::to_string(type)) +
      " deviceState: " + (state == 0 ? "DeviceAdd" : state == 1 ? "DeviceRemove"
                                                                  : std::to_string(state)));
  Json::Value event(Json::objectValue);
  event["deviceName"] = name;
  event["deviceID"] = id;
  event["bDefault"] = device->isDefault;
  // Type and state are sent as text, and a value outside the known range leaves its member out,
  // while the log shows the raw number. A microphone removed (type 2, state 1) gives "deviceType":
  // "2" and "deviceState": "1".
  if (known_type)
    event["deviceType"] = std::to_string(type);
  if (state == 0 || state == 1)
    event["deviceState"] = std::to_string(state);
  MediaStreamEngine::GetInstance().NotifyEvent("deviceStateChanged", StyledJson(event));
}

void MediaWrap::DeviceStateCallback::OnAudioVolumeChanged(const char* device_id,
                                                          int volume_type,
                                                          int level,
                                                          bool muted) {
  // A null id becomes an empty text, since building a std::string from a null pointer is
  // undefined.
  const std::string id = device_id ? device_id : "";
  Log("[MediaWrap::DeviceStateCallback::OnAudioVolumeChanged] id: " + id +
      " volumeType: " + std::to_string(volume_type) + " volume: " + std::to_string(level) +
      " bMuted:" + BoolText(muted));
  Json::Value event(Json::objectValue);
  // Unlike deviceType in the device event, this member is present in each event: an unknown type
  // is sent as "" rather than left out.
  event["volumeType"] = volume_type >= 1 && volume_type <= 3 ? std::to_string(volume_type) : "";
  event["deviceID"] = id;
  event["bMuted"] = muted;
  MediaStreamEngine::GetInstance().NotifyEvent("audioVolumeChanged", StyledJson(event));
}

// Both values are dropped: a notice causes neither a page event nor a log line.
void MediaWrap::DeviceStateCallback::OnDeviceNotice(int, int) {}

// A free function, because the recording message carries a plain function pointer and no object.
// The event's classType is the user value that SendRecordingMsg set, so it is 1 for a class
// recording and 0 for anything else, whatever other classType the page had sent.
void RecordingMsgCB(const VantorMediaSdk::RtmpRecordingResult* result) {
  if (!result)
    return;
  Log("[RecordingMsgCB::RecordingMsgCB] status: " + std::to_string(result->status));
  Json::Value event(Json::objectValue);
  event["errorcode"] = result->status;
  // A null stream id is sent as an empty text, so the member is present in each event.
  event["streamId"] = result->streamId ? result->streamId : "";
  event["cmd"] = result->command;
  event["classType"] = static_cast<int>(result->userValue);
  MediaStreamEngine::GetInstance().NotifyEvent("recordingMsg", StyledJson(event));
}

}  // namespace lumeth
