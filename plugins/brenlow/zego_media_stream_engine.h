// The engine of the media plug-in Brenlow: it starts and stops the ZEGO SDK,
// turns page calls into SDK calls through its method table, turns the SDK's
// callbacks into page events and hands every rendered frame to the host.
//
// Shared state: play_stream_params_ and playstream_infos_ are touched only
// under the context lock; the mirror flags and aux_audio_type_ are atomics.
// Init and Uninit never run under the context lock, because the SDK's setters
// wait for callbacks in flight and those take the lock.
#ifndef PLUGINS_BRENLOW_ZEGO_MEDIA_STREAM_ENGINE_H_
#define PLUGINS_BRENLOW_ZEGO_MEDIA_STREAM_ENGINE_H_

#include <array>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "platform/base/clock.h"
#include "plugins/brenlow/play_channels.h"
#include "plugins/scaffold/extension_context.h"
#include "zarn/extension/extension_callbacks.h"
#include "zego/zego_avkit.h"

namespace ems {

class ZegoVideoRenderCallback;
class ZegoMixStreamCallback;
class VideoFilterFactoryGlue;

struct PlayStreamInfo {
  std::string stream_id;
  bool audio_active = true;
  bool video_active = true;
};

class ZegoMediaStreamEngine : public ZEGO::AV::IZegoDeviceStateCallback,
                              public ZEGO::AV::IZegoLiveCallback2,
                              public ZEGO::AV::IZegoAudioRecordCallback,
                              public ZEGO::AV::IZegoLiveEventCallback,
                              public ZEGO::AUDIOAUX::IZegoAuxCallback,
                              public ZEGO::AUDIO_ENCRYPT_DECRYPT::IZegoAudioEncryptDecryptCallback,
                              public ZEGO::MEDIASIDEINFO::IZegoMediaSideCallback,
                              public ZEGO::SOUNDLEVEL::IZegoSoundLevelCallback,
                              public ZEGO::AV::IZegoNetTypeCallback,
                              public ZEGO::AUDIO_OBSERVER::IZegoAudioObserverCallback,
                              public ZEGO::MEDIA_RECORDER::IZegoMediaRecordCallback {
 public:
  static constexpr int kMaxPlayChannels = ems::kMaxPlayChannels;
  // The streams whose page parameters (PlayStream with "rtmp") are kept for
  // their events: a stream's go when it is stopped, replaced on its channel
  // or refused by the SDK, so the 12 streams the SDK plays at once hold
  // them. The page chooses the stream ids: should a page's calls outrun
  // that, past this many a new stream's are not kept, with one log line.
  static constexpr size_t kMaxPlayStreamParams = 64;
  // The video filter factories kept while the engine runs: the SDK may use a
  // factory until it is uninitialised, so none is freed earlier, and all go
  // at its UninitSDK. A page sets one per publish channel (two) at each start
  // of the engine, again after a recovery at most; past this many within one
  // start a SetVideoFilterFactory is refused (the parameters' failure, one
  // log line), so a page cannot make one per call without end.
  static constexpr size_t kMaxFilterFactories = 16;
  using Callback = zarn::extension::IExtensionMethodCallback;
  using Handler = void (ZegoMediaStreamEngine::*)(const std::string& params, Callback* callback);

  // |recovering| is the plug-in's flag of a running recovery.
  explicit ZegoMediaStreamEngine(const std::atomic<bool>* recovering);
  ~ZegoMediaStreamEngine() override;
  ZegoMediaStreamEngine(const ZegoMediaStreamEngine&) = delete;
  ZegoMediaStreamEngine& operator=(const ZegoMediaStreamEngine&) = delete;

  virtual void Initialize(ExtensionContext* context);
  virtual int Uninit();
  virtual void OnVideoData(const unsigned char** data,
                           int* lengths,
                           const char* stream_id,
                           int width,
                           int height,
                           int strides[4],
                           int pixel_format);

  int Start(const unsigned int* app_id, int business_type, const std::string& app_signature);
  int Init(const unsigned int* app_id, int business_type, const std::string& app_signature);
  void CallMethod(const std::string& method, const std::string& params, Callback* callback);
  bool HasMethod(const std::string& method) const;
  size_t method_count() const { return method_table_ ? method_table_->size() : 0; }
  std::vector<std::string> method_names() const;

  // {"ret": value} in jsoncpp's styled form.
  static void AnswerRet(int value, Callback* callback);
  static void AnswerRet(bool value, Callback* callback);
  static void AnswerRet(float value, Callback* callback);
  static void AnswerRet(const std::string& value, Callback* callback);
  static void AnswerRet(const Json::Value& value, Callback* callback);

  // The event path every callback shares: extras by |stream_id| when given,
  // the event under the context lock, then |log| (if any) outside it.
  void NotifyEvent(const std::string& name,
                   Json::Value value,
                   const std::string* stream_id,
                   const std::string& log);
  // Shapes several events share: a channel event with the user, the channel
  // and, under |code_key| when set, a code, logged as |log_head| followed by
  // the user and channel; a stream's first-frame event; and the numbers of a
  // publish or play quality.
  void NotifyChannelEvent(const char* name,
                          const char* log_head,
                          const char* user_id,
                          const char* channel_id,
                          const char* code_key,
                          unsigned int code);
  void NotifyFirstFrame(const char* name, const char* stream_id);
  void NotifyQualityNumbers(const char* name,
                            const char* stream_id,
                            int quality,
                            double fps,
                            double kbs);
  void OnZegoPlayStateUpdate(const std::string& stream_id, unsigned int state);
  void OnMixStreamResult(const ZEGO::MIXSTREAM::ZegoMixStreamResult& result,
                         const char* mix_stream_id,
                         int seq);

  bool sdk_inited() const { return sdk_inited_; }
  bool channel_logged_in() const { return channel_logged_in_; }
  bool started_in_recovery() const { return started_in_recovery_; }
  size_t filter_factory_count() const { return filter_factories_.size(); }

  // IZegoLiveCallback2 (events).
  void OnDisconnected(const char* pszUserID, const char* pszChannelID, unsigned int uiErr) override;
  void OnPublishStateUpdate(const char* pszUserID,
                            const char* pszChannelID,
                            int eState,
                            const char* pszStreamID,
                            const ZEGO::AV::ZegoStreamInfo& oStreamInfo) override;
  void OnPublishQulityUpdate(const char* pszStreamID,
                             int quality,
                             double videoFPS,
                             double videoKBS) override;
  void OnPublishQulityUpdate(const char* pszStreamID,
                             ZEGO::AV::ZegoPublishQuality publishQuality) override;
  void OnCaptureVideoSizeChanged(int nWidth, int nHeight) override;
  void OnPreviewSnapshot(void* pImage) override;
  void OnPlayStateUpdate(const char* pszUserID,
                         const char* pszChannelID,
                         int eState,
                         const char* pszStreamID) override;
  void OnPlayQulityUpdate(const char* pszStreamID, ZEGO::AV::ZegoPlayQuality playQuality) override;
  void OnVideoSizeChanged(const char* pStreamID, int nWidth, int nHeight) override;
  void OnRecvRemoteAudioFirstFrame(const char* pszStreamID) override;
  void OnRecvRemoteVideoFirstFrame(const char* pszStreamID) override;
  void OnRenderRemoteVideoFirstFrame(const char* pszStreamID) override;
  void OnRenderSnapshot(void* pImage, int nChannelIdx) override;
  void OnAVEngineStart() override;
  void OnAVEngineStop() override;
  void OnInitSDK(int nError) override;
  void OnCaptureVideoFirstFrame() override;
  void OnUpdatePublishTargetState(int errorCode, const char* streamID, int seq) override;
  void OnLoginChannel(const char* pszUserID,
                      const char* pszChannelID,
                      unsigned int uiErrorCode) override;
  void OnLogoutChannel(const char* pszUserID, const char* pszChannelID, unsigned int nErr) override;
  void OnPlayQualityUpdate(const char* pszStreamID,
                           int quality,
                           double videoFPS,
                           double videoKBS) override;
  void OnCountsUpdate(const char* pszUserID,
                      const char* pszChannelID,
                      unsigned int uiOnlineNums,
                      unsigned int uiOnlineCount) override;
  void OnReconnected(const char* pszUserID, const char* pszChannelID) override;
  void OnGetVideoDeviceCallback(ZEGO::AV::DeviceInfo* deviceList,
                                unsigned int uiDeviceCount) override;
  void OnGetAudioDeviceCallback(int deviceType,
                                ZEGO::AV::DeviceInfo* deviceList,
                                unsigned int uiDeviceCount) override;
  void OnPublishStateUpdate(int eState,
                            const char* pszStreamID,
                            int seq,
                            const ZEGO::AV::ZegoStreamInfo& oStreamInfo,
                            int idx) override;
  void OnPublishQualityUpdate(const char* pszStreamID,
                              ZEGO::AV::ZegoPublishQuality publishQuality,
                              int seq,
                              int idx) override;
  void OnCaptureVideoSizeChanged(int nWidth, int nHeight, int idx) override;
  void OnPreviewSnapshot(void* pImage, int idx) override;
  void OnRelayCDNStateUpdate(int reserved,
                             const char* streamID,
                             ZEGO::AV::ZegoStreamRelayCDNInfo* statesInfo,
                             unsigned int statesInfoCount) override;

  // IZegoDeviceStateCallback, IZegoAudioRecordCallback, IZegoLiveEventCallback,
  // IZegoMediaSideCallback, IZegoSoundLevelCallback, IZegoNetTypeCallback and
  // IZegoAudioObserverCallback (events and the observed-audio relay).
  void OnAudioDeviceStateChanged(int deviceType, ZEGO::AV::DeviceInfo* deviceInfo, int state) override;
  void OnVideoDeviceStateChanged(ZEGO::AV::DeviceInfo* deviceInfo, int state) override;
  void OnAudioVolumeChanged(int deviceType,
                            const char* deviceId,
                            int volumeType,
                            unsigned int volume,
                            bool bMuted) override;
  void OnDeviceError(const char* deviceName, int errorCode) override;
  using ZEGO::AV::IZegoAudioRecordCallback::OnAudioRecordCallback;
  void OnAudioRecordCallback(const unsigned char* pData,
                             int data_len,
                             int sample_rate,
                             int num_channels,
                             int bit_depth,
                             unsigned int type) override;
  void OnAVKitEvent(int event, ZEGO::AV::EventInfo* pInfo) override;
  void onRecvMediaSideInfo(const char* pszStreamID, const unsigned char* pBuf, int dataLen) override;
  void OnSoundLevelUpdate(ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* pSoundLevelList,
                          unsigned int soundLevelCount) override;
  void OnCaptureSoundLevelUpdate(ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* pCaptureSoundLevel) override;
  void OnNetTypeChange(int zegoNetType) override;
  void OnAudioObserverError(int errorCode) override;
  void OnCaptureAudioData(const unsigned char* pData,
                          int dataLen,
                          int sampleRate,
                          int numChannels,
                          int bitDepth) override;
  void OnPlaybackAudioData(const unsigned char* pData,
                           int dataLen,
                           int sampleRate,
                           int numChannels,
                           int bitDepth) override;
  void OnMixAudioData(const unsigned char* pData,
                      int dataLen,
                      int sampleRate,
                      int numChannels,
                      int bitDepth) override;
  void OnAuxAudioData(const unsigned char* pData,
                      int dataLen,
                      int sampleRate,
                      int numChannels,
                      int bitDepth) override;

  // The break tracker of the AVKit events; "now" comes from |clock|.
  void HandleKaDunEvent(int event, const std::string& stream_id);
  // Observed audio to the external audio device of publish channel 1.
  static void ForwardObservedAudio(const unsigned char* data,
                                   int length,
                                   int sample_rate,
                                   int channels,
                                   int bit_depth);
  // The clock of the break tracker (the system clock unless a test sets one).
  void set_clock(platform::base::Clock* clock) { clock_ = clock; }
  int aux_audio_type() const { return aux_audio_type_.load(); }

 private:
  friend class EngineTestAccess;

  // One page method and its handler; the table lists them all.
  struct MethodEntry {
    const char* name;
    Handler handler;
  };
  static const MethodEntry kMethodTable[];
  // The table by name, built once.
  static const std::map<std::string, Handler>& MethodTable();

  void DeliverFrame(zarn::extension::IExtensionMediaStreamDelegate* delegate,
                    const unsigned char** data,
                    int strides[4],
                    int width,
                    int height,
                    const char* stream_id);
  void LogLocked(const std::string& text);
  void LogUnlocked(const std::string& text, int level = 1);
  static void FailParams(const std::string& params, Callback* callback);
  PlayStreamInfo& PlayInfo(int channel);  // context lock held
  // After UninitSDK (the engine's stop or the page's): empties every table
  // the start, the room, the streams and the filters filled.
  void ReleaseEngineState();
  // After the SDK's answer to PlayStream(|stream|, |channel|): the channel's
  // stream is noted, and a stream that no channel plays any more (the one
  // replaced, or |stream| itself when the SDK refused it) loses its page
  // parameters and break starts.
  void NotePlayedStream(const std::string& stream, unsigned int channel, bool played);

  // The page methods' handlers, one per method, all of one shape: read the
  // members with a ParamReader (any failure answers FailParams), call the
  // SDK, answer with AnswerRet and write the log line, under the context
  // lock (LogLocked) or not (LogUnlocked).
  //
  // SDK set-up (engine_setup_methods.cc).
  void OnCallMethod_SetLogLevel(const std::string& params, Callback* callback);
  void OnCallMethod_InitSDK(const std::string& params, Callback* callback);
  void OnCallMethod_UninitSDK(const std::string& params, Callback* callback);
  void OnCallMethod_SetCallback(const std::string& params, Callback* callback);
  void OnCallMethod_SetCallback2(const std::string& params, Callback* callback);
  void OnCallMethod_SetDeviceStateCallback(const std::string& params, Callback* callback);
  void OnCallMethod_SetLiveEventCallback(const std::string& params, Callback* callback);
  void OnCallMethod_InitPlatform(const std::string& params, Callback* callback);
  void OnCallMethod_SetBusinessType(const std::string& params, Callback* callback);
  void OnCallMethod_SetUseTestEnv(const std::string& params, Callback* callback);
  void OnCallMethod_SetUseAlphaEnv(const std::string& params, Callback* callback);
  void OnCallMethod_SetConfig(const std::string& params, Callback* callback);
  void OnCallMethod_SetZegoConfig(const std::string& params, Callback* callback);
  void OnCallMethod_SetVerbose(const std::string& params, Callback* callback);
  void OnCallMethod_UploadLog(const std::string& params, Callback* callback);
  void OnCallMethod_GetSDKVersion(const std::string& params, Callback* callback);
  void OnCallMethod_GetSDKVersion2(const std::string& params, Callback* callback);
  void OnCallMethod_SetPlatformInfo(const std::string& params, Callback* callback);
  void OnCallMethod_SetNetworkConnected(const std::string& params, Callback* callback);
  void OnCallMethod_RequireHardwareAccelerated(const std::string& params, Callback* callback);
  void OnCallMethod_SetLatencyMode(const std::string& params, Callback* callback);
  void OnCallMethod_EnableCheckPoc(const std::string& params, Callback* callback);
  // Room and playing (engine_play_methods.cc).
  void OnCallMethod_LoginChannel(const std::string& params, Callback* callback);
  void OnCallMethod_LogoutChannel(const std::string& params, Callback* callback);
  void OnCallMethod_PlayStream(const std::string& params, Callback* callback);
  void OnCallMethod_StopPlayStream(const std::string& params, Callback* callback);
  void OnCallMethod_ActivateAudioPlayStream(const std::string& params, Callback* callback);
  void OnCallMethod_ActivateVideoPlayStream(const std::string& params, Callback* callback);
  void OnCallMethod_SetPlayVolume(const std::string& params, Callback* callback);
  void OnCallMethod_SetView(const std::string& params, Callback* callback);
  void OnCallMethod_SetViewMode(const std::string& params, Callback* callback);
  void OnCallMethod_SetViewRotation(const std::string& params, Callback* callback);
  void OnCallMethod_SetPlayViewMirror(const std::string& params, Callback* callback);
  void OnCallMethod_SetPlayQualityMoniterCycle(const std::string& params, Callback* callback);
  void OnCallMethod_TakeSnapshotRender(const std::string& params, Callback* callback);
  void OnCallMethod_GetMaxPlayChannelCount(const std::string& params, Callback* callback);
  // Publishing, the encoder, publish targets and the publish mutes (engine_publish_methods.cc).
  void OnCallMethod_StartPublish2(const std::string& params, Callback* callback);
  void OnCallMethod_StopPublish(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoBitrate(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoFPS(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoEncodeResolution(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoCaptureResolution(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoKeyFrameInterval(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoEncoderRateControlConfig(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoCodecId(const std::string& params, Callback* callback);
  void OnCallMethod_SetPublishQualityMoniterCycle(const std::string& params, Callback* callback);
  void OnCallMethod_AddPublishTarget(const std::string& params, Callback* callback);
  void OnCallMethod_DeletePublishTarget(const std::string& params, Callback* callback);
  void OnCallMethod_SetCDNPublishTarget(const std::string& params, Callback* callback);
  void OnCallMethod_SetCustomPublishTarget(const std::string& params, Callback* callback);
  void OnCallMethod_EnableTrafficControl(const std::string& params, Callback* callback);
  void OnCallMethod_SetMinVideoBitrateForTrafficControl(const std::string& params,
                                                        Callback* callback);
  void OnCallMethod_MuteVideoPublish(const std::string& params, Callback* callback);
  void OnCallMethod_MuteStreamAudio(const std::string& params, Callback* callback);
  void OnCallMethod_MuteStreamVideo(const std::string& params, Callback* callback);
  void OnCallMethod_IsStreamVideoMuted(const std::string& params, Callback* callback);
  void OnCallMethod_IsStreamAudioMuted(const std::string& params, Callback* callback);
  // The preview, the camera, capture and filter factories, watermarks (engine_preview_methods.cc).
  void OnCallMethod_SetPreviewView(const std::string& params, Callback* callback);
  void OnCallMethod_SetPreviewViewMode(const std::string& params, Callback* callback);
  void OnCallMethod_StartPreview(const std::string& params, Callback* callback);
  void OnCallMethod_StopPreview(const std::string& params, Callback* callback);
  void OnCallMethod_SetPreviewRotation(const std::string& params, Callback* callback);
  void OnCallMethod_SetAppOrientation(const std::string& params, Callback* callback);
  void OnCallMethod_SetCaptureRotation(const std::string& params, Callback* callback);
  void OnCallMethod_EnablePreviewMirror(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoMirrorMode(const std::string& params, Callback* callback);
  void OnCallMethod_SetPreViewMirror(const std::string& params, Callback* callback);
  void OnCallMethod_TakeSnapshotPreview(const std::string& params, Callback* callback);
  void OnCallMethod_EnableCamera(const std::string& params, Callback* callback);
  void OnCallMethod_SetFrontCam(const std::string& params, Callback* callback);
  void OnCallMethod_EnableTorch(const std::string& params, Callback* callback);
  void OnCallMethod_SetCapturePipelineScaleMode(const std::string& params, Callback* callback);
  void OnCallMethod_SetMediaCaptureFactory(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoCaptureFactory(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoFilterFactory(const std::string& params, Callback* callback);
  void OnCallMethod_SetWaterMarkImagePath(const std::string& params, Callback* callback);
  void OnCallMethod_SetPublishWaterMarkRect(const std::string& params, Callback* callback);
  void OnCallMethod_SetPreviewWaterMarkRect(const std::string& params, Callback* callback);
  // Devices, their volumes and mutes (engine_device_methods.cc).
  void OnCallMethod_GetCameraSupportedResolution(const std::string& params, Callback* callback);
  void OnCallMethod_GetAudioDeviceList(const std::string& params, Callback* callback);
  void OnCallMethod_GetVideoDeviceList(const std::string& params, Callback* callback);
  void OnCallMethod_FreeDeviceList(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioDevice(const std::string& params, Callback* callback);
  void OnCallMethod_SetVideoDevice(const std::string& params, Callback* callback);
  void OnCallMethod_GetDefaultVideoDeviceId(const std::string& params, Callback* callback);
  void OnCallMethod_GetDefaultAudioDeviceId(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioVolumeNotify(const std::string& params, Callback* callback);
  void OnCallMethod_StopAudioVolumeNotify(const std::string& params, Callback* callback);
  void OnCallMethod_GetMicDeviceVolume(const std::string& params, Callback* callback);
  void OnCallMethod_SetMicDeviceVolume(const std::string& params, Callback* callback);
  void OnCallMethod_GetSpeakerDeviceVolume(const std::string& params, Callback* callback);
  void OnCallMethod_SetSpeakerDeviceVolume(const std::string& params, Callback* callback);
  void OnCallMethod_GetSpeakerSimpleVolume(const std::string& params, Callback* callback);
  void OnCallMethod_SetSpeakerSimpleVolume(const std::string& params, Callback* callback);
  void OnCallMethod_GetSpeakerDeviceMute(const std::string& params, Callback* callback);
  void OnCallMethod_SetSpeakerDeviceMute(const std::string& params, Callback* callback);
  void OnCallMethod_GetMicDeviceMute(const std::string& params, Callback* callback);
  void OnCallMethod_SetMicDeviceMute(const std::string& params, Callback* callback);
  void OnCallMethod_GetSpeakerSimpleMute(const std::string& params, Callback* callback);
  void OnCallMethod_SetSpeakerSimpleMute(const std::string& params, Callback* callback);
  // Microphone, speaker, audio processing and sound levels (engine_audio_methods.cc).
  void OnCallMethod_EnableMic(const std::string& params, Callback* callback);
  void OnCallMethod_EnableSpk(const std::string& params, Callback* callback);
  void OnCallMethod_SetSpeakerPhoneOn(const std::string& params, Callback* callback);
  void OnCallMethod_GetAudioRouteType(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioDeviceMode(const std::string& params, Callback* callback);
  void OnCallMethod_EnableNoiseSuppress(const std::string& params, Callback* callback);
  void OnCallMethod_SetNoiseSuppressMode(const std::string& params, Callback* callback);
  void OnCallMethod_EnableTransientNoiseSuppress(const std::string& params, Callback* callback);
  void OnCallMethod_EnableAGC(const std::string& params, Callback* callback);
  void OnCallMethod_EnableAEC(const std::string& params, Callback* callback);
  void OnCallMethod_SetAECMode(const std::string& params, Callback* callback);
  void OnCallMethod_EnableVAD(const std::string& params, Callback* callback);
  void OnCallMethod_EnableDTX(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioBitrate(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioChannelCount(const std::string& params, Callback* callback);
  void OnCallMethod_EnableLoopback(const std::string& params, Callback* callback);
  void OnCallMethod_SetLoopbackVolume(const std::string& params, Callback* callback);
  void OnCallMethod_EnableSelectedAudioRecord(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioRecordCallback(const std::string& params, Callback* callback);
  void OnCallMethod_EnableVirtualStereo(const std::string& params, Callback* callback);
  void OnCallMethod_EnableReverb(const std::string& params, Callback* callback);
  void OnCallMethod_EnableAudioEncryptDecrypt(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioEncryptDecryptCallback(const std::string& params, Callback* callback);
  void OnCallMethod_GetCaptureSoundLevel(const std::string& params, Callback* callback);
  void OnCallMethod_GetRemoteSoundLevel(const std::string& params, Callback* callback);
  void OnCallMethod_SetSoundLevelMonitorCycle(const std::string& params, Callback* callback);
  void OnCallMethod_StartSoundLevelMonitor(const std::string& params, Callback* callback);
  void OnCallMethod_StopSoundLevelMonitor(const std::string& params, Callback* callback);
  // Mixing and media side information (engine_mix_methods.cc).
  void OnCallMethod_MixStream(const std::string& params, Callback* callback);
  void OnCallMethod_SetMixStreamOutputAudioConfig(const std::string& params, Callback* callback);
  void OnCallMethod_MixEnginePlayout(const std::string& params, Callback* callback);
  void OnCallMethod_SetMixEnginePlayoutVolume(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioMixMode(const std::string& params, Callback* callback);
  void OnCallMethod_EnableMixSystemPlayout(const std::string& params, Callback* callback);
  void OnCallMethod_SetMediaSideFlags(const std::string& params, Callback* callback);
  void OnCallMethod_SendMediaSideInfo(const std::string& params, Callback* callback);
  void OnCallMethod_SetMediaSideCallback(const std::string& params, Callback* callback);
  // Media players, the external audio device and auxiliary audio (engine_player_methods.cc).
  void OnCallMethod_InitWithType(const std::string& params, Callback* callback);
  void OnCallMethod_SetVolume(const std::string& params, Callback* callback);
  void OnCallMethod_Start(const std::string& params, Callback* callback);
  void OnCallMethod_Stop(const std::string& params, Callback* callback);
  void OnCallMethod_Pause(const std::string& params, Callback* callback);
  void OnCallMethod_Resume(const std::string& params, Callback* callback);
  void OnCallMethod_GetDuration(const std::string& params, Callback* callback);
  void OnCallMethod_GetCurrentDuration(const std::string& params, Callback* callback);
  void OnCallMethod_GetAudioStreamCount(const std::string& params, Callback* callback);
  void OnCallMethod_SeekTo(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioStream(const std::string& params, Callback* callback);
  void OnCallMethod_SetPlayerType(const std::string& params, Callback* callback);
  void OnCallMethod_EnableExternalAudioDevice(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioSrcForAuxiliaryPublishChannel(const std::string& params,
                                                          Callback* callback);
  void OnCallMethod_StartCapture(const std::string& params, Callback* callback);
  void OnCallMethod_StopCapture(const std::string& params, Callback* callback);
  void OnCallMethod_StartRender(const std::string& params, Callback* callback);
  void OnCallMethod_StopRender(const std::string& params, Callback* callback);
  void OnCallMethod_SetAudioAuxSource(const std::string& params, Callback* callback);
  void OnCallMethod_StartAudioExCapture(const std::string& params, Callback* callback);
  void OnCallMethod_SetAUXAudioType(const std::string& params, Callback* callback);
  void OnCallMethod_EnableAux(const std::string& params, Callback* callback);
  void OnCallMethod_SetAuxCallback(const std::string& params, Callback* callback);
  void OnCallMethod_SetAuxVolume(const std::string& params, Callback* callback);
  void OnCallMethod_MuteLocalBackground(const std::string& params, Callback* callback);
  // Steps several handlers share. The end of an external-audio call: its
  // code logged with the page's value under |key|; any code but 0 answers
  // the parameters' failure.
  void AnswerExternalAudio(const char* method,
                           const char* key,
                           int value,
                           int code,
                           const std::string& params,
                           Callback* callback);
  // A device list (of audio devices of the page's "deviceType" when |kind|
  // is 0 or more, else of cameras) and a default device id (the same kinds).
  void DeviceList(const char* method, int kind, const std::string& params, Callback* callback);
  void DefaultDeviceId(int kind, Callback* callback);
  // The publish mute getters' answer and log lines.
  void AnswerPublishMuted(const char* method,
                          bool muted,
                          const std::string& params,
                          Callback* callback);

  ExtensionContext* context_ = nullptr;
  std::unique_ptr<ZegoVideoRenderCallback> render_callback_;
  std::unique_ptr<ZegoMixStreamCallback> mix_stream_callback_;
  const std::map<std::string, Handler>* method_table_ = nullptr;  // set by Initialize
  bool sdk_inited_ = false;
  bool channel_logged_in_ = false;
  std::map<std::string, Json::Value> play_stream_params_;  // context lock
  std::atomic<bool> preview_mirror_{false};
  std::atomic<bool> play_view_mirror_{false};
  bool audio_publish_muted_ = false;
  bool video_publish_muted_ = false;
  std::map<int, PlayStreamInfo> playstream_infos_;  // context lock
  // The stream each play channel plays now ("" for none), whichever form of
  // PlayStream started it. The SDK plays one stream on a channel: a play on a
  // busy channel replaces its stream, which then takes its page parameters
  // and break starts with it as a stop does.
  std::array<std::string, kMaxPlayChannels> channel_streams_;  // context lock
  PlayStreamInfo scratch_play_info_;                  // context lock
  // The break starts; the SDK may deliver live events on several threads.
  std::mutex kadun_mutex_;
  std::map<std::string, int64_t> kadun_starts_7_;
  std::map<std::string, int64_t> kadun_starts_9_;
  platform::base::Clock* clock_;
  std::atomic<bool> started_in_recovery_{false};
  std::atomic<int32_t> aux_audio_type_{4};
  // Every factory handed to the SDK, freed once the SDK has forgotten them
  // (after its UninitSDK, the engine's stop or the page's).
  std::vector<std::unique_ptr<VideoFilterFactoryGlue>> filter_factories_;
  const std::atomic<bool>* recovering_;
};

}  // namespace ems

#endif  // PLUGINS_BRENLOW_ZEGO_MEDIA_STREAM_ENGINE_H_
