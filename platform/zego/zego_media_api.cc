// The exported functions of devices, audio processing, sound levels, mixing,
// side information, media players, auxiliary audio and the external audio
// device. Every call is journalled with its arguments first; a rule for the
// call then decides its result alone.
#include <cstring>
#include <string>
#include <vector>

#include "platform/zego/exported_calls.h"
#include "platform/zego/simulated_media.h"
#include "platform/zego/simulated_zego.h"
#include "zego/zego_avkit.h"

// The frame behind the handle that the C functions below take. A caller creates it, sets type and
// configuration, fills it with samples, hands it to the record call and destroys it.
struct zego_audio_frame {
  int type = 0;
  int channels = 0;
  int sample_rate = 0;
  // A copy of the caller's bytes, samples * channels * 2 long as of the last successful fill.
  std::vector<unsigned char> data;
  // Counted per channel: 480 samples with 2 channels mean 960 values in data.
  int samples = 0;
};

namespace {

using platform::zego::SimulatedMedia;
using platform::zego::SimulatedZego;

// The most samples per channel one audio frame holds (a second at 48 kHz).
constexpr int kMaxFrameSamples = 48000;

SimulatedMedia& Media() {
  return SimulatedMedia::Get();
}

using namespace platform::zego::exported_calls;

// A switch kept by name and answered true (or as a rule says).
bool KeepSwitch(const char* name, const Json::Value& value) {
  // Call returns true when a rule answers. The switch is then not stored, so whatever was kept
  // under this name before stays as it was.
  Json::Value ruled;
  if (Call(name, Args({value}), &ruled))
    return AsBool(ruled);
  Media().SetSwitch(name, value);
  return true;
}

// Journals the call and, if a rule answers, returns from the enclosing function. It declares the
// local ruled, so it can stand once in a scope, and it belongs before any change of state: what
// follows it is what a rule suppresses. With no arguments after the name it journals an empty
// list.
#define RULED_BOOL(name, ...)                  \
  Json::Value ruled;                           \
  if (Call(name, Args({__VA_ARGS__}), &ruled)) \
    return AsBool(ruled);
// As RULED_BOOL for functions returning a number. Those returning long use it too, so a ruled
// value passes through AsInt before it widens.
#define RULED_INT(name, ...)                   \
  Json::Value ruled;                           \
  if (Call(name, Args({__VA_ARGS__}), &ruled)) \
    return AsInt(ruled);
// For functions without a result the rule's value is dropped; having a rule at all is what cancels
// the call's effect.
#define RULED_VOID(name, ...)                  \
  Json::Value ruled;                           \
  if (Call(name, Args({__VA_ARGS__}), &ruled)) \
    return;

// On entry *length is the buffer's capacity including the terminator; on return it is the id's
// length without it. For a 4-character id, a capacity of 4 copies nothing and reports 4, while 5
// copies the id and its terminator. A caller that asks for the length first must therefore
// allocate one byte more than reported.
void CopyDefaultId(const std::string& id, char* buffer, unsigned int* length) {
  if (!length)
    return;
  // Strictly less, to leave room for the terminator. A null or too small buffer stays untouched,
  // but the length is still reported.
  if (buffer && id.size() < *length) {
    std::memcpy(buffer, id.data(), id.size());
    buffer[id.size()] = '\0';
  }
  *length = static_cast<unsigned int>(id.size());
}

}  // namespace

namespace ZEGO {
namespace AV {

// The count is journalled with the value the caller passed in, before it is overwritten. A list
// obtained here goes back through FreeDeviceList.
DeviceInfo* GetAudioDeviceList(int deviceType, int& device_count) {
  Json::Value ruled;
  // Whatever value the rule holds, the caller gets null and a count of 0, so a rule on this name
  // simulates a machine that lists no devices.
  if (Call("GetAudioDeviceList", Args({deviceType, device_count}), &ruled)) {
    device_count = 0;
    return nullptr;
  }
  // Both audio types pass straight through as device kinds, so this check also keeps other kinds,
  // such as the camera, out of the audio list.
  if (deviceType != AudioDevice_Input && deviceType != AudioDevice_Output) {
    device_count = 0;
    return nullptr;
  }
  return Media().DeviceList(deviceType, &device_count);
}

DeviceInfo* GetVideoDeviceList(int& device_count) {
  Json::Value ruled;
  if (Call("GetVideoDeviceList", Args({device_count}), &ruled)) {
    device_count = 0;
    return nullptr;
  }
  return Media().DeviceList(SimulatedMedia::kCamera, &device_count);
}

void FreeDeviceList(DeviceInfo* parrDeviceList) {
  // Freed before the call is journalled, because the entry tells whether the list was known. A
  // rule therefore cannot stop the release, and its answer is ignored.
  const bool freed = Media().FreeDeviceList(parrDeviceList);
  Json::Value ruled;
  // A list the SDK did not hand out is only logged.
  Call("FreeDeviceList", Args({freed ? Json::Value("object") : Json::Value("unknown")}), &ruled);
}

DeviceVideoCapabilityInfo* GetVideoDevCapabilityList(const char* deviceId, int& capability_count) {
  Json::Value ruled;
  // As with the device lists, a rule yields null and a count of 0 whatever its value.
  if (Call("GetVideoDevCapabilityList", Args({Text(deviceId), capability_count}), &ruled)) {
    capability_count = 0;
    return nullptr;
  }
  return Media().Capabilities(Str(deviceId), &capability_count);
}

// Audio devices are chosen at index 0; the camera's choice below takes its index from the caller.
bool SetAudioDevice(int deviceType, const char* pszDeviceID) {
  RULED_BOOL("SetAudioDevice", deviceType, Text(pszDeviceID));
  return Media().Choose(deviceType, Str(pszDeviceID), 0);
}

bool SetVideoDevice(const char* pszDeviceID, int idx) {
  RULED_BOOL("SetVideoDevice", Text(pszDeviceID), idx);
  return Media().Choose(SimulatedMedia::kCamera, Str(pszDeviceID), idx);
}

// A null length is journalled as a JSON null instead of being dereferenced, and CopyDefaultId then
// does nothing. Under a rule neither the buffer nor the length is written.
void GetDefaultVideoDeviceId(char* deviceId, unsigned int* deviceIdLength) {
  RULED_VOID("GetDefaultVideoDeviceId", Pointer(deviceId),
             deviceIdLength ? Json::Value(*deviceIdLength) : Json::Value());
  CopyDefaultId(Media().DefaultDevice(SimulatedMedia::kCamera), deviceId, deviceIdLength);
}

void GetDefaultAudioDeviceId(int deviceType, char* deviceId, unsigned int* deviceIdLength) {
  RULED_VOID("GetDefaultAudioDeviceId", deviceType, Pointer(deviceId),
             deviceIdLength ? Json::Value(*deviceIdLength) : Json::Value());
  CopyDefaultId(Media().DefaultDevice(deviceType), deviceId, deviceIdLength);
}

// Shares SetVolumeNotify with StopAudioVolumeNotify; the last argument alone tells on from off.
bool SetAudioVolumeNotify(int deviceType, const char* deviceId) {
  RULED_BOOL("SetAudioVolumeNotify", deviceType, Text(deviceId));
  return Media().SetVolumeNotify(deviceType, Str(deviceId), true);
}

bool StopAudioVolumeNotify(int deviceType, const char* deviceId) {
  RULED_BOOL("StopAudioVolumeNotify", deviceType, Text(deviceId));
  return Media().SetVolumeNotify(deviceType, Str(deviceId), false);
}

namespace {

// Volume type 0 is the device volume, 1 the simple (application) volume.
int ReadVolume(const char* name, int kind, const char* deviceId) {
  // The name comes from the exported function, so the journal and the rules see that function and
  // not this shared helper.
  RULED_INT(name, Text(deviceId));
  int volume = 0;
  bool muted = false;
  // A failed lookup gives -1, which keeps it apart from a volume of 0.
  return Media().Volume(kind, Str(deviceId), &volume, &muted) ? volume : -1;
}

// False means either not muted or that the lookup failed; unlike ReadVolume, the answer does not
// tell the two apart.
bool ReadMute(const char* name, int kind, const char* deviceId) {
  RULED_BOOL(name, Text(deviceId));
  int volume = 0;
  bool muted = false;
  return Media().Volume(kind, Str(deviceId), &volume, &muted) && muted;
}

// One past the device kinds, used as an extra kind when the speaker's simple volume is read.
// Writes address the same volume differently, as kSpeaker with volume type 1, so the two forms
// must be kept in step.
constexpr int kSimple = SimulatedMedia::kKindCount;

}  // namespace

int GetMicDeviceVolume(const char* deviceId) {
  return ReadVolume("GetMicDeviceVolume", SimulatedMedia::kMicrophone, deviceId);
}

int GetSpeakerDeviceVolume(const char* deviceId) {
  return ReadVolume("GetSpeakerDeviceVolume", SimulatedMedia::kSpeaker, deviceId);
}

int GetSpeakerSimpleVolume(const char* deviceId) {
  return ReadVolume("GetSpeakerSimpleVolume", kSimple, deviceId);
}

void SetMicDeviceVolume(const char* deviceId, int volume) {
  RULED_VOID("SetMicDeviceVolume", Text(deviceId), volume);
  Media().SetVolume(SimulatedMedia::kMicrophone, Str(deviceId), 0, volume);
}

void SetSpeakerDeviceVolume(const char* deviceId, int volume) {
  RULED_VOID("SetSpeakerDeviceVolume", Text(deviceId), volume);
  Media().SetVolume(SimulatedMedia::kSpeaker, Str(deviceId), 0, volume);
}

// Type 1 selects the simple volume, leaving the device volume of type 0 to SetSpeakerDeviceVolume.
void SetSpeakerSimpleVolume(const char* deviceId, int volume) {
  RULED_VOID("SetSpeakerSimpleVolume", Text(deviceId), volume);
  Media().SetVolume(SimulatedMedia::kSpeaker, Str(deviceId), 1, volume);
}

bool GetMicDeviceMute(const char* deviceId) {
  return ReadMute("GetMicDeviceMute", SimulatedMedia::kMicrophone, deviceId);
}

bool GetSpeakerDeviceMute(const char* deviceId) {
  return ReadMute("GetSpeakerDeviceMute", SimulatedMedia::kSpeaker, deviceId);
}

bool GetSpeakerSimpleMute(const char* deviceId) {
  return ReadMute("GetSpeakerSimpleMute", kSimple, deviceId);
}

void SetMicDeviceMute(const char* deviceId, bool mute) {
  RULED_VOID("SetMicDeviceMute", Text(deviceId), mute);
  Media().SetMute(SimulatedMedia::kMicrophone, Str(deviceId), 0, mute);
}

void SetSpeakerDeviceMute(const char* deviceId, bool mute) {
  RULED_VOID("SetSpeakerDeviceMute", Text(deviceId), mute);
  Media().SetMute(SimulatedMedia::kSpeaker, Str(deviceId), 0, mute);
}

void SetSpeakerSimpleMute(const char* deviceId, bool mute) {
  RULED_VOID("SetSpeakerSimpleMute", Text(deviceId), mute);
  Media().SetMute(SimulatedMedia::kSpeaker, Str(deviceId), 1, mute);
}

// The name is at once the journal entry, the rule's key and the switch's key. Scripts read the
// value back under it, so changing the string changes all three.
bool EnableMic(bool bEnable) {
  return KeepSwitch("EnableMic", bEnable);
}

bool EnableSpk(bool bEnable) {
  return KeepSwitch("EnableSpk", bEnable);
}

bool SetSpeakerPhoneOn(bool bOn) {
  return KeepSwitch("SetSpeakerPhoneOn", bOn);
}

int GetAudioRouteType() {
  RULED_INT("GetAudioRouteType");
  // The one route this machine has: the speaker.
  return 0;
}

bool SetNoiseSuppressMode(int mode) {
  return KeepSwitch("SetNoiseSuppressMode", mode);
}

bool EnableTransientNoiseSuppress(bool bEnable) {
  return KeepSwitch("EnableTransientNoiseSuppress", bEnable);
}

bool EnableLoopback(bool bEnable) {
  return KeepSwitch("EnableLoopback", bEnable);
}

// The answer of KeepSwitch is dropped, yet a rule still matters: it keeps the new mode from being
// stored.
void SetAECMode(int mode) {
  KeepSwitch("SetAECMode", mode);
}

void EnableVAD(bool bEnable) {
  KeepSwitch("EnableVAD", bEnable);
}

void EnableDTX(bool bEnable) {
  KeepSwitch("EnableDTX", bEnable);
}

bool SetAudioBitrate(int bitrate) {
  return KeepSwitch("SetAudioBitrate", bitrate);
}

void SetAudioChannelCount(int count) {
  KeepSwitch("SetAudioChannelCount", count);
}

void SetLoopbackVolume(int volume) {
  KeepSwitch("SetLoopbackVolume", volume);
}

// Written out because the macros above cover bool, int and void, not float.
float GetCaptureSoundLevel() {
  Json::Value ruled;
  if (Call("GetCaptureSoundLevel", Args({}), &ruled))
    return AsFloat(ruled);
  return Media().CaptureLevel();
}

float GetRemoteSoundLevel(int channelIndex) {
  Json::Value ruled;
  if (Call("GetRemoteSoundLevel", Args({channelIndex}), &ruled))
    return AsFloat(ruled);
  return Media().RemoteLevel(channelIndex);
}

// The journal holds at most 64 channels beside the raw count: a count of 100 records 64 entries
// and the number 100. A null list or a negative count records an empty array.
bool SetAudioMixMode(int mixMode, const int* channelList, int channelCount) {
  Json::Value channels(Json::arrayValue);
  for (int i = 0; channelList && i < channelCount && i < 64; ++i)
    channels.append(channelList[i]);
  RULED_BOOL("SetAudioMixMode", mixMode, channels, channelCount);
  // Checked after journalling, so a refused call is still recorded, and a rule can answer before
  // the check. A null list is accepted when the count is 0.
  if (channelCount < 0 || (channelCount > 0 && !channelList))
    return false;
  // The mode alone is kept as a switch; the channels can be seen in the journal only.
  Media().SetSwitch("SetAudioMixMode", mixMode);
  return true;
}

}  // namespace AV

namespace AUDIOPROCESSING {
bool EnableVirtualStereo(bool bEnable, int angle) {
  RULED_BOOL("EnableVirtualStereo", bEnable, angle);
  // Both arguments are kept together under one name, so a later call replaces the pair as a whole.
  Media().SetSwitch("EnableVirtualStereo", Args({bEnable, angle}));
  return true;
}

bool EnableReverb(bool bEnable, int mode) {
  RULED_BOOL("EnableReverb", bEnable, mode);
  Media().SetSwitch("EnableReverb", Args({bEnable, mode}));
  return true;
}
}  // namespace AUDIOPROCESSING

namespace AUDIO_ENCRYPT_DECRYPT {
void EnableAudioEncryptDecrypt(bool bEnable) {
  KeepSwitch("EnableAudioEncryptDecrypt", bEnable);
}
}  // namespace AUDIO_ENCRYPT_DECRYPT

namespace SOUNDLEVEL {
bool SetSoundLevelMonitorCycle(unsigned int timeInMS) {
  RULED_BOOL("SetSoundLevelMonitorCycle", timeInMS);
  return Media().SetMonitorCycle(timeInMS);
}

bool StartSoundLevelMonitor() {
  RULED_BOOL("StartSoundLevelMonitor");
  // The initialisation check comes after the rule, so a rule can answer true even before the SDK
  // is initialised. Otherwise the monitor is not started and the answer is false.
  return Initialised() && Media().StartMonitor();
}

bool StopSoundLevelMonitor() {
  RULED_BOOL("StopSoundLevelMonitor");
  return Media().StopMonitor();
}
}  // namespace SOUNDLEVEL

namespace MIXSTREAM {
// Copies the configuration into a journal record, lets a rule answer, then refuses unusable input
// and passes the rest to the simulated SDK. The copying has to cope with bad counts, since it
// happens before the refusal.
bool MixStream(const ZegoCompleteMixStreamConfig& config, int seq) {
  // strnlen stops at the end of the fixed array, so an id that fills it without a terminator is
  // not read past its end.
  const std::string output(config.szOutputStream,
                           strnlen(config.szOutputStream, sizeof(config.szOutputStream)));
  Json::Value inputs(Json::arrayValue);
  std::vector<std::string> input_streams;
  // Decides whether the two pointers may be read at all. Three inputs with a null list fail here:
  // the journal then shows nInputStreamCount 3 beside an empty list, and the call returns false
  // unless a rule answers. Bad user data also leaves the inputs out, as one flag covers both.
  const bool counts_usable =
      config.nInputStreamCount >= 0 && config.nInputStreamCount <= kMaxMixInputs &&
      (config.nInputStreamCount == 0 || config.pInputStreamList) && config.nLenOfUserData >= 0 &&
      config.nLenOfUserData <= kMaxMixUserData && (config.nLenOfUserData == 0 || config.pUserData);
  if (counts_usable) {
    for (int i = 0; i < config.nInputStreamCount; ++i) {
      const ZegoMixStreamInput& input = config.pInputStreamList[i];
      input_streams.emplace_back(input.szStreamID,
                                 strnlen(input.szStreamID, sizeof(input.szStreamID)));
      Json::Value entry;
      entry["szStreamID"] = input_streams.back();
      entry["layout"] =
          Args({input.layout.top, input.layout.left, input.layout.bottom, input.layout.right});
      entry["uSoundLevelID"] = input.uSoundLevelID;
      entry["nContentControl"] = input.nContentControl;
      inputs.append(entry);
    }
  }
  Json::Value record;
  record["szOutputStream"] = output;
  record["bOutputIsUrl"] = config.bOutputIsUrl;
  record["nOutputFps"] = config.nOutputFps;
  record["nOutputBitrate"] = config.nOutputBitrate;
  record["nOutputAudioBitrate"] = config.nOutputAudioBitrate;
  record["nOutputWidth"] = config.nOutputWidth;
  record["nOutputHeight"] = config.nOutputHeight;
  record["nOutputAudioConfig"] = config.nOutputAudioConfig;
  record["nInputStreamCount"] = config.nInputStreamCount;
  record["pInputStreamList"] = inputs;
  // Built with an explicit length, so zero bytes inside the user data are kept. Null stands for
  // data that is absent or was refused.
  record["pUserData"] =
      counts_usable && config.pUserData
          ? Json::Value(std::string(reinterpret_cast<const char*>(config.pUserData),
                                    static_cast<size_t>(config.nLenOfUserData)))
          : Json::Value();
  record["nLenOfUserData"] = config.nLenOfUserData;
  record["nChannels"] = config.nChannels;
  record["pOutputBackgroundImage"] = Text(config.pOutputBackgroundImage);
  record["nOutputBackgroundColor"] = config.nOutputBackgroundColor;
  record["bWithSoundLevel"] = config.bWithSoundLevel;
  RULED_BOOL("MixStream", record, seq);
  if (!Initialised() || output.empty() || !counts_usable)
    return false;
  // Layouts, bitrates, background and user data stay in the journal; the mix gets just the ids,
  // the sequence number, the size and the frame rate.
  return SimulatedZego::Get().Mix(output, input_streams, seq, config.nOutputWidth,
                                  config.nOutputHeight, config.nOutputFps);
}
}  // namespace MIXSTREAM

namespace MIXENGINE {
// Not done through KeepSwitch, because success is 0 here and not true.
int MixEnginePlayout(bool bEnable) {
  RULED_INT("MixEnginePlayout", bEnable);
  Media().SetSwitch("MixEnginePlayout", bEnable);
  return 0;
}
}  // namespace MIXENGINE

namespace MEDIASIDEINFO {
void SetMediaSideFlags(bool bStart,
                       bool bOnlyAudioPublish,
                       int mediaInfoType,
                       int seiSendType,
                       int idx) {
  RULED_VOID("SetMediaSideFlags", bStart, bOnlyAudioPublish, mediaInfoType, seiSendType, idx);
  // Kept per publish channel; an index of none keeps nothing.
  if (!SimulatedZego::PublishChannelValid(idx))
    return;
  // Start and type are what SendMediaSideInfo reads later; bOnlyAudioPublish and seiSendType are
  // journalled but not kept.
  Json::Value flags;
  flags["start"] = bStart;
  flags["type"] = mediaInfoType;
  // The channel is part of the key, so index 1 is kept as "SetMediaSideFlags1". SendMediaSideInfo
  // builds the same key and must change with it.
  Media().SetSwitch("SetMediaSideFlags" + std::to_string(idx), flags);
}

// Sends only after SetMediaSideFlags has started the same channel; otherwise the packet is
// journalled and dropped without telling the caller.
void SendMediaSideInfo(const unsigned char* inData, int dataLen, bool bPacket, int idx) {
  // A length of 0 with a non-null pointer is usable and sends an empty packet.
  const bool usable = inData && dataLen >= 0 && dataLen <= kMaxSideInfoBytes;
  const std::string bytes =
      usable ? std::string(reinterpret_cast<const char*>(inData), static_cast<size_t>(dataLen))
             : std::string();
  // The journal shows a refused packet by a null text.
  RULED_VOID("SendMediaSideInfo", usable ? Json::Value(bytes) : Json::Value(), dataLen, bPacket,
             idx);
  // With no flags kept for the channel the value is not an object, and the test below ends the
  // call before it looks up a member.
  const Json::Value flags = Media().Switch("SetMediaSideFlags" + std::to_string(idx));
  if (!usable || !flags.isObject() || !flags["start"].asBool())
    return;
  // The type comes from the kept flags, not from this call; bPacket has no effect beyond the
  // journal.
  SimulatedZego::Get().SendSideInfo(idx, flags["type"].asInt(), bytes);
}
}  // namespace MEDIASIDEINFO

namespace MEDIAPLAYER {
// The exported player functions take the index last while the Media methods take it first. With
// two integers a swap would still compile.
void InitWithType(int type, int index) {
  RULED_VOID("InitWithType", type, index);
  Media().InitPlayer(index, type);
}

void SetPlayerType(int type, int index) {
  RULED_VOID("SetPlayerType", type, index);
  Media().SetPlayerType(index, type);
}

void SetVolume(int volume, int index) {
  RULED_VOID("SetVolume", volume, index);
  Media().SetPlayerVolume(index, volume);
}

void Start(const char* path, bool repeat, int index) {
  RULED_VOID("Start", Text(path), repeat, index);
  Media().StartPlayer(index, Str(path), repeat);
}

void Stop(int index) {
  RULED_VOID("Stop", index);
  Media().StopPlayer(index);
}

void Pause(int index) {
  RULED_VOID("Pause", index);
  Media().PausePlayer(index);
}

void Resume(int index) {
  RULED_VOID("Resume", index);
  Media().ResumePlayer(index);
}

void SeekTo(long position, int index) {
  // The explicit Int64 picks one Json::Value constructor; a plain long matches none exactly and
  // would be ambiguous.
  RULED_VOID("SeekTo", Json::Int64(position), index);
  Media().SeekPlayer(index, position);
}

long GetDuration(int index) {
  RULED_INT("GetDuration", index);
  return Media().PlayerDuration(index);
}

long GetCurrentDuration(int index) {
  RULED_INT("GetCurrentDuration", index);
  return Media().PlayerPosition(index);
}

long GetAudioStreamCount(int index) {
  RULED_INT("GetAudioStreamCount", index);
  return Media().PlayerAudioStreamCount(index);
}

long SetAudioStream(long streamIndex, int index) {
  RULED_INT("SetAudioStream", Json::Int64(streamIndex), index);
  return Media().SetPlayerAudioStream(index, streamIndex);
}
}  // namespace MEDIAPLAYER

namespace AUDIOAUX {
void SetAuxVolume(int volume) {
  KeepSwitch("SetAuxVolume", volume);
}

bool MuteAux(bool bMute) {
  return KeepSwitch("MuteAux", bMute);
}
}  // namespace AUDIOAUX

}  // namespace ZEGO

extern "C" {

// The caller owns the frame and must give it to zego_audio_frame_destroy, which also accepts null.
zego_audio_frame* zego_audio_frame_create() {
  return new zego_audio_frame();
}

void zego_audio_frame_destroy(zego_audio_frame* frame) {
  delete frame;
}

void zego_audio_frame_set_frame_type(zego_audio_frame* frame, int type) {
  if (frame)
    frame->type = type;
}

// Call this before zego_audio_frame_set_frame_data, which sizes its copy by the channel count and
// refuses a frame with none set.
void zego_audio_frame_set_frame_config(zego_audio_frame* frame, int channels, int sample_rate) {
  if (!frame)
    return;
  frame->channels = channels;
  frame->sample_rate = sample_rate;
}

// Copies the samples, so the caller may reuse its buffer at once. On refusal the frame keeps its
// earlier data and count. Zero samples are accepted if data is not null, and empty the frame.
bool zego_audio_frame_set_frame_data(zego_audio_frame* frame,
                                     int samples,
                                     const unsigned char* data) {
  if (!frame || !data || samples < 0 || samples > kMaxFrameSamples || frame->channels <= 0 ||
      frame->channels > 8)
    return false;
  // Two bytes per sample and channel: 480 samples of 2 channels take 1920 bytes. The limits above
  // cap the copy at 48000 * 8 * 2 = 768000 bytes.
  const size_t bytes = static_cast<size_t>(samples) * frame->channels * 2;
  frame->data.assign(data, data + bytes);
  frame->samples = samples;
  return true;
}

int zego_external_audio_device_enable(bool enable) {
  RULED_INT("zego_external_audio_device_enable", enable);
  return Media().EnableExternalDevice(enable);
}

int zego_external_audio_device_set_audio_src_for_auxiliary_publish_channel(int source) {
  RULED_INT("zego_external_audio_device_set_audio_src_for_auxiliary_publish_channel", source);
  return Media().SetAuxiliarySource(source);
}

int zego_external_audio_device_set_audio_source(int channel, int source) {
  RULED_INT("zego_external_audio_device_set_audio_source", channel, source);
  return Media().SetChannelSource(channel, source);
}

int zego_external_audio_device_start_capture(int channel) {
  RULED_INT("zego_external_audio_device_start_capture", channel);
  return Media().StartExternalCapture(channel);
}

int zego_external_audio_device_stop_capture(int channel) {
  RULED_INT("zego_external_audio_device_stop_capture", channel);
  return Media().StopExternalCapture(channel);
}

int zego_external_audio_device_start_render() {
  RULED_INT("zego_external_audio_device_start_render");
  return Media().StartRender();
}

int zego_external_audio_device_stop_render() {
  RULED_INT("zego_external_audio_device_stop_render");
  return Media().StopRender();
}

int zego_external_audio_device_on_record_audio_frame(int channel, zego_audio_frame* frame) {
  // The log shows each frame's type, configuration and sample count.
  Json::Value described;
  // A null frame leaves the description null, so the journal tells it from a frame whose fields
  // are all 0.
  if (frame) {
    described["type"] = frame->type;
    described["channels"] = frame->channels;
    described["sampleRate"] = frame->sample_rate;
    described["samples"] = frame->samples;
  }
  RULED_INT("zego_external_audio_device_on_record_audio_frame", channel, described);
  // Tested after the rule, so a rule can answer for a null frame too; without one the result is 3.
  if (!frame)
    return 3;
  // Passes on the frame's description, not its sample bytes, and leaves the frame with the caller.
  return Media().RecordFrame(channel, frame->type, frame->channels, frame->sample_rate,
                             frame->samples);
}

}  // extern "C"
