// The exported functions of the simulated SDK. Every call is journalled with
// its arguments first; a rule for the call then decides its result alone.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/os/executable_metadata.h"
#include "platform/zego/simulated_media.h"
#include "platform/zego/exported_calls.h"
#include "platform/zego/simulated_zego.h"
#include "zego/zego_avkit.h"

// Callers hold only a pointer to it and build it with the three C functions at the end. PlayStream
// journals all the URLs but plays from the first.
struct ZEGO::AV::ZegoStreamExtraPlayInfo {
  std::vector<std::string> rtmp_urls;
};

namespace {

using platform::zego::CallbackSlots;
using platform::zego::SimulatedZego;

SimulatedZego& Sdk() {
  return SimulatedZego::Get();
}

using namespace platform::zego::exported_calls;

// Declares a local named ruled and may return from the function around it, so it is used once per
// function. It goes before the argument and state checks, which means a refused call is journalled
// too. When a rule matches, nothing below it runs: a scripted true from StartPreview starts no
// preview.
#define ZEGO_RULED_BOOL(name, ...)                 \
  Json::Value ruled;                               \
  if (Call(name, Args({__VA_ARGS__}), &ruled))     \
    return AsBool(ruled);
// The same for calls that answer with a number, where a rule can give any code, not just the 0 or
// -1 of the code below it.
#define ZEGO_RULED_INT(name, ...)                  \
  Json::Value ruled;                               \
  if (Call(name, Args({__VA_ARGS__}), &ruled))     \
    return AsInt(ruled);
// There is no result to hand back here, but a matching rule still skips the rest of the function,
// so the call has no effect.
#define ZEGO_RULED_VOID(name, ...)                 \
  Json::Value ruled;                               \
  if (Call(name, Args({__VA_ARGS__}), &ruled))     \
    return;

// The library's own path, for its build-time version.
std::string LibraryVersion() {
  // Worked out once, on first use; the language makes that safe when several threads ask at the
  // same time.
  static const std::string version = [] {
    Dl_info info;
    // Looking up the address of a function in this library finds the file the code was loaded
    // from, which need not be the main program.
    if (dladdr(reinterpret_cast<void*>(&LibraryVersion), &info) && info.dli_fname) {
      std::string read = platform::os::ReadFileVersion(info.dli_fname);
      if (!read.empty())
        return read;
    }
    // Used when the file cannot be found or carries no version, so the text built from it still
    // has a number.
    return std::string("0.0.0.0");
  }();
  return version;
}


// The slot stores a bare void pointer, so the type is lost here. Whoever reads a slot has to cast
// back to the very interface its setter took, since a cast to another base could shift the
// address. A null object empties the slot.
template <typename T>
bool SetSlot(CallbackSlots::Slot slot, T* object) {
  Sdk().slots().Set(slot, static_cast<void*>(object));
  return true;
}

}  // namespace

namespace ZEGO {
namespace EXTERNAL_RENDER {
// The render callback gets these as the stream name for the preview frames of channels 0 and 1,
// which is how a receiver tells them from played streams.
const char* kZegoVideoDataMainPublishingStream = "zegosim-local-main";
const char* kZegoVideoDataAuxPublishingStream = "zegosim-local-aux";

// Like the other functions here whose body is the macro alone, it leaves its trace in the journal
// and changes nothing in the simulation.
void SetVideoRenderType(int type) {
  ZEGO_RULED_VOID("SetVideoRenderType", type);
}

// A rule for the call leaves the callback that was set before in place.
void SetVideoRenderCallback(IZegoVideoRenderCallback* pCB) {
  ZEGO_RULED_VOID("SetVideoRenderCallback", Pointer(pCB));
  SetSlot(CallbackSlots::kRender, pCB);
}
}  // namespace EXTERNAL_RENDER

namespace AV {

// The level and the file name are journalled but not used further. The call is journalled before
// the folder is changed, and a null folder leaves the present one as it is.
bool SetLogLevel(int level,
                 const char* pszLogDir,
                 unsigned long long logFileSize,
                 const char* pszLogFileName) {
  // The size is kept as an unsigned 64-bit number, so a caller's -1 shows as 18446744073709551615.
  ZEGO_RULED_BOOL("SetLogLevel", level, Text(pszLogDir), Json::UInt64(logFileSize),
                  Text(pszLogFileName));
  if (pszLogDir)
    Sdk().SetLogFolder(pszLogDir, logFileSize);
  return true;
}

bool SetBusinessType(int nType) {
  ZEGO_RULED_BOOL("SetBusinessType", nType);
  return true;
}

// The order carries the meaning: first where to log and which rules apply, then the journal entry
// and the rule check, then the SDK itself, and audio last. Audio starts only once Init has
// succeeded.
bool InitSDK(unsigned int uiAppID, unsigned char* pBufAppSignature, int nSignatureSize) {
#ifdef ZEGOSIM_SCRIPTING
  // The call-log setting is read here, so the file holds this call too.
  const char* call_log = getenv("ZEGOSIM_CALL_LOG");
  // An unset variable is passed on as an empty name, since a null pointer cannot be made into a
  // string.
  Sdk().journal().SetFile(call_log ? call_log : "");
  // Read before the rule check below, so a script can decide the result of InitSDK itself.
  Sdk().ReadInitRules();
#endif
  // The journal keeps the signature's size only: it is a secret.
  ZEGO_RULED_BOOL("InitSDK", uiAppID, Pointer(pBufAppSignature), nSignatureSize);
  if (!Sdk().Init(uiAppID, pBufAppSignature, nSignatureSize))
    return false;
  platform::zego::SimulatedMedia::Get().StartAudio();
  return true;
}

// The SDK goes down before the media is reset. The answer is true whether or not it was
// initialised, so a second call does no harm to the caller's logic.
bool UninitSDK() {
  ZEGO_RULED_BOOL("UninitSDK");
  Sdk().Uninit();
  platform::zego::SimulatedMedia::Get().Reset();
  return true;
}

// The older and the newer live interface have a slot each, so setting one does not replace the
// other.
bool SetCallback(IZegoLiveCallback* pCB) {
  ZEGO_RULED_BOOL("SetCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kLive, pCB);
}

bool SetCallback2(IZegoLiveCallback2* pCB) {
  ZEGO_RULED_BOOL("SetCallback2", Pointer(pCB));
  return SetSlot(CallbackSlots::kLive2, pCB);
}

bool SetDeviceStateCallback(IZegoDeviceStateCallback* pCB) {
  ZEGO_RULED_BOOL("SetDeviceStateCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kDeviceState, pCB);
}

bool SetAudioRecordCallback(IZegoAudioRecordCallback* pCB) {
  ZEGO_RULED_BOOL("SetAudioRecordCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kAudioRecord, pCB);
}

bool SetLiveEventCallback(IZegoLiveEventCallback* pCB) {
  ZEGO_RULED_BOOL("SetLiveEventCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kLiveEvent, pCB);
}

bool SetNetTypeCallback(IZegoNetTypeCallback* pCB) {
  ZEGO_RULED_BOOL("SetNetTypeCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kNetType, pCB);
}

void SetConfig(const char* config) {
  ZEGO_RULED_VOID("SetConfig", Text(config));
}

void SetUseTestEnv(bool bTestEnv) {
  ZEGO_RULED_VOID("SetUseTestEnv", bTestEnv);
}

void SetUseAlphaEnv(bool bAlphaEnv) {
  ZEGO_RULED_VOID("SetUseAlphaEnv", bAlphaEnv);
}

void SetVerbose(bool bVerbose) {
  ZEGO_RULED_VOID("SetVerbose", bVerbose);
}

bool UploadLog() {
  ZEGO_RULED_BOOL("UploadLog");
  return true;
}

// A rule cannot change the answer: Call runs for the journal's sake and its result is ignored. The
// text is static, so the returned pointer stays valid for callers that keep it.
const char* GetSDKVersion() {
  Json::Value ruled;
  Call("GetSDKVersion", Args({}), &ruled);
  static const std::string text = "zegosim " + LibraryVersion();
  return text.c_str();
}

const char* GetSDKVersion2() {
  Json::Value ruled;
  Call("GetSDKVersion2", Args({}), &ruled);
  static const std::string text = "zegosim-engine " + LibraryVersion();
  return text.c_str();
}

void SetNetworkConnected(bool bConnected) {
  ZEGO_RULED_VOID("SetNetworkConnected", bConnected);
}

bool RequireHardwareAccelerated(bool bRequired) {
  ZEGO_RULED_BOOL("RequireHardwareAccelerated", bRequired);
  return true;
}

void SetLatencyMode(int mode) {
  ZEGO_RULED_VOID("SetLatencyMode", mode);
}

void SetLatencyModeByChannel(int mode, int idx) {
  ZEGO_RULED_VOID("SetLatencyModeByChannel", mode, idx);
}

void EnableCheckPoc(bool bEnable) {
  ZEGO_RULED_VOID("EnableCheckPoc", bEnable);
}

// As with the other audio switches below, the value is handed to the media under the function's
// name. There is no check for an initialised SDK, so it can be set before InitSDK.
bool EnableAGC(bool bEnable) {
  ZEGO_RULED_BOOL("EnableAGC", bEnable);
  platform::zego::SimulatedMedia::Get().SetSwitch("EnableAGC", bEnable);
  return true;
}

bool EnableNoiseSuppress(bool bEnable) {
  ZEGO_RULED_BOOL("EnableNoiseSuppress", bEnable);
  platform::zego::SimulatedMedia::Get().SetSwitch("EnableNoiseSuppress", bEnable);
  return true;
}

bool EnableAEC(bool bEnable) {
  ZEGO_RULED_BOOL("EnableAEC", bEnable);
  platform::zego::SimulatedMedia::Get().SetSwitch("EnableAEC", bEnable);
  return true;
}

void EnableMixSystemPlayout(bool bEnable) {
  ZEGO_RULED_VOID("EnableMixSystemPlayout", bEnable);
  platform::zego::SimulatedMedia::Get().SetSwitch("EnableMixSystemPlayout", bEnable);
}

void SetAudioDeviceMode(int mode) {
  ZEGO_RULED_VOID("SetAudioDeviceMode", mode);
  // Goes the way of the on/off switches, but carries the mode number in place of a boolean.
  platform::zego::SimulatedMedia::Get().SetSwitch("SetAudioDeviceMode", mode);
}

// A missing user or channel id is refused, while a missing user name becomes an empty one. The
// network type goes no further than the journal. True means the login was taken up; success or
// failure follows in OnLoginChannel.
bool LoginChannel(const char* pszUserID,
                  const char* pszUserName,
                  const char* pszChannelID,
                  int nNetType) {
  ZEGO_RULED_BOOL("LoginChannel", Text(pszUserID), Text(pszUserName), Text(pszChannelID),
                  nNetType);
  if (!pszUserID || !pszChannelID)
    return false;
  return Sdk().Login(pszUserID, pszUserName ? pszUserName : "", pszChannelID);
}

bool LogoutChannel() {
  ZEGO_RULED_BOOL("LogoutChannel");
  return Sdk().Logout();
}

// The extra info is read during the call and its URLs are copied, so the caller may destroy it
// afterwards. It is read before the rule check, so the pointer has to be valid even when a script
// decides the result.
bool PlayStream(const char* pszStreamID, unsigned int uiChnIndex, ZegoStreamExtraPlayInfo* pInfo) {
  Json::Value extra;
  if (pInfo) {
    // Keeps two cases apart in the journal: no extra info shows as null, and extra info without
    // URLs as an empty array.
    extra = Json::Value(Json::arrayValue);
    for (const auto& url : pInfo->rtmp_urls)
      extra.append(url);
  }
  ZEGO_RULED_BOOL("PlayStream", Text(pszStreamID), uiChnIndex, extra);
  if (!pszStreamID)
    return false;
  // The first URL added is the one used; with none, an empty string is passed.
  const std::string rtmp = pInfo && !pInfo->rtmp_urls.empty() ? pInfo->rtmp_urls.front() : "";
  return Sdk().Play(pszStreamID, static_cast<int>(uiChnIndex), rtmp);
}

bool StopPlayStream(const char* pszStreamID) {
  ZEGO_RULED_BOOL("StopPlayStream", Text(pszStreamID));
  // The null check comes first because the stream id is made into a string for the call.
  return pszStreamID && Sdk().StopPlay(pszStreamID);
}

// Answers in the number style, 0 for done and -1 before InitSDK, so a caller that tests the result
// as a boolean would read it backwards.
int ActivateAudioPlayStream(int nChannelIdx, bool bActive) {
  ZEGO_RULED_INT("ActivateAudioPlayStream", nChannelIdx, bActive);
  if (!Initialised())
    return -1;
  Sdk().ActivateAudio(nChannelIdx, bActive);
  return 0;
}

// The layer is journalled and otherwise ignored.
int ActivateVideoPlayStream(int nChannelIdx, bool bActive, int videoLayer) {
  ZEGO_RULED_INT("ActivateVideoPlayStream", nChannelIdx, bActive, videoLayer);
  if (!Initialised())
    return -1;
  Sdk().ActivateVideo(nChannelIdx, bActive);
  return 0;
}

bool SetPlayVolume(int volume, int nChannelIdx) {
  ZEGO_RULED_BOOL("SetPlayVolume", volume, nChannelIdx);
  // The order of the arguments turns round here: the exported call takes the volume first, the
  // inner one the channel. Both are integers, so a mix-up would compile.
  Sdk().SetPlayVolume(nChannelIdx, volume);
  return true;
}

// The window is not drawn to; the pointer serves the journal alone. As in the other view
// functions, the answer tells only whether the SDK is initialised.
bool SetView(void* pView, unsigned int uiChnIndex) {
  ZEGO_RULED_BOOL("SetView", Pointer(pView), uiChnIndex);
  return Initialised();
}

bool SetViewMode(int mode, unsigned int uiChnIndex) {
  ZEGO_RULED_BOOL("SetViewMode", mode, uiChnIndex);
  return Initialised();
}

bool SetViewRotation(int nRotation, int nChannelIndex) {
  ZEGO_RULED_BOOL("SetViewRotation", nRotation, nChannelIndex);
  return Initialised();
}

bool SetPlayQualityMoniterCycle(unsigned int timeInMS) {
  ZEGO_RULED_BOOL("SetPlayQualityMoniterCycle", timeInMS);
  // Both ends are allowed: 500 and 60000 pass, 499 and 60001 are refused and leave the earlier
  // cycle in force.
  if (timeInMS < 500 || timeInMS > 60000)
    return false;
  Sdk().SetPlayQualityCycle(timeInMS);
  return true;
}

bool TakeSnapshotRender(int nChannelIdx) {
  ZEGO_RULED_BOOL("TakeSnapshotRender", nChannelIdx);
  return Initialised();
}

// The number is a constant, so it can be asked for before InitSDK.
int GetMaxPlayChannelCount() {
  ZEGO_RULED_INT("GetMaxPlayChannelCount");
  return platform::zego::SimulatedZego::kMaxPlayChannels;
}

// A null stream id is refused before anything starts, and a null title becomes an empty one. The
// flag and the sequence number are only journalled.
bool StartPublish2(const char* pszTitle, const char* pszStreamID, int flag, int seq, int idx) {
  ZEGO_RULED_BOOL("StartPublish2", Text(pszTitle), Text(pszStreamID), flag, seq, idx);
  return pszStreamID && Sdk().StartPublish(pszTitle ? pszTitle : "", pszStreamID, idx);
}

// The channel index alone decides what stops; the flag and the message are there for the journal.
bool StopPublish(int flag, const char* pszMsg, int idx) {
  ZEGO_RULED_BOOL("StopPublish", flag, Text(pszMsg), idx);
  return Sdk().StopPublish(idx);
}

bool SetPreviewView(void* pView, int idx) {
  ZEGO_RULED_BOOL("SetPreviewView", Pointer(pView), idx);
  return Initialised();
}

bool SetPreviewViewMode(int mode, int idx) {
  ZEGO_RULED_BOOL("SetPreviewViewMode", mode, idx);
  return Initialised();
}

bool StartPreview(int idx) {
  ZEGO_RULED_BOOL("StartPreview", idx);
  return Sdk().StartPreview(idx);
}

bool StopPreview(int idx) {
  ZEGO_RULED_BOOL("StopPreview", idx);
  return Sdk().StopPreview(idx);
}

// Unlike SetPreviewView, it answers true even before InitSDK, as do the other picture settings
// that have no effect here.
bool SetPreviewRotation(int nRotation, int idx) {
  ZEGO_RULED_BOOL("SetPreviewRotation", nRotation, idx);
  return true;
}

bool SetAppOrientation(int nOrientation, int idx) {
  ZEGO_RULED_BOOL("SetAppOrientation", nOrientation, idx);
  return true;
}

bool EnablePreviewMirror(bool bEnable, int idx) {
  ZEGO_RULED_BOOL("EnablePreviewMirror", bEnable, idx);
  return true;
}

bool SetVideoMirrorMode(int mode, int idx) {
  ZEGO_RULED_BOOL("SetVideoMirrorMode", mode, idx);
  return true;
}

bool TakeSnapshotPreview(int idx) {
  ZEGO_RULED_BOOL("TakeSnapshotPreview", idx);
  return Initialised();
}

bool EnableCamera(bool bEnable, int idx) {
  ZEGO_RULED_BOOL("EnableCamera", bEnable, idx);
  // Index first, then the flag, the reverse of the exported order. A bool and an int convert to
  // each other silently, so the compiler would not catch a swap.
  Sdk().EnableCamera(idx, bEnable);
  return true;
}

bool SetFrontCam(bool bFront, int idx) {
  ZEGO_RULED_BOOL("SetFrontCam", bFront, idx);
  return true;
}

bool EnableTorch(bool bEnable, int idx) {
  ZEGO_RULED_BOOL("EnableTorch", bEnable, idx);
  return true;
}

bool SetVideoBitrate(int nBitrate, int idx) {
  ZEGO_RULED_BOOL("SetVideoBitrate", nBitrate, idx);
  return true;
}

// The rate is handed on whatever it is; the answer tells only whether it was above zero.
bool SetVideoFPS(int nFps, int idx) {
  ZEGO_RULED_BOOL("SetVideoFPS", nFps, idx);
  Sdk().SetCaptureFps(idx, nFps);
  return nFps > 0;
}

bool SetVideoKeyFrameInterval(int nIntervalSecond, int idx) {
  ZEGO_RULED_BOOL("SetVideoKeyFrameInterval", nIntervalSecond, idx);
  return true;
}

// Checks that both sides are positive and keeps neither. The size of the frames follows
// SetVideoCaptureResolution.
bool SetVideoEncodeResolution(int nWidth, int nHeight, int idx) {
  ZEGO_RULED_BOOL("SetVideoEncodeResolution", nWidth, nHeight, idx);
  return nWidth > 0 && nHeight > 0;
}

bool SetVideoCaptureResolution(int nWidth, int nHeight, int idx) {
  ZEGO_RULED_BOOL("SetVideoCaptureResolution", nWidth, nHeight, idx);
  Sdk().SetCaptureResolution(idx, nWidth, nHeight);
  return nWidth > 0 && nHeight > 0;
}

bool SetVideoCodecId(int codecId, int idx) {
  ZEGO_RULED_BOOL("SetVideoCodecId", codecId, idx);
  return true;
}

bool SetVideoEncoderRateControlConfig(int strategy, int encoderCRF, int idx) {
  ZEGO_RULED_BOOL("SetVideoEncoderRateControlConfig", strategy, encoderCRF, idx);
  return true;
}

void SetCapturePipelineScaleMode(int mode) {
  ZEGO_RULED_VOID("SetCapturePipelineScaleMode", mode);
}

// The factory is never called or stored here, so true means no more than that the call was noted.
bool SetMediaCaptureFactory(AVE::MediaCaptureFactory* factory, int idx) {
  ZEGO_RULED_BOOL("SetMediaCaptureFactory", Pointer(factory), idx);
  return true;
}

void SetWaterMarkImagePath(const char* filePath, int idx) {
  ZEGO_RULED_VOID("SetWaterMarkImagePath", Text(filePath), idx);
}

void SetPublishWaterMarkRect(int left, int top, int right, int bottom, int idx) {
  ZEGO_RULED_VOID("SetPublishWaterMarkRect", left, top, right, bottom, idx);
}

void SetPreviewWaterMarkRect(int left, int top, int right, int bottom, int idx) {
  ZEGO_RULED_VOID("SetPreviewWaterMarkRect", left, top, right, bottom, idx);
}

// The same range as for the play side, but a cycle of its own, so the two can be set apart.
bool SetPublishQualityMoniterCycle(unsigned int timeInMS) {
  ZEGO_RULED_BOOL("SetPublishQualityMoniterCycle", timeInMS);
  if (timeInMS < 500 || timeInMS > 60000)
    return false;
  Sdk().SetPublishQualityCycle(timeInMS);
  return true;
}

// No target is stored: two non-null strings give 0, also for the same target twice, and a null
// gives -1. DeletePublishTarget answers by the same test, so it succeeds for a target that was
// never added.
int AddPublishTarget(const char* strTarget, const char* pszStreamID) {
  ZEGO_RULED_INT("AddPublishTarget", Text(strTarget), Text(pszStreamID));
  return strTarget && pszStreamID ? 0 : -1;
}

int DeletePublishTarget(const char* strTarget, const char* pszStreamID) {
  ZEGO_RULED_INT("DeletePublishTarget", Text(strTarget), Text(pszStreamID));
  return strTarget && pszStreamID ? 0 : -1;
}

bool SetCDNPublishTarget(const char* pRtmpUrl, int idx) {
  ZEGO_RULED_BOOL("SetCDNPublishTarget", Text(pRtmpUrl), idx);
  return pRtmpUrl != nullptr;
}

void SetCustomPublishTarget(const char* pRtmpUrl, int idx) {
  ZEGO_RULED_VOID("SetCustomPublishTarget", Text(pRtmpUrl), idx);
}

void EnableTrafficControl(int properties, bool bEnable, int idx) {
  ZEGO_RULED_VOID("EnableTrafficControl", properties, bEnable, idx);
}

void SetMinVideoBitrateForTrafficControl(int nBitrate, int mode, int idx) {
  ZEGO_RULED_VOID("SetMinVideoBitrateForTrafficControl", nBitrate, mode, idx);
}

// Stops the published video of the channel while its preview goes on. The answer is 0 whatever the
// state of the SDK; only a rule gives another.
int MuteVideoPublish(bool bMute, int idx) {
  ZEGO_RULED_INT("MuteVideoPublish", bMute, idx);
  Sdk().MuteVideo(idx, bMute);
  return 0;
}

int MuteAudioPublish(bool bMute, int idx) {
  ZEGO_RULED_INT("MuteAudioPublish", bMute, idx);
  Sdk().MuteAudio(idx, bMute);
  return 0;
}

// The mask, rate and channel count reach the media unchecked, and the answer is true for any
// values.
bool EnableSelectedAudioRecord(unsigned int mask, int sampleRate, int numChannels) {
  ZEGO_RULED_BOOL("EnableSelectedAudioRecord", mask, sampleRate, numChannels);
  platform::zego::SimulatedMedia::Get().SetRecord(mask, sampleRate, numChannels);
  return true;
}

}  // namespace AV

namespace MIXSTREAM {
bool SetMixStreamCallback(IZegoMixStreamCallback* pCB) {
  ZEGO_RULED_BOOL("SetMixStreamCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kMixStream, pCB);
}
}  // namespace MIXSTREAM

namespace SOUNDLEVEL {
bool SetSoundLevelCallback(IZegoSoundLevelCallback* pCB) {
  ZEGO_RULED_BOOL("SetSoundLevelCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kSoundLevel, pCB);
}
}  // namespace SOUNDLEVEL

namespace MEDIASIDEINFO {
// The interface gives no result, so the true that SetSlot returns is dropped. The two other void
// setters of callbacks do the same.
void SetMediaSideCallback(IZegoMediaSideCallback* pCB) {
  ZEGO_RULED_VOID("SetMediaSideCallback", Pointer(pCB));
  SetSlot(CallbackSlots::kMediaSide, pCB);
}
}  // namespace MEDIASIDEINFO

namespace AUDIOAUX {
bool EnableAux(bool bEnable) {
  ZEGO_RULED_BOOL("EnableAux", bEnable);
  platform::zego::SimulatedMedia::Get().SetSwitch("EnableAux", bEnable);
  return true;
}

bool SetAuxCallback(IZegoAuxCallback* pCB) {
  ZEGO_RULED_BOOL("SetAuxCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kAux, pCB);
}
}  // namespace AUDIOAUX

namespace AUDIO_ENCRYPT_DECRYPT {
void SetAudioEncryptDecryptCallback(IZegoAudioEncryptDecryptCallback* pCB) {
  ZEGO_RULED_VOID("SetAudioEncryptDecryptCallback", Pointer(pCB));
  SetSlot(CallbackSlots::kEncryptDecrypt, pCB);
}
}  // namespace AUDIO_ENCRYPT_DECRYPT

namespace AUDIO_OBSERVER {
bool SetAudioObserverCallback(IZegoAudioObserverCallback* pCB) {
  ZEGO_RULED_BOOL("SetAudioObserverCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kAudioObserver, pCB);
}

bool StartAudioObserver(int nObserverMask, int nSampleRate, int nChannels) {
  ZEGO_RULED_BOOL("StartAudioObserver", nObserverMask, nSampleRate, nChannels);
  // The state is tested first, so before InitSDK the media is not touched. After it, the media
  // itself decides whether the values are accepted.
  return Initialised() &&
         platform::zego::SimulatedMedia::Get().StartObserver(nObserverMask, nSampleRate, nChannels);
}

// Stopping when nothing is being observed also answers true.
bool StopAudioObserver() {
  ZEGO_RULED_BOOL("StopAudioObserver");
  platform::zego::SimulatedMedia::Get().StopObserver();
  return true;
}
}  // namespace AUDIO_OBSERVER

namespace MEDIA_RECORDER {
bool SetZegoMediaRecordCallback(IZegoMediaRecordCallback* pCB) {
  ZEGO_RULED_BOOL("SetZegoMediaRecordCallback", Pointer(pCB));
  return SetSlot(CallbackSlots::kMediaRecord, pCB);
}
}  // namespace MEDIA_RECORDER

namespace VCAP {
// The factory is journalled and not used, so the simulated capture stays the source of the frames.
bool SetVideoCaptureFactory(AVE::VideoCaptureFactory* factory, int idx) {
  ZEGO_RULED_BOOL("SetVideoCaptureFactory", Pointer(factory), idx);
  return true;
}
}  // namespace VCAP

namespace VIDEOFILTER {
bool SetVideoFilterFactory(AVE::VideoFilterFactory* factory, int idx) {
  ZEGO_RULED_BOOL("SetVideoFilterFactory", Pointer(factory), idx);
  // Here the factory does reach the SDK, unlike the two capture factories. A rule for the call
  // would leave the earlier filter in place.
  Sdk().SetFilterFactory(factory, idx);
  return true;
}
}  // namespace VIDEOFILTER

}  // namespace ZEGO

extern "C" {
// The caller owns the object and gives it back through zego_stream_extra_info_destroy, so that
// allocation and release both happen in this library. A rule is ignored, as the caller needs a
// real object either way.
ZEGO::AV::ZegoStreamExtraPlayInfo* zego_stream_extra_info_create() {
  Json::Value ruled;
  Call("zego_stream_extra_info_create", Args({}), &ruled);
  return new ZEGO::AV::ZegoStreamExtraPlayInfo();
}

void zego_stream_extra_info_add_rtmp_url(ZEGO::AV::ZegoStreamExtraPlayInfo* info,
                                         const char* url) {
  Json::Value ruled;
  Call("zego_stream_extra_info_add_rtmp_url", Args({Pointer(info), Text(url)}), &ruled);
  // The text is copied, so the caller's buffer may go at once. A null on either side adds nothing.
  // The order of adding counts, since PlayStream uses the first entry, and repeated URLs are kept.
  if (info && url)
    info->rtmp_urls.push_back(url);
}

void zego_stream_extra_info_destroy(ZEGO::AV::ZegoStreamExtraPlayInfo* info) {
  Json::Value ruled;
  Call("zego_stream_extra_info_destroy", Args({Pointer(info)}), &ruled);
  // Null is allowed, since delete does nothing with it. The pointer is journalled before the
  // object goes, and a rule cannot prevent the release.
  delete info;
}
}
