// The free functions of VantorMediaSdk over the one simulated instance. Every
// call is written to the call log (and to the SDK's log file once a folder is
// set) before it acts.
#include "platform/media_sdk/vantor_media_sdk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "platform/media_sdk/sdk_object.h"
#include "platform/media_sdk/sdk_objects.h"
#include "platform/media_sdk/simulated_sdk.h"

namespace VantorMediaSdk {
namespace {

using platform::media_sdk::SimulatedSdk;
using platform::media_sdk::script::Failure;

constexpr const char* kVersion = "VantorMedia simulated 1.0.0";

SimulatedSdk& Sdk() {
  return SimulatedSdk::Instance();
}

// Makes a null argument visible in the log. Building a std::string straight from null would be
// undefined behaviour, so texts from callers pass through here before they are recorded.
std::string Text(const char* text) {
  return text ? std::string(text) : std::string("(null)");
}

// The first word marks the free functions of the SDK, giving lines such as \"sdk SetAppId app-1\".
void Record(const char* operation, const std::string& arguments = std::string()) {
  Sdk().RecordCall("sdk", operation, arguments);
}

// WithState passes the state and the volumes to the function it is given and returns that
// function's result, which is how the flag gets out here.
bool Initialized() {
  return Sdk().WithState([](auto& state, auto&) { return state.initialized; });
}

// One identity text kept; false for a null text or before InitMediaSdk.
bool KeepText(const char* operation,
              const char* value,
              std::string platform::media_sdk::script::State::*field) {
  // Recorded before the checks, so refused calls appear in the log too.
  Record(operation, Text(value));
  if (!value || !Initialized())
    return false;
  // The member pointer chooses which text is written, so one body serves all the identity setters.
  // The 0 is a filler: WithState hands it back and nobody reads it.
  Sdk().WithState([&](auto& state, auto&) {
    state.*field = value;
    return 0;
  });
  return true;
}

// Serves the speaker and the app session, chosen by the last argument. On -1 neither output has
// been written. Null pointers are turned away before TakeFailure, so such a call does not use up a
// scripted failure.
int ReadVolume(const char* operation, bool* muted, int* level, bool speaker) {
  Record(operation);
  if (!muted || !level || Sdk().TakeFailure(Failure::kVolumeRead))
    return -1;
  Sdk().WithState([&](auto&, auto& volumes) {
    *muted = speaker ? volumes.speaker_muted : volumes.app_muted;
    *level = speaker ? volumes.speaker_level : volumes.app_level;
    return 0;
  });
  return 0;
}

// Accepts levels from 0 to 100 inclusive and changes nothing otherwise. The mute flag and the
// level are stored side by side: muting at 30 keeps the 30 instead of turning it into 0.
int WriteVolume(const char* operation, bool muted, int level, bool speaker) {
  Record(operation, std::string(muted ? "muted" : "unmuted") + " " + std::to_string(level));
  if (level < 0 || level > 100)
    return -1;
  // The conditional expression names one of two fields and is itself assigned to, so both branches
  // must stay plain fields of the same type.
  Sdk().WithState([&](auto&, auto& volumes) {
    (speaker ? volumes.speaker_muted : volumes.app_muted) = muted;
    (speaker ? volumes.speaker_level : volumes.app_level) = level;
    return 0;
  });
  return 0;
}

// "W640 H480 F30:1 ..." -> the values; false when a needed token is missing.
bool ParseYuv4MpegHeader(const std::string& line, int* width, int* height, double* frame_rate) {
  // Splits at white space. The first word must be the format's name; after it, the order of the
  // tokens does not matter.
  std::istringstream tokens(line);
  std::string token;
  tokens >> token;
  if (token != "YUV4MPEG2")
    return false;
  *width = *height = 0;
  *frame_rate = 0;
  while (tokens >> token) {
    // A lone letter carries no value, and empty tokens do not occur with this kind of reading.
    if (token.size() < 2)
      continue;
    const std::string value = token.substr(1);
    // The first letter tells the parameter. Others, such as Ip, A1:1 or C420jpeg, are passed over.
    if (token[0] == 'W') {
      *width = std::atoi(value.c_str());
    } else if (token[0] == 'H') {
      *height = std::atoi(value.c_str());
    } else if (token[0] == 'F') {
      // The rate is a fraction: F30000:1001 gives about 29.97. Without a colon the whole value is
      // the numerator and the denominator is 1.
      const size_t colon = value.find(':');
      const double numerator = std::atof(value.substr(0, colon).c_str());
      const double denominator =
          colon == std::string::npos ? 1 : std::atof(value.substr(colon + 1).c_str());
      // Keeps a zero denominator from being divided by. With F25:0 as the only rate, the value
      // stays 0 and the header is refused at the end.
      if (denominator > 0)
        *frame_rate = numerator / denominator;
    }
  }
  // Text that is not a number reads as 0, so it fails here together with missing and negative
  // values. The caller relies on this when it divides by the frame rate.
  return *width > 0 && *height > 0 && *frame_rate > 0;
}

}  // namespace

int InitMediaSdk() {
  Record("InitMediaSdk");
  return Sdk().Init();
}

// Once this returns, the device callback is no longer held and recording messages that want a
// result are refused. A caller that initializes again must register its callback again.
void UnInitMediaSdk() {
  Record("UnInitMediaSdk");
  Sdk().UnInit();
}

// The folder is set before the call is recorded, the reverse of the other functions, so that this
// call is itself a line in the new log file.
void SetMediaSdkLogPath(const char* folder) {
  Sdk().SetLogFolder(folder ? folder : "");
  Record("SetMediaSdkLogPath", Text(folder));
}

// The plain pointer is passed on, so the caller keeps ownership and must keep the object alive
// until the SDK has let go of it.
void SetDeviceStateCallback(IVantorDeviceStateCallback* callback) {
  Record("SetDeviceStateCallback", callback ? "set" : "null");
  Sdk().SetDeviceStateCallback(callback);
}

// A refused value is still recorded but leaves the earlier interval in place, with no sign to the
// caller: after 2.5, a call with 0.05 keeps 2.5. The range is tested in the positive and then
// negated because comparisons with NaN are false; testing for too small or too large would let it
// through.
void SetStatisticsInterval(float seconds) {
  Record("SetStatisticsInterval", std::to_string(seconds));
  // From a tenth of a second to an hour: reports never come faster than the
  // caller can take them, and NaN is refused with the rest.
  if (!(seconds >= 0.1f && seconds <= 3600.0f))
    return;
  Sdk().WithState([&](auto& state, auto&) {
    state.statistics_interval = seconds;
    return 0;
  });
}

// The text is a constant of the program, so the pointer stays good and must not be freed.
const char* GetSDKVersion() {
  Record("GetSDKVersion");
  return kVersion;
}

void EnableFakeDevice(bool enable) {
  Record("EnableFakeDevice", enable ? "true" : "false");
  Sdk().EnableFakeDevices(enable);
}

bool IsEnableFackeDevice() {
  Record("IsEnableFackeDevice");
  return Sdk().WithState([](auto& state, auto&) { return state.fake_devices; });
}

// This and the four text setters below differ only in the recorded name and the field; KeepText
// holds their common rules.
bool SetAppId(const char* app_id) {
  return KeepText("SetAppId", app_id, &platform::media_sdk::script::State::app_id);
}

bool SetUserName(const char* user_name) {
  return KeepText("SetUserName", user_name, &platform::media_sdk::script::State::user_name);
}

bool SetUserId(const char* user_id) {
  return KeepText("SetUserId", user_id, &platform::media_sdk::script::State::user_id);
}

bool SetConfId(const char* conf_id) {
  return KeepText("SetConfId", conf_id, &platform::media_sdk::script::State::conf_id);
}

bool SetExtraConfId(const char* conf_id) {
  return KeepText("SetExtraConfId", conf_id, &platform::media_sdk::script::State::extra_conf_id);
}

bool SetUserRole(eRTCUserRole role) {
  Record("SetUserRole", std::to_string(static_cast<int>(role)));
  // An enum can be cast from any number, so the value is compared with the two known roles instead
  // of being taken on faith.
  if ((role != RTC_USER_ROLE_ANCHOR && role != RTC_USER_ROLE_AUDIENCE) || !Initialized())
    return false;
  Sdk().WithState([&](auto& state, auto&) {
    state.user_role = role;
    return 0;
  });
  return true;
}

int GetCameraDeviceCount() {
  Record("GetCameraDeviceCount");
  return Sdk().DeviceCount(DEVICE_CAMERA);
}

// The index counts within the cameras alone, from 0 to the camera count less one. Microphones and
// speakers go through the same ReadDevice with their own type and numbering.
int GetCameraDevice(int index, DeviceInfo* device) {
  Record("GetCameraDevice", std::to_string(index));
  return Sdk().ReadDevice(DEVICE_CAMERA, index, device);
}

bool GetCameraSupportedResolution(const char* device_id,
                                  int index,
                                  int* width,
                                  int* height,
                                  int* frame_rate) {
  Record("GetCameraSupportedResolution", Text(device_id) + " " + std::to_string(index));
  // Read into a local first, so the caller's three outputs are written together or, on failure,
  // not at all.
  platform::media_sdk::script::Resolution resolution;
  if (!device_id || !width || !height || !frame_rate ||
      !Sdk().ReadResolution(device_id, index, &resolution)) {
    return false;
  }
  *width = resolution.width;
  *height = resolution.height;
  *frame_rate = resolution.frame_rate;
  return true;
}

int GetMicrophoneCount() {
  Record("GetMicrophoneCount");
  return Sdk().DeviceCount(DEVICE_MICROPHONE);
}

int GetMicrophone(int index, DeviceInfo* device) {
  Record("GetMicrophone", std::to_string(index));
  return Sdk().ReadDevice(DEVICE_MICROPHONE, index, device);
}

int GetSpeakerDeviceCount() {
  Record("GetSpeakerDeviceCount");
  return Sdk().DeviceCount(DEVICE_SPEAKER);
}

int GetSpeakerDevice(int index, DeviceInfo* device) {
  Record("GetSpeakerDevice", std::to_string(index));
  return Sdk().ReadDevice(DEVICE_SPEAKER, index, device);
}

// Keeps the id as given: it is not looked up in the device table, and only null is refused.
int SetSpeakerDevice(const char* device_id) {
  Record("SetSpeakerDevice", Text(device_id));
  if (!device_id)
    return -1;
  Sdk().WithState([&](auto& state, auto&) {
    state.speaker_device = device_id;
    return 0;
  });
  return 0;
}

int GetSpeakerVolume(bool* muted, int* level) {
  return ReadVolume("GetSpeakerVolume", muted, level, true);
}

int SetSpeakerVolume(bool muted, int level) {
  return WriteVolume("SetSpeakerVolume", muted, level, true);
}

int GetCurrentAppSessionVolume(bool* muted, int* level) {
  return ReadVolume("GetCurrentAppSessionVolume", muted, level, false);
}

int SetCurrentAppSessionVolume(bool muted, int level) {
  return WriteVolume("SetCurrentAppSessionVolume", muted, level, false);
}

int SendRtmpRecordingMsg(const RtmpRecordingMsg* message) {
  // Handled apart because the record below reads the fields of the message.
  if (!message) {
    Record("SendRtmpRecordingMsg", "(null)");
    return -1;
  }
  Record("SendRtmpRecordingMsg", "command=" + std::to_string(message->command) + " confId=" +
                                     Text(message->confId) + " liveId=" + Text(message->liveId) +
                                     " pushAll=" + (message->pushAll ? "true" : "false") +
                                     " rtmpAddr=" + Text(message->rtmpAddr) +
                                     " userValue=" + std::to_string(message->userValue));
  // The check treats the commands as one unbroken range from start to resume, so a new command
  // must lie within it or move its end. A command outside the range returns before TakeFailure and
  // leaves scripted failures for the next valid message.
  if (message->command < RECORDING_START || message->command > RECORDING_RESUME ||
      Sdk().TakeFailure(Failure::kSendRecordingMessage)) {
    return -1;
  }
  // The texts live only during this call: the result carries copies.
  const RecordingResultFunction function = message->resultFunction;
  const int32_t command = message->command;
  const uint32_t user_value = message->userValue;
  // Shared ownership keeps the text alive for as long as the posted event exists, and copies of
  // the event share one string.
  auto stream_id = std::make_shared<std::string>(message->liveId ? message->liveId : "");
  // Remembers null apart from an empty text, since the copy is empty in both cases; the result
  // then reports null for null.
  const bool has_stream = message->liveId != nullptr;
  // With nobody to tell, the message is accepted and no event is posted. This path answers 0
  // whether or not the event thread is running.
  if (!function)
    return 0;
  Sdk().RememberRecordingFunction(function, user_value);
  // Everything is captured by value. A reference to the message would dangle, because the event
  // can run after this function has returned.
  const bool posted = Sdk().PostEvent([function, command, user_value, stream_id, has_stream] {
    RtmpRecordingResult result;
    // Clears the whole record, so anything not assigned below reaches the receiver as zero.
    std::memset(&result, 0, sizeof(result));
    result.command = command;
    result.streamId = has_stream ? stream_id->c_str() : nullptr;
    result.status = 0;
    result.userValue = user_value;
    // The record lives on this stack and its text in the event, so the receiver must copy what it
    // wants to keep.
    function(&result);
  });
  // Posting is refused once the SDK has been shut down, and the caller learns of it here instead
  // of waiting for a result that cannot come.
  return posted ? 0 : -1;
}

// Works out the duration from the header and the file size, without reading the frames. The
// request is only recorded and may be null.
int GetOverlayFileInfoEx(const char* file_name,
                         const MediaFileSnapReq* request,
                         MediaFileInfo* info) {
  Record("GetOverlayFileInfoEx", Text(file_name) + " " +
                                     Text(request ? request->savedPath : nullptr) + " " +
                                     std::to_string(request ? request->startTime : 0.0f));
  if (!file_name || !info)
    return -1;
  // Done before the file is opened, so each later failure leaves the caller with zeros and not
  // with old values.
  std::memset(info, 0, sizeof(*info));
  // Without O_NONBLOCK, opening a pipe that has no writer would block the caller. O_CLOEXEC keeps
  // the descriptor out of programs started meanwhile.
  const int fd = open(file_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return -1;
  struct stat status;
  std::string line;
  bool complete = false;
  // Turns away pipes and folders, which can be opened but have no size from which a duration could
  // be derived.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // Only the header line is read, byte by byte, up to a sane length.
    char c;
    // Gives up at 1024 characters: a header of 1023 and its line end is accepted, a longer one
    // stays incomplete and is refused.
    while (line.size() < 1024 && read(fd, &c, 1) == 1) {
      if (c == '\n') {
        complete = true;
        break;
      }
      line.push_back(c);
    }
  }
  close(fd);
  int width = 0;
  int height = 0;
  double frame_rate = 0;
  if (!complete || !ParseYuv4MpegHeader(line, &width, &height, &frame_rate))
    return -1;
  // Frames without parameters: "FRAME\n" and the I420 planes.
  const uint64_t frame_bytes =
      6 + static_cast<uint64_t>(width) * height + 2ull * ((width + 1) / 2) * ((height + 1) / 2);
  // What remains after the header and its line end. In the frame size above, halves are rounded
  // up, so a 3x3 picture has 2x2 chroma planes and takes 6 + 9 + 8 = 23 bytes; the cast makes the
  // product 64 bits wide.
  const uint64_t payload = static_cast<uint64_t>(status.st_size) - (line.size() + 1);
  // The whole-number division drops an unfinished last frame: 95 bytes at 18 a frame count as 5
  // frames, which at 25 a second last 0.2 seconds.
  info->duration = static_cast<float>(static_cast<double>(payload / frame_bytes) / frame_rate);
  info->videoWidth = width;
  info->videoHeight = height;
  info->audioTracks = 0;
  info->videoTracks = 1;
  info->subtitleTracks = 0;
  return 0;
}

ILiveCapture* CreateLiveCapture() {
  Record("CreateLiveCapture");
  return platform::media_sdk::NewLiveCapture();
}

IRtcCapture* CreateRtcCapture() {
  Record("CreateRtcCapture");
  return platform::media_sdk::NewRtcCapture();
}

// The window is only recorded; the player itself gets just the position and size. The same holds
// for CreateRtcPlayer.
ILivePlayer* CreateLivePlayer(void* window, int x, int y, int width, int height) {
  Record("CreateLivePlayer", platform::media_sdk::Arguments(window, x, y, width, height));
  return platform::media_sdk::NewLivePlayer(x, y, width, height);
}

IRtcPlayer* CreateRtcPlayer(void* window, int x, int y, int width, int height) {
  Record("CreateRtcPlayer", platform::media_sdk::Arguments(window, x, y, width, height));
  return platform::media_sdk::NewRtcPlayer(x, y, width, height);
}

}  // namespace VantorMediaSdk
