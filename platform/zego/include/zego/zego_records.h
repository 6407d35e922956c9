// The fixed-layout records the simulated ZEGO SDK hands its callers. Field
// order follows what the callers read; the layout is this build's (x86-64), so
// readers use field access, never byte offsets.
#ifndef PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_RECORDS_H_
#define PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_RECORDS_H_

namespace ZEGO {
namespace AV {

// Defines the plain records that carry stream, device, quality and mixing data between the SDK and
// its callers. Ids and names lie inline in 512-byte arrays, while URLs, keys and values are
// pointers in fixed arrays paired with a count. Defaults make a fresh record empty, with counts at
// 0. Text may fill its array without a NUL, so bound each read by the array size. The arrays use
// literal sizes, so changing these constants doesn't resize them.
enum { kZegoStreamIDLength = 512, kZegoDeviceTextLength = 512, kZegoMaxUrlCount = 10 };

// Copying this record copies the ids but just the pointers to the URLs. Each count bounds its own
// array, at most 10 entries.
struct ZegoStreamInfo {
  char szStreamID[512] = {0};
  char szMixStreamID[512] = {0};
  const char* arrRtmpURLs[10] = {nullptr};
  unsigned int uiRtmpURLCount = 0;
  const char* arrFlvRULs[10] = {nullptr};
  unsigned int uiFlvURLCount = 0;
  const char* arrHlsURLs[10] = {nullptr};
  unsigned int uiHlsURLCount = 0;
};

struct DeviceInfo {
  char szDeviceId[512] = {0};
  char szDeviceName[512] = {0};
};

struct ZegoPublishQuality {
  double cfps = 0;
  double vencFps = 0;
  double fps = 0;
  double kbps = 0;
  double acapFps = 0;
  double afps = 0;
  double akbps = 0;
  int rtt = 0;
  int pktLostRate = 0;
  int quality = 0;
  int isHardwareVenc = 0;
  int width = 0;
  int height = 0;
  double cpuAppUsage = 0;
  double cpuTotalUsage = 0;
  double memoryAppUsage = 0;
  double memoryTotalUsage = 0;
  double memoryAppUsed = 0;
  double totalBytes = 0;
  double audioBytes = 0;
  double videoBytes = 0;
};

struct ZegoPlayQuality {
  double fps = 0;
  double vdjFps = 0;
  double vdecFps = 0;
  double vrndFps = 0;
  double kbps = 0;
  double afps = 0;
  double adjFps = 0;
  double adecFps = 0;
  double arndFps = 0;
  double akbps = 0;
  double audioBreakRate = 0;
  double videoBreakRate = 0;
  int rtt = 0;
  int pktLostRate = 0;
  int peerToPeerDelay = 0;
  int peerToPeerPktLostRate = 0;
  int quality = 0;
  int delay = 0;
  int isHardwareVdec = 0;
  int reserved0 = 0;
  int width = 0;
  int height = 0;
  double audioCumulativeBreakCount = 0;
  double audioCumulativeBreakTime = 0;
  double audioCumulativeBreakRate = 0;
  double videoCumulativeBreakCount = 0;
  double videoCumulativeBreakTime = 0;
  double videoCumulativeBreakRate = 0;
  double videoCumulativeDecodeTime = 0;
  int avTimestampDiff = 0;
  // Fills the four bytes that alignment would otherwise leave before the next double.
  int reserved1 = 0;
  double cpuAppUsage = 0;
  double cpuTotalUsage = 0;
  double memoryAppUsage = 0;
  double memoryTotalUsage = 0;
  double memoryAppUsed = 0;
};

struct ZegoStreamRelayCDNInfo {
  char rtmpURL[512] = {0};
  int state = 0;
  int detail = 0;
  unsigned int stateTime = 0;
};

// Parallel arrays: arrKeys[i] names arrValues[i], for i below uiInfoCount and never past 10.
struct EventInfo {
  unsigned int uiInfoCount = 0;
  const char* arrKeys[10] = {nullptr};
  const char* arrValues[10] = {nullptr};
};

}  // namespace AV

namespace MIXSTREAM {

struct ZegoMixStreamResult {
  unsigned int uiErrorCode = 0;
  int nNonExistsStreamCount = 0;
  const char* ppNonExistsStreamIDList[12] = {nullptr};
  AV::ZegoStreamInfo oStreamInfo;
};

// Holds edges, not a size, with top first: a 320x180 tile at left 640, top 0 is {0, 640, 180,
// 960}.
struct ZegoMixStreamRect {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};

struct ZegoMixStreamInput {
  char szStreamID[512] = {0};
  ZegoMixStreamRect layout;
  int uSoundLevelID = 0;
  int nContentControl = 0;
  // Starts at 100 rather than 0, so an input whose volume is left unset isn't given 0.
  int nVolume = 100;
};

}  // namespace MIXSTREAM

namespace SOUNDLEVEL {

struct ZegoSoundLevelInfo {
  char szStreamID[512] = {0};
  float soundLevel = 0;
};

}  // namespace SOUNDLEVEL
}  // namespace ZEGO

#endif  // PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_RECORDS_H_
