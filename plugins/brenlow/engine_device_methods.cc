// Page methods of devices: lists, choice, default ids, volume notices, and
// each device's volume and mute.
#include <memory>
#include <string>

#include "platform/base/shown_text.h"
#include "plugins/brenlow/log_text.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/brenlow/zego_records_json.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

using brenlow::Digit;
using brenlow::ParamReader;
namespace AV = ZEGO::AV;

namespace {

// The SDK's default-id buffer.
constexpr unsigned int kDeviceIdBuffer = 512;

// Frees a list the SDK handed out once the caller is done with it.
struct DeviceListDeleter {
  // unique_ptr runs this only for a non-null pointer, so a failed list request needs no special
  // case, and every return path of the holder's scope frees the list.
  void operator()(AV::DeviceInfo* list) const { AV::FreeDeviceList(list); }
};
using DeviceListHolder = std::unique_ptr<AV::DeviceInfo, DeviceListDeleter>;

}  // namespace

// Devices.

void ZegoMediaStreamEngine::OnCallMethod_GetCameraSupportedResolution(const std::string& params,
                                                                      Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok()) {
    // The page is answered before the log line is written, and the block is spelled out because
    // this method, unlike its neighbours, logs its failures.
    FailParams(params, callback);
    LogUnlocked("zego::GetCameraSupportedResolution" + platform::base::ShownText(params) +
                    "json param is wrong.",
                3);
    return;
  }
  // Filled in by the SDK call below; the starting 0 makes an untouched count read as "no
  // resolutions".
  int count = 0;
  // The list is the SDK's and stays valid until its next call for the device.
  const AV::DeviceVideoCapabilityInfo* list = AV::GetVideoDevCapabilityList(device.c_str(), count);
  // Both conditions guard the loop: a positive count with a null list, or a list with no entries,
  // is answered in the same way as unreadable parameters. The log text tells the two cases apart.
  if (count <= 0 || !list) {
    FailParams(params, callback);
    LogUnlocked("zego::GetCameraSupportedResolution" + platform::base::ShownText(params) +
                    "ret_count is zero.",
                3);
    return;
  }
  // At least one element is certain here because of the check above. The values are copied into
  // JSON at once, so nothing refers to the SDK's list after the method returns.
  Json::Value array(Json::arrayValue);
  for (int i = 0; i < count; ++i) {
    Json::Value element;
    element["width"] = list[i].width;
    element["height"] = list[i].height;
    element["frameRate"] = list[i].frameRate;
    array.append(element);
  }
  // The answer is the array as styled text through AnswerSuccess, not a value through AnswerRet as
  // in the other device methods.
  scaffold::AnswerSuccess(callback, array.toStyledString());
}

void ZegoMediaStreamEngine::DeviceList(const char* method,
                                       int kind,
                                       const std::string& params,
                                       Callback* callback) {
  // Shared by the audio and video lists. The sign of "kind" picks the SDK function, and "method"
  // only names the caller in the log.
  int type = 0, count = 0;
  ParamReader p(params);
  // Only audio requests have to carry "deviceType"; a video request is not rejected for lacking
  // it.
  if (kind >= 0)
    p.Int("deviceType", &type);
  // The page must send a count, but the SDK receives the variable by reference, and the loop below
  // uses what it holds after the call.
  p.Int("device_count", &count);
  if (!p.ok())
    return FailParams(params, callback);
  DeviceListHolder list(kind >= 0 ? AV::GetAudioDeviceList(type, count)
                                  : AV::GetVideoDeviceList(count));
  // No list is answered with the plain value true rather than an array, so the page must check the
  // type before iterating.
  if (!list)
    return AnswerRet(true, callback);
  // Starts as JSON null and becomes an array at the first append; a non-null list with a count of
  // 0 is therefore answered as null.
  Json::Value array;
  for (int i = 0; i < count; ++i)
    array.append(brenlow::DeviceInfoToJson(list.get() + i));
  // The converted copies go to the page; the SDK's list is released when the holder goes out of
  // scope at the end of the method.
  AnswerRet(array, callback);
  LogLocked(std::string("zego::") + method + " device_list=" + array.toStyledString());
}

void ZegoMediaStreamEngine::OnCallMethod_GetAudioDeviceList(const std::string& params,
                                                            Callback* callback) {
  // The 0 means "audio" and nothing more: the actual device type is read from the parameters
  // inside DeviceList.
  DeviceList("GetAudioDeviceList", 0, params, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetVideoDeviceList(const std::string& params,
                                                            Callback* callback) {
  // A negative kind selects the video list and skips the reading of "deviceType".
  DeviceList("GetVideoDeviceList", -1, params, callback);
}

// The page holds only JSON copies, so there is nothing to give the SDK.
void ZegoMediaStreamEngine::OnCallMethod_FreeDeviceList(const std::string& params,
                                                        Callback* callback) {
  // Only the shape is checked: an object whose two named members are strings. The contents are not
  // used afterwards.
  Json::Value list;
  if (!ParamReader(params).Object("parrDeviceList", &list).ok() || !list["szDeviceId"].isString() ||
      !list["szDeviceName"].isString())
    return FailParams(params, callback);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioDevice(const std::string& params,
                                                        Callback* callback) {
  int type = 0;
  std::string device;
  if (!ParamReader(params).Int("deviceType", &type).Text("pszDeviceID", &device).ok())
    return FailParams(params, callback);
  // The pointer from c_str() belongs to the local string and is valid for the length of this call,
  // which ends before the method returns.
  AnswerRet(AV::SetAudioDevice(type, device.c_str()), callback);
  LogLocked("zego::SetAudioDevice deviceType=" + std::to_string(type) + " pszDeviceID=" + device);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoDevice(const std::string& params,
                                                        Callback* callback) {
  int idx = 0;
  std::string device;
  if (!ParamReader(params).Text("pszDeviceID", &device).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // The SDK takes the ID first and the index second, while the log prints them the other way
  // round.
  AnswerRet(AV::SetVideoDevice(device.c_str(), idx), callback);
  LogLocked("zego::SetVideoDevice idx=" + std::to_string(idx) + " pszDeviceID=" + device);
}

void ZegoMediaStreamEngine::DefaultDeviceId(int kind, Callback* callback) {
  // Zero-filled, so the buffer holds an empty C string if the SDK writes nothing.
  char buffer[kDeviceIdBuffer] = {0};
  // Goes in as the capacity and is read back as the length of the ID. If the SDK leaves it
  // untouched it stays 512, which the range check below turns into an empty ID.
  unsigned int length = kDeviceIdBuffer;
  // Unlike in DeviceList, a kind from 0 up is itself the audio device type passed to the SDK; a
  // negative one means video.
  if (kind >= 0)
    AV::GetDefaultAudioDeviceId(kind, buffer, &length);
  else
    AV::GetDefaultVideoDeviceId(buffer, &length);
  Json::Value ret;
  // A length the buffer cannot hold reads as an empty id.
  ret["deviceId"] = length > 0 && length < kDeviceIdBuffer ? std::string(buffer, length) : "";
  // Reported exactly as it came back, even when the ID was refused: a length of 512 gives an empty
  // "deviceId" beside a "deviceIdLength" of 512. Lengths from 1 to 511 give an ID of that many
  // bytes.
  ret["deviceIdLength"] = length;
  AnswerRet(ret, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetDefaultVideoDeviceId(const std::string&,
                                                                 Callback* callback) {
  // The -1 leads to the video branch; no parameters are needed for it.
  DefaultDeviceId(-1, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetDefaultAudioDeviceId(const std::string& params,
                                                                 Callback* callback) {
  int type = 0;
  // The page passes all the arguments of the SDK call, including the two that are outputs there.
  // They take part in the check, so unreadable ones reject the request, but their values are
  // dropped.
  std::string unused_id;
  unsigned int unused_length = 0;
  if (!ParamReader(params)
           .Int("deviceType", &type)
           .Text("deviceId", &unused_id)
           .Uint("deviceIdLength", &unused_length)
           .ok())
    return FailParams(params, callback);
  // The page's type is used directly as the kind, so types from 0 up reach the audio call.
  DefaultDeviceId(type, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioVolumeNotify(const std::string& params,
                                                              Callback* callback) {
  int type = 0;
  std::string device;
  if (!ParamReader(params).Int("deviceType", &type).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  // Asks for volume notices of one device, named by type and ID; OnAudioVolumeChanged turns such
  // notices into page events. The answer is the SDK's result for the request.
  AnswerRet(AV::SetAudioVolumeNotify(type, device.c_str()), callback);
  LogLocked("zego::SetAudioVolumeNotifydeviceType=" + std::to_string(type) + " deviceId=" + device);
}

void ZegoMediaStreamEngine::OnCallMethod_StopAudioVolumeNotify(const std::string& params,
                                                               Callback* callback) {
  int type = 0;
  std::string device;
  if (!ParamReader(params).Int("deviceType", &type).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  // Takes the same type and ID pair as SetAudioVolumeNotify, so a page has to keep both to end the
  // notices it asked for. No log line is written.
  AnswerRet(AV::StopAudioVolumeNotify(type, device.c_str()), callback);
}

// Device volumes and mutes.

void ZegoMediaStreamEngine::OnCallMethod_GetMicDeviceVolume(const std::string& params,
                                                            Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  // The getter's value is the answer itself, so any error number of the SDK reaches the page in
  // the same place as a volume.
  AnswerRet(AV::GetMicDeviceVolume(device.c_str()), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMicDeviceVolume(const std::string& params,
                                                            Callback* callback) {
  std::string device;
  int volume = 0;
  if (!ParamReader(params).Text("deviceId", &device).Int("volume", &volume).ok())
    return FailParams(params, callback);
  AV::SetMicDeviceVolume(device.c_str(), volume);
  // Here the log line comes before the answer and goes through LogUnlocked; the other volume
  // setters answer first and use LogLocked.
  LogUnlocked("zego::SetMicDeviceVolume deviceId=" + device + " volume=" + std::to_string(volume));
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetSpeakerDeviceVolume(const std::string& params,
                                                                Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  // The volume is queried before the log line, which records the device asked for but not the
  // value found.
  AnswerRet(AV::GetSpeakerDeviceVolume(device.c_str()), callback);
  LogLocked("zego::GetSpeakerDeviceVolume deviceId=" + device);
}

void ZegoMediaStreamEngine::OnCallMethod_SetSpeakerDeviceVolume(const std::string& params,
                                                                Callback* callback) {
  std::string device;
  int volume = 0;
  if (!ParamReader(params).Text("deviceId", &device).Int("volume", &volume).ok())
    return FailParams(params, callback);
  // The volume is forwarded as read, without clamping. The 0 that follows is constant, so a page
  // that wants to confirm the change has to ask GetSpeakerDeviceVolume.
  AV::SetSpeakerDeviceVolume(device.c_str(), volume);
  AnswerRet(0, callback);
  LogLocked("zego::SetSpeakerDeviceVolume deviceId=" + device +
            " volume=" + std::to_string(volume));
}

void ZegoMediaStreamEngine::OnCallMethod_GetSpeakerSimpleVolume(const std::string& params,
                                                                Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  // The simple volume has its own pair of SDK calls, separate from the device volume above; a
  // value set through one pair should be read back through the same pair.
  AnswerRet(AV::GetSpeakerSimpleVolume(device.c_str()), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetSpeakerSimpleVolume(const std::string& params,
                                                                Callback* callback) {
  std::string device;
  int volume = 0;
  if (!ParamReader(params).Text("deviceId", &device).Int("volume", &volume).ok())
    return FailParams(params, callback);
  // Same contract as SetSpeakerDeviceVolume: both parameters must be readable, and the answer does
  // not depend on the SDK.
  AV::SetSpeakerSimpleVolume(device.c_str(), volume);
  AnswerRet(0, callback);
  LogLocked("zego::SetSpeakerSimpleVolume deviceId=" + device +
            " volume=" + std::to_string(volume));
}

void ZegoMediaStreamEngine::OnCallMethod_GetSpeakerDeviceMute(const std::string& params,
                                                              Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  // The mute state is queried on each call; the engine keeps no copy here that could go stale.
  AnswerRet(AV::GetSpeakerDeviceMute(device.c_str()), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetSpeakerDeviceMute(const std::string& params,
                                                              Callback* callback) {
  std::string device;
  bool mute = false;
  // ID and flag are read in one chain, so an unreadable flag cannot turn into an unmute through
  // the starting value false.
  if (!ParamReader(params).Text("deviceId", &device).Bool("mute", &mute).ok())
    return FailParams(params, callback);
  AV::SetSpeakerDeviceMute(device.c_str(), mute);
  AnswerRet(0, callback);
  LogLocked("zego::SetSpeakerDeviceMute deviceId=" + device + " mute=" + Digit(mute));
}

void ZegoMediaStreamEngine::OnCallMethod_GetMicDeviceMute(const std::string& params,
                                                          Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  // Passes on the SDK's state for the microphone named by the ID, with no log line.
  AnswerRet(AV::GetMicDeviceMute(device.c_str()), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMicDeviceMute(const std::string& params,
                                                          Callback* callback) {
  std::string device;
  bool mute = false;
  if (!ParamReader(params).Text("deviceId", &device).Bool("mute", &mute).ok())
    return FailParams(params, callback);
  // The SDK is told before the page is answered, so a query sent after the answer comes after the
  // change request.
  AV::SetMicDeviceMute(device.c_str(), mute);
  AnswerRet(0, callback);
  LogLocked("zego::SetMicDeviceMute deviceId=" + device + " mute=" + Digit(mute));
}

void ZegoMediaStreamEngine::OnCallMethod_GetSpeakerSimpleMute(const std::string& params,
                                                              Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  // Reads the state that belongs to SetSpeakerSimpleMute, not the one of SetSpeakerDeviceMute.
  AnswerRet(AV::GetSpeakerSimpleMute(device.c_str()), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetSpeakerSimpleMute(const std::string& params,
                                                              Callback* callback) {
  std::string device;
  bool mute = false;
  if (!ParamReader(params).Text("deviceId", &device).Bool("mute", &mute).ok())
    return FailParams(params, callback);
  // Only the mute call is made; the simple volume is not read or changed here, so restoring it
  // after an unmute is not handled by this method.
  AV::SetSpeakerSimpleMute(device.c_str(), mute);
  AnswerRet(0, callback);
  LogLocked("zego::SetSpeakerSimpleMute deviceId=" + device + " mute=" + Digit(mute));
}

}  // namespace ems
