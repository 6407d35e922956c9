// Page methods of devices, volumes, audio processing and sound levels.
#include <memory>

#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/brenlow/zego_records_json.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

using brenlow::ParamReader;
namespace AV = ZEGO::AV;

namespace {

// The SDK's default-id buffer.
constexpr unsigned int kDeviceIdBuffer = 512;

std::string Digit(bool value) {
  return value ? "1" : "0";
}

Json::Value Zero() {
  return Json::Value(0);
}

// Frees a list the SDK handed out once the caller is done with it.
struct DeviceListDeleter {
  void operator()(AV::DeviceInfo* list) const { AV::FreeDeviceList(list); }
};
using DeviceListHolder = std::unique_ptr<AV::DeviceInfo, DeviceListDeleter>;

}  // namespace

void ZegoMediaStreamEngine::CallWithBool(const std::string& params,
                                         Callback* callback,
                                         const char* key,
                                         const std::function<Json::Value(bool)>& call,
                                         const char* log) {
  bool value = false;
  if (!ParamReader(params).Bool(key, &value).ok())
    return FailParams(params, callback);
  AnswerRet(call(value), callback);
  if (log)
    LogLocked(log + Digit(value));
}

void ZegoMediaStreamEngine::CallWithInt(const std::string& params,
                                        Callback* callback,
                                        const char* key,
                                        const std::function<Json::Value(int)>& call,
                                        const char* log) {
  int value = 0;
  if (!ParamReader(params).Int(key, &value).ok())
    return FailParams(params, callback);
  AnswerRet(call(value), callback);
  if (log)
    LogLocked(log + std::to_string(value));
}

void ZegoMediaStreamEngine::CallWithDevice(const std::string& params,
                                           Callback* callback,
                                           const std::function<Json::Value(const char*)>& call) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  AnswerRet(call(device.c_str()), callback);
}

// Devices.

void ZegoMediaStreamEngine::OnCallMethod_GetCameraSupportedResolution(const std::string& params,
                                                                      Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok()) {
    FailParams(params, callback);
    LogUnlocked("zego::GetCameraSupportedResolution" + params + "json param is wrong.", 3);
    return;
  }
  int count = 0;
  // The list is the SDK's and stays valid until its next call for the device.
  const AV::DeviceVideoCapabilityInfo* list = AV::GetVideoDevCapabilityList(device.c_str(), count);
  if (count <= 0 || !list) {
    FailParams(params, callback);
    LogUnlocked("zego::GetCameraSupportedResolution" + params + "ret_count is zero.", 3);
    return;
  }
  Json::Value array(Json::arrayValue);
  for (int i = 0; i < count; ++i) {
    Json::Value element;
    element["width"] = list[i].width;
    element["height"] = list[i].height;
    element["frameRate"] = list[i].frameRate;
    array.append(element);
  }
  scaffold::AnswerSuccess(callback, array.toStyledString());
}

void ZegoMediaStreamEngine::DeviceList(const char* method,
                                       int kind,
                                       const std::string& params,
                                       Callback* callback) {
  int type = 0, count = 0;
  ParamReader p(params);
  if (kind >= 0)
    p.Int("deviceType", &type);
  p.Int("device_count", &count);
  if (!p.ok())
    return FailParams(params, callback);
  DeviceListHolder list(kind >= 0 ? AV::GetAudioDeviceList(type, count)
                                  : AV::GetVideoDeviceList(count));
  if (!list)
    return AnswerRet(true, callback);
  Json::Value array;
  for (int i = 0; i < count; ++i)
    array.append(brenlow::DeviceInfoToJson(list.get() + i));
  AnswerRet(array, callback);
  LogLocked(std::string("zego::") + method + " device_list=" + array.toStyledString());
}

void ZegoMediaStreamEngine::OnCallMethod_GetAudioDeviceList(const std::string& params,
                                                            Callback* callback) {
  DeviceList("GetAudioDeviceList", 0, params, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetVideoDeviceList(const std::string& params,
                                                            Callback* callback) {
  DeviceList("GetVideoDeviceList", -1, params, callback);
}

// The page holds only JSON copies, so there is nothing to give the SDK.
void ZegoMediaStreamEngine::OnCallMethod_FreeDeviceList(const std::string& params,
                                                        Callback* callback) {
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
  AnswerRet(AV::SetAudioDevice(type, device.c_str()), callback);
  LogLocked("zego::SetAudioDevice deviceType=" + std::to_string(type) + " pszDeviceID=" + device);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoDevice(const std::string& params,
                                                        Callback* callback) {
  int idx = 0;
  std::string device;
  if (!ParamReader(params).Text("pszDeviceID", &device).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetVideoDevice(device.c_str(), idx), callback);
  LogLocked("zego::SetVideoDevice idx=" + std::to_string(idx) + " pszDeviceID=" + device);
}

void ZegoMediaStreamEngine::DefaultDeviceId(int kind, Callback* callback) {
  char buffer[kDeviceIdBuffer] = {0};
  unsigned int length = kDeviceIdBuffer;
  if (kind >= 0)
    AV::GetDefaultAudioDeviceId(kind, buffer, &length);
  else
    AV::GetDefaultVideoDeviceId(buffer, &length);
  Json::Value ret;
  // A length the buffer cannot hold reads as an empty id.
  ret["deviceId"] = length > 0 && length < kDeviceIdBuffer ? std::string(buffer, length) : "";
  ret["deviceIdLength"] = length;
  AnswerRet(ret, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetDefaultVideoDeviceId(const std::string&,
                                                                 Callback* callback) {
  DefaultDeviceId(-1, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetDefaultAudioDeviceId(const std::string& params,
                                                                 Callback* callback) {
  int type = 0;
  std::string unused_id;
  unsigned int unused_length = 0;
  if (!ParamReader(params)
           .Int("deviceType", &type)
           .Text("deviceId", &unused_id)
           .Uint("deviceIdLength", &unused_length)
           .ok())
    return FailParams(params, callback);
  DefaultDeviceId(type, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioVolumeNotify(const std::string& params,
                                                              Callback* callback) {
  int type = 0;
  std::string device;
  if (!ParamReader(params).Int("deviceType", &type).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetAudioVolumeNotify(type, device.c_str()), callback);
  LogLocked("zego::SetAudioVolumeNotifydeviceType=" + std::to_string(type) + " deviceId=" + device);
}

void ZegoMediaStreamEngine::OnCallMethod_StopAudioVolumeNotify(const std::string& params,
                                                               Callback* callback) {
  int type = 0;
  std::string device;
  if (!ParamReader(params).Int("deviceType", &type).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  AnswerRet(AV::StopAudioVolumeNotify(type, device.c_str()), callback);
}

// Device volumes and mutes.

#define BRENLOW_DEVICE_VALUE_SETTER(Method, Type, Read, Key, Format, LogKind)                      \
  void ZegoMediaStreamEngine::OnCallMethod_##Method(const std::string& params,                     \
                                                    Callback* callback) {                          \
    std::string device;                                                                            \
    Type value{};                                                                                  \
    ParamReader p(params);                                                                         \
    p.Text("deviceId", &device).Read(Key, &value);                                                 \
    if (!p.ok())                                                                                   \
      return FailParams(params, callback);                                                         \
    AV::Method(device.c_str(), value);                                                             \
    const std::string line = "zego::" #Method " deviceId=" + device + " " Key "=" + Format(value); \
    if (LogKind == kLogUnlockedBeforeAnswer)                                                       \
      LogUnlocked(line);                                                                           \
    AnswerRet(0, callback);                                                                        \
    if (LogKind == kLogLockedAfterAnswer)                                                          \
      LogLocked(line);                                                                             \
  }

namespace {
enum { kLogLockedAfterAnswer, kLogUnlockedBeforeAnswer };
std::string IntText(int value) {
  return std::to_string(value);
}
}  // namespace

BRENLOW_DEVICE_VALUE_SETTER(SetMicDeviceVolume,
                            int,
                            Int,
                            "volume",
                            IntText,
                            kLogUnlockedBeforeAnswer)
BRENLOW_DEVICE_VALUE_SETTER(SetSpeakerDeviceVolume,
                            int,
                            Int,
                            "volume",
                            IntText,
                            kLogLockedAfterAnswer)
BRENLOW_DEVICE_VALUE_SETTER(SetSpeakerSimpleVolume,
                            int,
                            Int,
                            "volume",
                            IntText,
                            kLogLockedAfterAnswer)
BRENLOW_DEVICE_VALUE_SETTER(SetSpeakerDeviceMute, bool, Bool, "mute", Digit, kLogLockedAfterAnswer)
BRENLOW_DEVICE_VALUE_SETTER(SetMicDeviceMute, bool, Bool, "mute", Digit, kLogLockedAfterAnswer)
BRENLOW_DEVICE_VALUE_SETTER(SetSpeakerSimpleMute, bool, Bool, "mute", Digit, kLogLockedAfterAnswer)
#undef BRENLOW_DEVICE_VALUE_SETTER

void ZegoMediaStreamEngine::OnCallMethod_GetMicDeviceVolume(const std::string& params,
                                                            Callback* callback) {
  CallWithDevice(params, callback, [](const char* id) { return AV::GetMicDeviceVolume(id); });
}

void ZegoMediaStreamEngine::OnCallMethod_GetSpeakerDeviceVolume(const std::string& params,
                                                                Callback* callback) {
  std::string device;
  if (!ParamReader(params).Text("deviceId", &device).ok())
    return FailParams(params, callback);
  AnswerRet(AV::GetSpeakerDeviceVolume(device.c_str()), callback);
  LogLocked("zego::GetSpeakerDeviceVolume deviceId=" + device);
}

void ZegoMediaStreamEngine::OnCallMethod_GetSpeakerSimpleVolume(const std::string& params,
                                                                Callback* callback) {
  CallWithDevice(params, callback, [](const char* id) { return AV::GetSpeakerSimpleVolume(id); });
}

void ZegoMediaStreamEngine::OnCallMethod_GetSpeakerDeviceMute(const std::string& params,
                                                              Callback* callback) {
  CallWithDevice(params, callback, [](const char* id) { return AV::GetSpeakerDeviceMute(id); });
}

void ZegoMediaStreamEngine::OnCallMethod_GetMicDeviceMute(const std::string& params,
                                                          Callback* callback) {
  CallWithDevice(params, callback, [](const char* id) { return AV::GetMicDeviceMute(id); });
}

void ZegoMediaStreamEngine::OnCallMethod_GetSpeakerSimpleMute(const std::string& params,
                                                              Callback* callback) {
  CallWithDevice(params, callback, [](const char* id) { return AV::GetSpeakerSimpleMute(id); });
}

// Microphone, speaker and audio processing.

void ZegoMediaStreamEngine::OnCallMethod_EnableMic(const std::string& params, Callback* callback) {
  CallWithBool(
      params, callback, "bEnable", [](bool v) { return AV::EnableMic(v); },
      "zego::EnableMic bEnable=");
}

void ZegoMediaStreamEngine::OnCallMethod_EnableSpk(const std::string& params, Callback* callback) {
  CallWithBool(
      params, callback, "bEnable", [](bool v) { return AV::EnableSpk(v); },
      "zego::EnableSpkbEnable=");
}

void ZegoMediaStreamEngine::OnCallMethod_SetSpeakerPhoneOn(const std::string& params,
                                                           Callback* callback) {
  CallWithBool(
      params, callback, "bOn", [](bool v) { return AV::SetSpeakerPhoneOn(v); },
      "zego::SetSpeakerPhoneOnbOn=");
}

void ZegoMediaStreamEngine::OnCallMethod_GetAudioRouteType(const std::string&, Callback* callback) {
  AnswerRet(AV::GetAudioRouteType(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioDeviceMode(const std::string& params,
                                                            Callback* callback) {
  CallWithInt(
      params, callback, "mode",
      [](int v) {
        AV::SetAudioDeviceMode(v);
        return Zero();
      },
      "zego::SetAudioDeviceMode mode=");
}

void ZegoMediaStreamEngine::OnCallMethod_EnableNoiseSuppress(const std::string& params,
                                                             Callback* callback) {
  CallWithBool(
      params, callback, "bEnable", [](bool v) { return AV::EnableNoiseSuppress(v); },
      "zego::EnableNoiseSuppress bEnable=");
}

void ZegoMediaStreamEngine::OnCallMethod_SetNoiseSuppressMode(const std::string& params,
                                                              Callback* callback) {
  CallWithInt(
      params, callback, "level", [](int v) { return AV::SetNoiseSuppressMode(v); },
      "zego::SetNoiseSuppressMode level=");
}

void ZegoMediaStreamEngine::OnCallMethod_EnableTransientNoiseSuppress(const std::string& params,
                                                                      Callback* callback) {
  CallWithBool(
      params, callback, "enable", [](bool v) { return AV::EnableTransientNoiseSuppress(v); },
      "zego::EnableTransientNoiseSuppress enable=");
}

void ZegoMediaStreamEngine::OnCallMethod_EnableAGC(const std::string& params, Callback* callback) {
  CallWithBool(
      params, callback, "bEnable", [](bool v) { return AV::EnableAGC(v); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableAEC(const std::string& params, Callback* callback) {
  CallWithBool(
      params, callback, "bEnable",
      [](bool v) {
        AV::EnableAEC(v);
        return Zero();
      },
      "zego::EnableAEC bEnable=");
}

void ZegoMediaStreamEngine::OnCallMethod_SetAECMode(const std::string& params, Callback* callback) {
  CallWithInt(
      params, callback, "mode",
      [](int v) {
        AV::SetAECMode(v);
        return Zero();
      },
      "zego::SetAECMode mode=");
}

void ZegoMediaStreamEngine::OnCallMethod_EnableVAD(const std::string& params, Callback* callback) {
  CallWithBool(
      params, callback, "bEnable",
      [](bool v) {
        AV::EnableVAD(v);
        return Zero();
      },
      "zego::EnableVADbEnable=");
}

void ZegoMediaStreamEngine::OnCallMethod_EnableDTX(const std::string& params, Callback* callback) {
  CallWithBool(
      params, callback, "bEnable",
      [](bool v) {
        AV::EnableDTX(v);
        return Zero();
      },
      nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioBitrate(const std::string& params,
                                                         Callback* callback) {
  CallWithInt(
      params, callback, "bitrate", [](int v) { return AV::SetAudioBitrate(v); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioChannelCount(const std::string& params,
                                                              Callback* callback) {
  CallWithInt(
      params, callback, "count",
      [](int v) {
        AV::SetAudioChannelCount(v);
        return Zero();
      },
      nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableLoopback(const std::string& params,
                                                        Callback* callback) {
  CallWithBool(
      params, callback, "bEnable", [](bool v) { return AV::EnableLoopback(v); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetLoopbackVolume(const std::string& params,
                                                           Callback* callback) {
  CallWithInt(
      params, callback, "volume",
      [](int v) {
        AV::SetLoopbackVolume(v);
        return Zero();
      },
      nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableSelectedAudioRecord(const std::string& params,
                                                                   Callback* callback) {
  unsigned int mask = 0;
  int rate = 0, channels = 0;
  if (!ParamReader(params)
           .Uint("uMask", &mask)
           .Int("nSampleRate", &rate)
           .Int("nChannels", &channels)
           .ok())
    return FailParams(params, callback);
  AnswerRet(AV::EnableSelectedAudioRecord(mask, rate, channels), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioRecordCallback(const std::string&,
                                                                Callback* callback) {
  AnswerRet(AV::SetAudioRecordCallback(this), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableVirtualStereo(const std::string& params,
                                                             Callback* callback) {
  bool enable = false;
  int angle = 0;
  if (!ParamReader(params).Bool("bEnable", &enable).Int("angle", &angle).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AUDIOPROCESSING::EnableVirtualStereo(enable, angle), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableReverb(const std::string& params,
                                                      Callback* callback) {
  bool enable = false;
  int mode = 0;
  if (!ParamReader(params).Bool("bEnable", &enable).Int("mode", &mode).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AUDIOPROCESSING::EnableReverb(enable, mode), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableAudioEncryptDecrypt(const std::string& params,
                                                                   Callback* callback) {
  CallWithBool(
      params, callback, "enable",
      [](bool v) {
        ZEGO::AUDIO_ENCRYPT_DECRYPT::EnableAudioEncryptDecrypt(v);
        return Zero();
      },
      nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioEncryptDecryptCallback(const std::string&,
                                                                        Callback* callback) {
  ZEGO::AUDIO_ENCRYPT_DECRYPT::SetAudioEncryptDecryptCallback(this);
  AnswerRet(0, callback);
}

// Sound levels.

void ZegoMediaStreamEngine::OnCallMethod_GetCaptureSoundLevel(const std::string&,
                                                              Callback* callback) {
  AnswerRet(AV::GetCaptureSoundLevel(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetRemoteSoundLevel(const std::string& params,
                                                             Callback* callback) {
  CallWithInt(
      params, callback, "channelIndex",
      [](int v) { return Json::Value(static_cast<double>(AV::GetRemoteSoundLevel(v))); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetSoundLevelMonitorCycle(const std::string& params,
                                                                   Callback* callback) {
  CallWithInt(
      params, callback, "timeInMS",
      [](int v) {
        return ZEGO::SOUNDLEVEL::SetSoundLevelMonitorCycle(static_cast<unsigned int>(v));
      },
      "zego::SetSoundLevelMonitorCycle timeInMS=");
}

void ZegoMediaStreamEngine::OnCallMethod_StartSoundLevelMonitor(const std::string&,
                                                                Callback* callback) {
  AnswerRet(ZEGO::SOUNDLEVEL::StartSoundLevelMonitor(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StopSoundLevelMonitor(const std::string&,
                                                               Callback* callback) {
  AnswerRet(ZEGO::SOUNDLEVEL::StopSoundLevelMonitor(), callback);
}

}  // namespace ems
