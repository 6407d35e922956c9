// The records VantorMedia exchanges with its callers. Records without
// pointers keep their fixed byte layouts; records with pointers use the
// machine's own layout with the fields in their documented order.
#ifndef PLATFORM_MEDIA_SDK_MEDIA_SDK_RECORDS_H_
#define PLATFORM_MEDIA_SDK_MEDIA_SDK_RECORDS_H_

#include <cstddef>
#include <cstdint>

namespace VantorMediaSdk {

enum DeviceType {
  DEVICE_CAMERA = 1,
  DEVICE_MICROPHONE = 2,
  DEVICE_SPEAKER = 3,
};

enum DeviceState {
  DeviceAdd = 0,
  DeviceRemove = 1,
};

// A camera, microphone or speaker: NUL-terminated UTF-8 id and name.
struct DeviceInfo {
  char deviceId[512];
  char deviceName[512];
  bool isDefault;
  int32_t deviceType;  // DeviceType
};
static_assert(sizeof(DeviceInfo) == 1032, "DeviceInfo is 1032 bytes");
static_assert(offsetof(DeviceInfo, deviceName) == 512, "DeviceInfo layout");
static_assert(offsetof(DeviceInfo, isDefault) == 1024, "DeviceInfo layout");
static_assert(offsetof(DeviceInfo, deviceType) == 1028, "DeviceInfo layout");

enum eRTCUserRole {
  RTC_USER_ROLE_ANCHOR = 1,
  RTC_USER_ROLE_AUDIENCE = 2,
};

// The media kinds under which frames reach a MediaDataCallBack.
enum MediaType {
  MediaVideoRender = 1,            // player video
  MediaAudioRender = 2,            // player audio
  MediaContentCapture = 3,         // screen content of a capturer
  MediaVideoCapture = 4,           // camera video of a capturer
  MediaAudioCapture = 5,           // capturer audio
  MediaVideoCaptureProcessed = 6,  // camera video after the capturer's processing
};

enum RecordingCommand {
  RECORDING_START = 0,
  RECORDING_STOP = 1,
  RECORDING_PAUSE = 2,
  RECORDING_RESUME = 3,
};

// Handed to a RtmpRecordingMsg's result function, valid only during the call.
struct RtmpRecordingResult {
  int32_t command;
  int32_t reserved;
  const char* streamId;  // may be null
  int32_t status;
  uint32_t userValue;
};

typedef void (*RecordingResultFunction)(const RtmpRecordingResult* result);

// The texts need only live for the duration of SendRtmpRecordingMsg.
struct RtmpRecordingMsg {
  int32_t command;  // RecordingCommand
  const char* confId;
  const char* liveId;
  bool pushAll;
  const char* rtmpAddr;
  RecordingResultFunction resultFunction;
  uint32_t userValue;  // handed back in every result
};

struct MediaFileSnapReq {
  const char* savedPath;
  float startTime;
};

struct MediaFileInfo {
  float duration;
  int32_t videoWidth;
  int32_t videoHeight;
  int32_t audioTracks;
  int32_t videoTracks;
  int32_t subtitleTracks;
};
static_assert(sizeof(MediaFileInfo) == 24, "MediaFileInfo is 24 bytes");
static_assert(offsetof(MediaFileInfo, subtitleTracks) == 20, "MediaFileInfo layout");

// Statistics of one received stream.
struct StreamStatistics {
  float renderFrameRate;
  float transBitRate;
  float codecBitRate;
  float codecFrameRate;
  uint32_t jitter;
  uint32_t pktLostCount;
  uint32_t pktLostRate;
  uint32_t ssrc;
  uint8_t reserved1[4];
  int32_t audioChannels;
  int32_t audioSampleRate;
  int32_t audioVolume;
  int16_t realTimeVolume;
  uint8_t reserved2[2];
  int32_t videoWidth;
  int32_t videoHeight;
};
static_assert(sizeof(StreamStatistics) == 60, "StreamStatistics is 60 bytes");
static_assert(offsetof(StreamStatistics, audioChannels) == 36, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, realTimeVolume) == 48, "StreamStatistics layout");
static_assert(offsetof(StreamStatistics, videoHeight) == 56, "StreamStatistics layout");

struct RtcPlayerStatistics {
  StreamStatistics audio;
  StreamStatistics video;
  char relayServer[64];  // NUL-terminated
};
static_assert(offsetof(RtcPlayerStatistics, video) == 60, "RtcPlayerStatistics layout");
static_assert(offsetof(RtcPlayerStatistics, relayServer) == 120, "RtcPlayerStatistics layout");

struct LivePlayerStatistics {
  float audioRenderFrameRate;
  float audioRate;
  float audioCodeRate;
  float audioCodeFrameRate;
  uint8_t reserved1[32];
  int16_t volume;
  uint8_t reserved2[10];
  float videoRenderFrameRate;
  float videoRate;
  float videoCodeRate;
  float videoCodeFrameRate;
  uint32_t delay;  // read by RTC players only
  uint8_t reserved3[4];
  uint32_t pktLostRate;
  uint8_t reserved4[8];
  int32_t channel;
  int32_t samplerate;
  uint8_t reserved5[8];
  int32_t width;
  int32_t height;
  uint8_t reserved6[512];
  int32_t quality;
  float cpuTotalUsage;
  float cpuAppUsage;
};
static_assert(offsetof(LivePlayerStatistics, volume) == 48, "LivePlayerStatistics layout");
static_assert(offsetof(LivePlayerStatistics, videoRenderFrameRate) == 60,
              "LivePlayerStatistics layout");
static_assert(offsetof(LivePlayerStatistics, delay) == 76, "LivePlayerStatistics layout");
static_assert(offsetof(LivePlayerStatistics, pktLostRate) == 84, "LivePlayerStatistics layout");
static_assert(offsetof(LivePlayerStatistics, channel) == 96, "LivePlayerStatistics layout");
static_assert(offsetof(LivePlayerStatistics, width) == 112, "LivePlayerStatistics layout");
static_assert(offsetof(LivePlayerStatistics, quality) == 632, "LivePlayerStatistics layout");
static_assert(offsetof(LivePlayerStatistics, cpuAppUsage) == 640, "LivePlayerStatistics layout");

// The statistics of a capturer while it pushes: live capturers read the
// push fields, RTC capturers also the delay, loss, channel and capture size.
struct PushStatistics {
  float audioInputframes;
  float audionetworksendrate;
  float audioencoderate;
  float audioencframes;
  uint8_t reserved1[24];
  int32_t samplerate;
  uint8_t reserved2[4];
  int16_t volume;
  uint8_t reserved3[18];
  float videoInputframes;
  float videonetworksendrate;
  float videoencoderate;
  float videoencframes;
  uint32_t delay;
  uint8_t reserved4[4];
  uint32_t lostrate;
  uint8_t reserved5[8];
  int32_t channel;
  uint8_t reserved6[12];
  int32_t captureWidth;
  int32_t captureHeight;
  int32_t width;
  int32_t height;
  uint8_t reserved7[512];
  int32_t networkState;
  float cpuTotalUsage;
  float cpuAppUsage;
};
static_assert(offsetof(PushStatistics, samplerate) == 40, "PushStatistics layout");
static_assert(offsetof(PushStatistics, volume) == 48, "PushStatistics layout");
static_assert(offsetof(PushStatistics, videoInputframes) == 68, "PushStatistics layout");
static_assert(offsetof(PushStatistics, videoencframes) == 80, "PushStatistics layout");
static_assert(offsetof(PushStatistics, delay) == 84, "PushStatistics layout");
static_assert(offsetof(PushStatistics, lostrate) == 92, "PushStatistics layout");
static_assert(offsetof(PushStatistics, channel) == 104, "PushStatistics layout");
static_assert(offsetof(PushStatistics, captureWidth) == 120, "PushStatistics layout");
static_assert(offsetof(PushStatistics, width) == 128, "PushStatistics layout");
static_assert(offsetof(PushStatistics, networkState) == 648, "PushStatistics layout");
static_assert(offsetof(PushStatistics, cpuAppUsage) == 656, "PushStatistics layout");

enum RenderFillMode {
  RENDER_FILL_MODE_FIT = 0,
  RENDER_FILL_MODE_FILL = 1,
  RENDER_FILL_MODE_STRETCH = 2,
};

enum MediaFrameFormat {
  MEDIA_FORMAT_I420 = 1,
  MEDIA_FORMAT_PCM16 = 2,  // audio: word 2 the samples per channel, plane Y the samples
};

// One frame of media, handed to a MediaDataCallBack by value and to
// PushVideoFrame by pointer. Thirty words in the machine's own layout: the
// three plane pointers take two words each here.
struct MediaFrame {
  int32_t mediaType;  // the MediaType the receiver registered
  int32_t format;     // MediaFrameFormat
  int32_t width;
  int32_t height;
  int32_t reserved4;
  int32_t reserved5;
  int32_t reserved6;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t strideY;
  int32_t strideU;
  int32_t strideV;
  int32_t frameNumber;  // words 13 to 16: the SDK's, copied with a frame
  int32_t timestampLow;
  int32_t timestampHigh;
  int32_t rotation;
  int32_t reserved17;
  int32_t audio[9];  // sample rate, channels, level, then the SDK's
  int32_t reserved27;
  int32_t extra28;  // words 28 and 29: the SDK's, copied with a frame
  int32_t extra29;
};

// An overlay media file of a live capturer.
struct OverlayFileRecord {
  char fileName[4096];  // NUL-terminated
  float values[11];
  char title[1024];  // NUL-terminated
  int32_t first;
  int32_t second;
  int32_t third;
};
static_assert(sizeof(OverlayFileRecord) == 5176, "OverlayFileRecord is 5176 bytes");

}  // namespace VantorMediaSdk

#endif  // PLATFORM_MEDIA_SDK_MEDIA_SDK_RECORDS_H_
