// The simulated ZEGO SDK (libzegoavkit.so): the functions its callers use, by
// namespace. Calls that need an initialised SDK answer false before InitSDK
// and after UninitSDK. Setters of callback objects are barriers: once one
// returns, no callback into the object it replaced is running or will start.
#ifndef PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_AVKIT_H_
#define PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_AVKIT_H_

#include "zego/zego_callbacks.h"
#include "zego/zego_records.h"

// Default visibility keeps a symbol exported from the shared library even when the build hides
// symbols by default. Under such a build, a function declared without this macro could not be
// found by callers outside the library.
#define ZEGO_API __attribute__((visibility("default")))

namespace ZEGO {
namespace AV {

// The values jump from 1 to 4. SetLogLevel takes a plain int, so an enumerator converts by itself,
// but the compiler does not object to a number such as 2 either.
enum ZegoLogLevel { kLogLevelGrade0 = 0, kLogLevelGrade1 = 1, kLogLevelDebug = 4 };

// These functions have C++ linkage, so parameter types are part of the exported name: changing int
// to unsigned leaves callers that were not rebuilt without the symbol. The return type is not part
// of it, so changing that still links and goes unnoticed.
ZEGO_API bool SetLogLevel(int level,
                          const char* pszLogDir,
                          unsigned long long logFileSize,
                          const char* pszLogFileName);
ZEGO_API bool SetBusinessType(int nType);
// The signature is passed as a pointer with a length, so zero bytes inside it need not end it. The
// pointer is not const, so a caller holding a const array has to copy or cast it.
ZEGO_API bool InitSDK(unsigned int uiAppID, unsigned char* pBufAppSignature, int nSignatureSize);
ZEGO_API bool UninitSDK();
ZEGO_API bool SetCallback(IZegoLiveCallback* pCB);
// While a second-form object is set, callbacks common to both forms go to it alone; the object
// given to SetCallback gets them only when the second slot is empty. Callbacks that exist only in
// the second form are never passed to the first.
ZEGO_API bool SetCallback2(IZegoLiveCallback2* pCB);
ZEGO_API bool SetDeviceStateCallback(IZegoDeviceStateCallback* pCB);
ZEGO_API bool SetAudioRecordCallback(IZegoAudioRecordCallback* pCB);
ZEGO_API bool SetLiveEventCallback(IZegoLiveEventCallback* pCB);
ZEGO_API bool SetNetTypeCallback(IZegoNetTypeCallback* pCB);
// The functions returning void cannot answer false, so a caller gets no sign from them if the SDK
// is not initialised.
ZEGO_API void SetConfig(const char* config);
ZEGO_API void SetUseTestEnv(bool bTestEnv);
ZEGO_API void SetUseAlphaEnv(bool bAlphaEnv);
ZEGO_API void SetVerbose(bool bVerbose);
ZEGO_API bool UploadLog();
ZEGO_API const char* GetSDKVersion();
ZEGO_API const char* GetSDKVersion2();
ZEGO_API void SetNetworkConnected(bool bConnected);
ZEGO_API bool RequireHardwareAccelerated(bool bRequired);
ZEGO_API void SetLatencyMode(int mode);
ZEGO_API void SetLatencyModeByChannel(int mode, int idx);
ZEGO_API void EnableCheckPoc(bool bEnable);
ZEGO_API bool EnableAGC(bool bEnable);
ZEGO_API bool EnableNoiseSuppress(bool bEnable);
ZEGO_API bool EnableAEC(bool bEnable);
ZEGO_API void EnableMixSystemPlayout(bool bEnable);
ZEGO_API void SetAudioDeviceMode(int mode);

// Rooms.
ZEGO_API bool LoginChannel(const char* pszUserID,
                           const char* pszUserName,
                           const char* pszChannelID,
                           int nNetType);
ZEGO_API bool LogoutChannel();

// Playing.
struct ZegoStreamExtraPlayInfo;
// ZegoStreamExtraPlayInfo is only declared here, so callers can hold a pointer but cannot create,
// copy or look inside one; the zego_stream_extra_info_ functions at the end of this header do that
// work.
ZEGO_API bool PlayStream(const char* pszStreamID,
                         unsigned int uiChnIndex,
                         ZegoStreamExtraPlayInfo* pInfo);
ZEGO_API bool StopPlayStream(const char* pszStreamID);
// Returns an int where most neighbours return a bool, so testing it in a condition asks only
// whether it is non-zero.
ZEGO_API int ActivateAudioPlayStream(int nChannelIdx, bool bActive);
ZEGO_API int ActivateVideoPlayStream(int nChannelIdx, bool bActive, int videoLayer);
// The volume comes before the channel and both are int, so swapped arguments compile without a
// warning.
ZEGO_API bool SetPlayVolume(int volume, int nChannelIdx);
ZEGO_API bool SetView(void* pView, unsigned int uiChnIndex);
ZEGO_API bool SetViewMode(int mode, unsigned int uiChnIndex);
ZEGO_API bool SetViewRotation(int nRotation, int nChannelIndex);
ZEGO_API bool SetPlayQualityMoniterCycle(unsigned int timeInMS);
ZEGO_API bool TakeSnapshotRender(int nChannelIdx);
ZEGO_API int GetMaxPlayChannelCount();

// Publishing and preview.
ZEGO_API bool StartPublish2(const char* pszTitle,
                            const char* pszStreamID,
                            int flag,
                            int seq,
                            int idx);
ZEGO_API bool StopPublish(int flag, const char* pszMsg, int idx);
// Where a function here takes idx, it is the last parameter. The second form's publish, capture
// size and preview snapshot callbacks carry an idx too, while the first form's do not, so a caller
// that must tell them apart needs SetCallback2.
ZEGO_API bool SetPreviewView(void* pView, int idx);
ZEGO_API bool SetPreviewViewMode(int mode, int idx);
ZEGO_API bool StartPreview(int idx);
ZEGO_API bool StopPreview(int idx);
ZEGO_API bool SetPreviewRotation(int nRotation, int idx);
ZEGO_API bool SetAppOrientation(int nOrientation, int idx);
ZEGO_API bool EnablePreviewMirror(bool bEnable, int idx);
ZEGO_API bool SetVideoMirrorMode(int mode, int idx);
ZEGO_API bool TakeSnapshotPreview(int idx);
ZEGO_API bool EnableCamera(bool bEnable, int idx);
ZEGO_API bool SetFrontCam(bool bFront, int idx);
ZEGO_API bool EnableTorch(bool bEnable, int idx);
ZEGO_API bool SetVideoBitrate(int nBitrate, int idx);
ZEGO_API bool SetVideoFPS(int nFps, int idx);
ZEGO_API bool SetVideoKeyFrameInterval(int nIntervalSecond, int idx);
ZEGO_API bool SetVideoEncodeResolution(int nWidth, int nHeight, int idx);
ZEGO_API bool SetVideoCaptureResolution(int nWidth, int nHeight, int idx);
ZEGO_API bool SetVideoCodecId(int codecId, int idx);
ZEGO_API bool SetVideoEncoderRateControlConfig(int strategy, int encoderCRF, int idx);
ZEGO_API void SetCapturePipelineScaleMode(int mode);
ZEGO_API bool SetMediaCaptureFactory(AVE::MediaCaptureFactory* factory, int idx);
ZEGO_API void SetWaterMarkImagePath(const char* filePath, int idx);
ZEGO_API void SetPublishWaterMarkRect(int left, int top, int right, int bottom, int idx);
ZEGO_API void SetPreviewWaterMarkRect(int left, int top, int right, int bottom, int idx);
ZEGO_API bool SetPublishQualityMoniterCycle(unsigned int timeInMS);
ZEGO_API int AddPublishTarget(const char* strTarget, const char* pszStreamID);
ZEGO_API int DeletePublishTarget(const char* strTarget, const char* pszStreamID);
ZEGO_API bool SetCDNPublishTarget(const char* pRtmpUrl, int idx);
ZEGO_API void SetCustomPublishTarget(const char* pRtmpUrl, int idx);
ZEGO_API void EnableTrafficControl(int properties, bool bEnable, int idx);
ZEGO_API void SetMinVideoBitrateForTrafficControl(int nBitrate, int mode, int idx);
ZEGO_API int MuteVideoPublish(bool bMute, int idx);
ZEGO_API int MuteAudioPublish(bool bMute, int idx);
ZEGO_API bool EnableSelectedAudioRecord(unsigned int mask, int sampleRate, int numChannels);

}  // namespace AV

namespace EXTERNAL_RENDER {
// The stream IDs under which local preview frames are rendered.
extern ZEGO_API const char* kZegoVideoDataMainPublishingStream;
// Both names are pointer variables, not arrays. Compare a stream ID with them by content, as with
// strcmp, since equal text may sit at a different address.
extern ZEGO_API const char* kZegoVideoDataAuxPublishingStream;
ZEGO_API void SetVideoRenderType(int type);
ZEGO_API void SetVideoRenderCallback(IZegoVideoRenderCallback* pCB);
}  // namespace EXTERNAL_RENDER

namespace MIXSTREAM {
ZEGO_API bool SetMixStreamCallback(IZegoMixStreamCallback* pCB);
}

namespace SOUNDLEVEL {
// One object serves two callbacks: OnSoundLevelUpdate with a list and count, and
// OnCaptureSoundLevelUpdate with a single record that may be null.
ZEGO_API bool SetSoundLevelCallback(IZegoSoundLevelCallback* pCB);
}

namespace MEDIASIDEINFO {
ZEGO_API void SetMediaSideCallback(IZegoMediaSideCallback* pCB);
}

namespace AUDIOAUX {
ZEGO_API bool EnableAux(bool bEnable);
ZEGO_API bool SetAuxCallback(IZegoAuxCallback* pCB);
}

namespace AUDIO_ENCRYPT_DECRYPT {
ZEGO_API void SetAudioEncryptDecryptCallback(IZegoAudioEncryptDecryptCallback* pCB);
}

namespace AUDIO_OBSERVER {
// The one object receives capture, playback, mixed and auxiliary audio as well as the error
// callback, each through its own method, so replacing it affects them together.
ZEGO_API bool SetAudioObserverCallback(IZegoAudioObserverCallback* pCB);
ZEGO_API bool StartAudioObserver(int nObserverMask, int nSampleRate, int nChannels);
ZEGO_API bool StopAudioObserver();
}  // namespace AUDIO_OBSERVER

namespace MEDIA_RECORDER {
ZEGO_API bool SetZegoMediaRecordCallback(IZegoMediaRecordCallback* pCB);
}

namespace VCAP {
ZEGO_API bool SetVideoCaptureFactory(AVE::VideoCaptureFactory* factory, int idx);
}

namespace VIDEOFILTER {
// The SDK keeps the factory until another is set or UninitSDK; it never frees
// it.
ZEGO_API bool SetVideoFilterFactory(AVE::VideoFilterFactory* factory, int idx);
}

}  // namespace ZEGO

extern "C" {
// C linkage leaves these names unmangled, so they can be looked up by plain name, but they cannot
// be overloaded and the linker will not notice a changed parameter. Release the object through the
// destroy function: its type is incomplete to callers, so delete would not know its destructor.
ZEGO_API ZEGO::AV::ZegoStreamExtraPlayInfo* zego_stream_extra_info_create();
ZEGO_API void zego_stream_extra_info_add_rtmp_url(ZEGO::AV::ZegoStreamExtraPlayInfo* info,
                                                  const char* url);
ZEGO_API void zego_stream_extra_info_destroy(ZEGO::AV::ZegoStreamExtraPlayInfo* info);
}

#include "zego/zego_media_api.h"

#endif  // PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_AVKIT_H_
