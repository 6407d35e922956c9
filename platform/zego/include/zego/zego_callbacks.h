// The callback interfaces of the simulated ZEGO SDK. Every method has an
// empty default body, so a caller overrides only what it handles. Callbacks
// arrive on the SDK's own threads, never inside an API call on the caller's
// thread.
#ifndef PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_CALLBACKS_H_
#define PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_CALLBACKS_H_

#include "zego/zego_records.h"

// The default bodies name their parameters so that the interfaces document
// themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace ZEGO {
namespace AV {

// Declares the interfaces through which the SDK reaches back into its caller: observer classes to
// subclass, and in AVE the pure virtual types of a video filter. Events arrive as plain arguments
// or as the records of zego_records.h. An observer method that isn't overridden does nothing, so
// its event is dropped silently, while a filter or its factory has to implement each pure virtual
// method. Since calls come on SDK threads, an override has to synchronize whatever state it shares
// with the caller's own threads.
class IZegoDeviceStateCallback {
 public:
  virtual ~IZegoDeviceStateCallback() {}
  virtual void OnAudioDeviceStateChanged(int deviceType, DeviceInfo* deviceInfo, int state) {}
  virtual void OnVideoDeviceStateChanged(DeviceInfo* deviceInfo, int state) {}
  virtual void OnAudioVolumeChanged(int deviceType,
                                    const char* deviceId,
                                    int volumeType,
                                    unsigned int volume,
                                    bool bMuted) {}
  // Unplugging the camera in use also fires this, besides the device-state callback, so an
  // override has to cope with both for one unplug.
  virtual void OnDeviceError(const char* deviceName, int errorCode) {}
  virtual void OnAudioDeviceRouteChanged(int route) {}
  virtual void OnCameraPermissionChanged(bool granted) {}
};

// Because the methods aren't pure, an override whose parameters differ slightly still compiles, as
// a new method the SDK never calls. Mark overrides with "override" so that the compiler rejects
// such a mismatch.
class IZegoLiveCallback {
 public:
  virtual ~IZegoLiveCallback() {}
  virtual void OnDisconnected(const char* pszUserID, const char* pszChannelID, unsigned int uiErr) {}
  virtual void OnPublishStateUpdate(const char* pszUserID,
                                    const char* pszChannelID,
                                    int eState,
                                    const char* pszStreamID,
                                    const ZegoStreamInfo& oStreamInfo) {}
  // The spelling "Qulity" is part of the name; an override spelled otherwise doesn't replace this
  // method. A subclass that declares just one of the two overloads hides the other from calls made
  // through the subclass type, though not from calls through this interface.
  virtual void OnPublishQulityUpdate(const char* pszStreamID,
                                     int quality,
                                     double videoFPS,
                                     double videoKBS) {}
  virtual void OnPublishQulityUpdate(const char* pszStreamID, ZegoPublishQuality publishQuality) {}
  virtual void OnCaptureVideoSizeChanged(int nWidth, int nHeight) {}
  virtual void OnPreviewSnapshot(void* pImage) {}
  virtual void OnPlayStateUpdate(const char* pszUserID,
                                 const char* pszChannelID,
                                 int eState,
                                 const char* pszStreamID) {}
  virtual void OnPlayQulityUpdate(const char* pszStreamID, ZegoPlayQuality playQuality) {}
  virtual void OnVideoSizeChanged(const char* pStreamID, int nWidth, int nHeight) {}
  virtual void OnRecvRemoteAudioFirstFrame(const char* pszStreamID) {}
  virtual void OnRecvRemoteVideoFirstFrame(const char* pszStreamID) {}
  virtual void OnRenderRemoteVideoFirstFrame(const char* pszStreamID) {}
  virtual void OnRenderSnapshot(void* pImage, int nChannelIdx) {}
  virtual void OnAVEngineStart() {}
  virtual void OnAVEngineStop() {}
  virtual void OnInitSDK(int nError) {}
  virtual void OnCaptureVideoFirstFrame() {}
  virtual void OnUpdatePublishTargetState(int errorCode, const char* streamID, int seq) {}
  virtual void OnLoginChannel(const char* pszUserID,
                              const char* pszChannelID,
                              unsigned int uiErrorCode) {}
  virtual void OnLogoutChannel(const char* pszUserID, const char* pszChannelID, unsigned int nErr) {}
  // Spelled "Quality", so it is a separate method from OnPlayQulityUpdate above, not an overload;
  // overriding one leaves the other empty.
  virtual void OnPlayQualityUpdate(const char* pszStreamID,
                                   int quality,
                                   double videoFPS,
                                   double videoKBS) {}
  virtual void OnCountsUpdate(const char* pszUserID,
                              const char* pszChannelID,
                              unsigned int uiOnlineNums,
                              unsigned int uiOnlineCount) {}
  virtual void OnReconnected(const char* pszUserID, const char* pszChannelID) {}
  // The list is a pointer to consecutive records, and uiDeviceCount is its sole bound; with a
  // count of 0 nothing may be read from it.
  virtual void OnGetVideoDeviceCallback(DeviceInfo* deviceList, unsigned int uiDeviceCount) {}
  virtual void OnGetAudioDeviceCallback(int deviceType,
                                        DeviceInfo* deviceList,
                                        unsigned int uiDeviceCount) {}
};

// Adds forms that carry a channel index to the inherited set, so one object can receive both. The
// using declarations are needed because a method declared here hides every base overload of the
// same name.
class IZegoLiveCallback2 : public IZegoLiveCallback {
 public:
  using IZegoLiveCallback::OnCaptureVideoSizeChanged;
  using IZegoLiveCallback::OnPreviewSnapshot;
  using IZegoLiveCallback::OnPublishStateUpdate;
  // Takes five arguments just like the inherited form, so the types decide between them: an int
  // first selects this one, a const char* first the inherited one.
  virtual void OnPublishStateUpdate(int eState,
                                    const char* pszStreamID,
                                    int seq,
                                    const ZegoStreamInfo& oStreamInfo,
                                    int idx) {}
  // Needs no using declaration, since the base method is spelled OnPublishQulityUpdate and isn't
  // hidden by this name.
  virtual void OnPublishQualityUpdate(const char* pszStreamID,
                                      ZegoPublishQuality publishQuality,
                                      int seq,
                                      int idx) {}
  // The argument count picks the overload: (640, 360) reaches the inherited form, and (640, 360,
  // 0) reaches this one with idx 0.
  virtual void OnCaptureVideoSizeChanged(int nWidth, int nHeight, int idx) {}
  virtual void OnPreviewSnapshot(void* pImage, int idx) {}
  virtual void OnRelayCDNStateUpdate(int reserved,
                                     const char* streamID,
                                     ZegoStreamRelayCDNInfo* statesInfo,
                                     unsigned int statesInfoCount) {}
};

class IZegoAudioRecordCallback {
 public:
  virtual ~IZegoAudioRecordCallback() {}
  virtual void OnAudioRecordCallback(const unsigned char* pData,
                                     int data_len,
                                     int sample_rate,
                                     int num_channels,
                                     int bit_depth) {}
  // Independent of the five-argument form: neither default body forwards to the other, so an
  // override of one sees nothing delivered through the other.
  virtual void OnAudioRecordCallback(const unsigned char* pData,
                                     int data_len,
                                     int sample_rate,
                                     int num_channels,
                                     int bit_depth,
                                     unsigned int type) {}
};

class IZegoLiveEventCallback {
 public:
  virtual ~IZegoLiveEventCallback() {}
  virtual void OnAVKitEvent(int event, EventInfo* pInfo) {}
};

class IZegoNetTypeCallback {
 public:
  virtual ~IZegoNetTypeCallback() {}
  virtual void OnNetTypeChange(int zegoNetType) {}
};

}  // namespace AV

namespace AUDIOAUX {
// Audio flows the other way here: the pointers aren't const, so the override writes the samples
// and their length, rate and channel count. The default body writes nothing and leaves all four
// targets as they were.
class IZegoAuxCallback {
 public:
  virtual ~IZegoAuxCallback() {}
  virtual void OnAuxCallback(unsigned char* pData,
                             int* pDataLen,
                             int* pSampleRate,
                             int* pNumChannels) {}
};
}  // namespace AUDIOAUX

namespace AUDIO_ENCRYPT_DECRYPT {
class IZegoAudioEncryptDecryptCallback {
 public:
  virtual ~IZegoAudioEncryptDecryptCallback() {}
  // Transforms one block: read nInDataLen bytes from pInData, write no more than nOutBufLen to
  // pOutData, and store the size produced in *pOutDataLen. If a cipher adds 16 bytes to a 160-byte
  // block, 176 must fit the output buffer. The default body doesn't copy the input through.
  virtual void OnAudioEncryptDecryptCallback(const char* pszStreamID,
                                             const unsigned char* pInData,
                                             int nInDataLen,
                                             unsigned char* pOutData,
                                             int* pOutDataLen,
                                             int nOutBufLen) {}
};
}  // namespace AUDIO_ENCRYPT_DECRYPT

namespace MEDIASIDEINFO {
class IZegoMediaSideCallback {
 public:
  virtual ~IZegoMediaSideCallback() {}
  // The payload is bytes, not text: it may hold zeros, so take its size from dataLen and never
  // from strlen.
  virtual void onRecvMediaSideInfo(const char* pszStreamID,
                                   const unsigned char* pBuf,
                                   int dataLen) {}
};
}  // namespace MEDIASIDEINFO

namespace SOUNDLEVEL {
class IZegoSoundLevelCallback {
 public:
  virtual ~IZegoSoundLevelCallback() {}
  // An array with a count, unlike the capture form below, which passes a single record; entries
  // are told apart by szStreamID.
  virtual void OnSoundLevelUpdate(ZegoSoundLevelInfo* pSoundLevelList,
                                  unsigned int soundLevelCount) {}
  virtual void OnCaptureSoundLevelUpdate(ZegoSoundLevelInfo* pCaptureSoundLevel) {}
};
}  // namespace SOUNDLEVEL

namespace AUDIO_OBSERVER {
// The observer mask is a sum of its bits: 5 is 1 + 4 and selects the capture and mix methods,
// leaving playback and aux silent.
class IZegoAudioObserverCallback {
 public:
  virtual ~IZegoAudioObserverCallback() {}
  virtual void OnAudioObserverError(int errorCode) {}
  // The data methods, selected by the observer mask's bits 1, 2, 4 and 8.
  virtual void OnCaptureAudioData(const unsigned char* pData,
                                  int dataLen,
                                  int sampleRate,
                                  int numChannels,
                                  int bitDepth) {}
  // For interleaved PCM, the frames in a block are dataLen / (numChannels * bitDepth / 8): 1920
  // bytes of 16-bit stereo are 480 frames, or 10 ms at 48000 Hz.
  virtual void OnPlaybackAudioData(const unsigned char* pData,
                                   int dataLen,
                                   int sampleRate,
                                   int numChannels,
                                   int bitDepth) {}
  virtual void OnMixAudioData(const unsigned char* pData,
                              int dataLen,
                              int sampleRate,
                              int numChannels,
                              int bitDepth) {}
  virtual void OnAuxAudioData(const unsigned char* pData,
                              int dataLen,
                              int sampleRate,
                              int numChannels,
                              int bitDepth) {}
};
}  // namespace AUDIO_OBSERVER

namespace MEDIA_RECORDER {
class IZegoMediaRecordCallback {
 public:
  virtual ~IZegoMediaRecordCallback() {}
  virtual void OnMediaRecord(int errCode, int channelIndex, const char* storagePath) {}
  virtual void OnRecordStatusUpdate(int channelIndex,
                                    const char* storagePath,
                                    unsigned int duration,
                                    unsigned int fileSize) {}
};
}  // namespace MEDIA_RECORDER

namespace MIXSTREAM {
class IZegoMixStreamCallback {
 public:
  virtual ~IZegoMixStreamCallback() {}
  // Delivers the outcome of an earlier MixStream call, whose true result meant just that the
  // configuration was usable; seq ties the two together.
  virtual void OnMixStream(const ZegoMixStreamResult& result,
                           const char* pszMixStreamID,
                           int seq) {}
};
}  // namespace MIXSTREAM

namespace EXTERNAL_RENDER {
// Frames of every stream as I420 planes; the planes are valid during the call
// only.
class IZegoVideoRenderCallback {
 public:
  // Step through rows by strides, not width, as rows may be padded. With tight strides a 640x360
  // frame has 230400 bytes of Y and 57600 each of U and V. The parameter strides[4] is really an
  // int*, so sizeof doesn't give the array's size.
  virtual void OnVideoDataCallback(const unsigned char** pData,
                                   int* dataLen,
                                   const char* pszStreamID,
                                   int width,
                                   int height,
                                   int strides[4],
                                   int pixelFormat) {}
  // Carries neither stream id nor dimensions, so an override can't tell from the arguments which
  // stream the planes belong to.
  virtual void OnVideoDataCallback2(const unsigned char** pData, int* dataLen) {}
  virtual void OnVideoDecodeCallback(const unsigned char* data, int length) {}
  virtual ~IZegoVideoRenderCallback() {}
};
}  // namespace EXTERNAL_RENDER
}  // namespace ZEGO

// The filter types the SDK accepts for its capture pipeline.
namespace AVE {

class VideoFilter {
 public:
  // The SDK's side of a running filter.
  class Client {
   public:
    // A void* loses its type, so both sides must agree on it. An implementation with several bases
    // should convert to the agreed interface before returning, or the address may be that of
    // another base.
    virtual void* GetInterface() = 0;
    virtual void Destroy() = 0;
    virtual ~Client() {}
  };
  // Hands the filter its client, the link back to the SDK; StopAndDeAllocate is the counterpart
  // that ends the run.
  virtual void AllocateAndStart(Client* client) = 0;
  virtual void StopAndDeAllocate() = 0;
  virtual int SupportBufferType() = 0;
  virtual void* GetInterface() = 0;
  virtual ~VideoFilter() {}
};

class VideoBufferPool {
 public:
  // First step of passing a frame: the index obtained here goes to GetInputBuffer for the memory
  // to fill, and then to QueueInputBuffer to submit it.
  virtual int DequeueInputBuffer(int width, int height, int stride) = 0;
  virtual void* GetInputBuffer(int index) = 0;
  virtual void QueueInputBuffer(int index,
                                int width,
                                int height,
                                int stride,
                                unsigned long long timestamp_100n) = 0;

 protected:
  // Protected and not virtual, so deleting through a VideoBufferPool pointer doesn't compile:
  // whoever is handed a pool uses it without owning it.
  ~VideoBufferPool() {}
};

class VideoFilterFactory {
 public:
  virtual ~VideoFilterFactory() {}
  virtual VideoFilter* Create() = 0;
  // Counterpart of Create: the factory that made a filter also frees it, which keeps allocation
  // and release in the same module.
  virtual void Destroy(VideoFilter* filter) = 0;
};

// Declared but not defined here, so these two can be used through pointers and references alone.
class MediaCaptureFactory;
class VideoCaptureFactory;

}  // namespace AVE

#pragma GCC diagnostic pop

#endif  // PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_CALLBACKS_H_
