// The simulated SDK's devices, audio processing, sound levels, mixing, side
// information, media players, auxiliary audio and external audio device.
// Included by zego_avkit.h.
#ifndef PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_MEDIA_API_H_
#define PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_MEDIA_API_H_

#include "zego/zego_callbacks.h"
#include "zego/zego_records.h"

#ifndef ZEGO_API
#define ZEGO_API __attribute__((visibility("default")))
#endif

namespace ZEGO {
namespace AV {

enum AudioDeviceType { AudioDevice_Input = 0, AudioDevice_Output = 1 };

// Three ints in this order: height, width, frame rate.
struct DeviceVideoCapabilityInfo {
  int height = 0;
  int width = 0;
  int frameRate = 0;
};

// A new array the caller frees with FreeDeviceList; null (count 0) when the
// table of that kind is empty.
ZEGO_API DeviceInfo* GetAudioDeviceList(int deviceType, int& device_count);
ZEGO_API DeviceInfo* GetVideoDeviceList(int& device_count);
// A pointer the SDK did not hand out is logged and ignored.
ZEGO_API void FreeDeviceList(DeviceInfo* parrDeviceList);
// Owned by the SDK; valid until the next call for the same device.
ZEGO_API DeviceVideoCapabilityInfo* GetVideoDevCapabilityList(const char* deviceId,
                                                              int& capability_count);
ZEGO_API bool SetAudioDevice(int deviceType, const char* pszDeviceID);
ZEGO_API bool SetVideoDevice(const char* pszDeviceID, int idx);
// Copies the id when it fits |*length| (with its NUL) and sets |*length| to
// the id's length.
ZEGO_API void GetDefaultVideoDeviceId(char* deviceId, unsigned int* deviceIdLength);
ZEGO_API void GetDefaultAudioDeviceId(int deviceType, char* deviceId, unsigned int* deviceIdLength);
ZEGO_API bool SetAudioVolumeNotify(int deviceType, const char* deviceId);
ZEGO_API bool StopAudioVolumeNotify(int deviceType, const char* deviceId);
ZEGO_API int GetMicDeviceVolume(const char* deviceId);
ZEGO_API int GetSpeakerDeviceVolume(const char* deviceId);
ZEGO_API int GetSpeakerSimpleVolume(const char* deviceId);
ZEGO_API void SetMicDeviceVolume(const char* deviceId, int volume);
ZEGO_API void SetSpeakerDeviceVolume(const char* deviceId, int volume);
ZEGO_API void SetSpeakerSimpleVolume(const char* deviceId, int volume);
ZEGO_API bool GetMicDeviceMute(const char* deviceId);
ZEGO_API bool GetSpeakerDeviceMute(const char* deviceId);
ZEGO_API bool GetSpeakerSimpleMute(const char* deviceId);
ZEGO_API void SetMicDeviceMute(const char* deviceId, bool mute);
ZEGO_API void SetSpeakerDeviceMute(const char* deviceId, bool mute);
ZEGO_API void SetSpeakerSimpleMute(const char* deviceId, bool mute);

ZEGO_API bool EnableMic(bool bEnable);
ZEGO_API bool EnableSpk(bool bEnable);
ZEGO_API bool SetSpeakerPhoneOn(bool bOn);
ZEGO_API int GetAudioRouteType();
ZEGO_API bool SetNoiseSuppressMode(int mode);
ZEGO_API bool EnableTransientNoiseSuppress(bool bEnable);
ZEGO_API bool EnableLoopback(bool bEnable);
ZEGO_API void SetAECMode(int mode);
ZEGO_API void EnableVAD(bool bEnable);
ZEGO_API void EnableDTX(bool bEnable);
ZEGO_API bool SetAudioBitrate(int bitrate);
ZEGO_API void SetAudioChannelCount(int count);
ZEGO_API void SetLoopbackVolume(int volume);
ZEGO_API float GetCaptureSoundLevel();
ZEGO_API float GetRemoteSoundLevel(int channelIndex);
ZEGO_API bool SetAudioMixMode(int mixMode, const int* channelList, int channelCount);

}  // namespace AV

namespace AUDIOPROCESSING {
ZEGO_API bool EnableVirtualStereo(bool bEnable, int angle);
ZEGO_API bool EnableReverb(bool bEnable, int mode);
}  // namespace AUDIOPROCESSING

namespace AUDIO_ENCRYPT_DECRYPT {
ZEGO_API void EnableAudioEncryptDecrypt(bool bEnable);
}

namespace SOUNDLEVEL {
ZEGO_API bool SetSoundLevelMonitorCycle(unsigned int timeInMS);
ZEGO_API bool StartSoundLevelMonitor();
ZEGO_API bool StopSoundLevelMonitor();
}  // namespace SOUNDLEVEL

namespace MIXSTREAM {

struct ZegoCompleteMixStreamConfig {
  char szOutputStream[512] = {0};
  bool bOutputIsUrl = false;
  int nOutputFps = 0;
  int nOutputBitrate = 0;
  int nOutputAudioBitrate = 0;
  int nOutputWidth = 0;
  int nOutputHeight = 0;
  int nOutputAudioConfig = 0;
  ZegoMixStreamInput* pInputStreamList = nullptr;
  int nInputStreamCount = 0;
  const unsigned char* pUserData = nullptr;
  int nLenOfUserData = 0;
  int nChannels = 1;
  const char* pOutputBackgroundImage = nullptr;
  int nOutputBackgroundColor = 0;
  bool bWithSoundLevel = false;
};

// The most inputs and user-data bytes one mix takes.
constexpr int kMaxMixInputs = 64;
constexpr int kMaxMixUserData = 1000;

// Copies what it needs during the call; true when the configuration is
// usable. The result comes later as OnMixStream on the callback thread.
ZEGO_API bool MixStream(const ZegoCompleteMixStreamConfig& config, int seq);

}  // namespace MIXSTREAM

namespace MIXENGINE {
ZEGO_API int MixEnginePlayout(bool bEnable);
}

namespace MEDIASIDEINFO {
// The most bytes one side-information packet carries.
constexpr int kMaxSideInfoBytes = 1000;
ZEGO_API void SetMediaSideFlags(bool bStart,
                                bool bOnlyAudioPublish,
                                int mediaInfoType,
                                int seiSendType,
                                int idx);
ZEGO_API void SendMediaSideInfo(const unsigned char* inData, int dataLen, bool bPacket, int idx);
}  // namespace MEDIASIDEINFO

namespace MEDIAPLAYER {
// Players 0 to kMaxPlayers - 1.
constexpr int kMaxPlayers = 4;
ZEGO_API void InitWithType(int type, int index);
ZEGO_API void SetPlayerType(int type, int index);
ZEGO_API void SetVolume(int volume, int index);
ZEGO_API void Start(const char* path, bool repeat, int index);
ZEGO_API void Stop(int index);
ZEGO_API void Pause(int index);
ZEGO_API void Resume(int index);
ZEGO_API void SeekTo(long position, int index);
// Milliseconds.
ZEGO_API long GetDuration(int index);
ZEGO_API long GetCurrentDuration(int index);
ZEGO_API long GetAudioStreamCount(int index);
ZEGO_API long SetAudioStream(long streamIndex, int index);
}  // namespace MEDIAPLAYER

namespace AUDIOAUX {
ZEGO_API void SetAuxVolume(int volume);
ZEGO_API bool MuteAux(bool bMute);
}  // namespace AUDIOAUX

}  // namespace ZEGO

// The external audio device and the audio frames it takes.
struct zego_audio_frame;

extern "C" {
ZEGO_API zego_audio_frame* zego_audio_frame_create();
ZEGO_API void zego_audio_frame_destroy(zego_audio_frame* frame);
ZEGO_API void zego_audio_frame_set_frame_type(zego_audio_frame* frame, int type);
ZEGO_API void zego_audio_frame_set_frame_config(zego_audio_frame* frame,
                                                int channels,
                                                int sample_rate);
// 16-bit samples per channel; false for counts beyond the frame's bound.
ZEGO_API bool zego_audio_frame_set_frame_data(zego_audio_frame* frame,
                                              int samples,
                                              const unsigned char* data);

// Each answers 0, or a non-zero code for a disabled device, a channel not
// started or a bad argument.
ZEGO_API int zego_external_audio_device_enable(bool enable);
ZEGO_API int zego_external_audio_device_set_audio_src_for_auxiliary_publish_channel(int source);
ZEGO_API int zego_external_audio_device_set_audio_source(int channel, int source);
ZEGO_API int zego_external_audio_device_start_capture(int channel);
ZEGO_API int zego_external_audio_device_stop_capture(int channel);
ZEGO_API int zego_external_audio_device_start_render();
ZEGO_API int zego_external_audio_device_stop_render();
ZEGO_API int zego_external_audio_device_on_record_audio_frame(int channel, zego_audio_frame* frame);
}

#endif  // PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_MEDIA_API_H_
