// The method table: every page method of the engine.
#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

// Fills the table that maps a method name to a member function pointer. The pointers carry no
// object, so whoever calls one has to supply the engine instance. All handlers are assigned into
// the same table and must therefore fit its one value type. To add a method, declare an
// OnCallMethod_ member with that signature and enter it here or in RegisterMediaMethods.
void ZegoMediaStreamEngine::RegisterMethods() {
  // Starting from an empty table lets this run again without leaving stale entries behind. It has
  // to stay first: clearing any later would throw away names already entered.
  method_table_.clear();
  // In this list the key and the handler are written out separately, so the compiler checks that
  // the handler exists but not that the string agrees with it. A mistyped key still compiles and
  // simply registers a different name.
  method_table_["SetLogLevel"] = &ZegoMediaStreamEngine::OnCallMethod_SetLogLevel;
  method_table_["InitSDK"] = &ZegoMediaStreamEngine::OnCallMethod_InitSDK;
  method_table_["UninitSDK"] = &ZegoMediaStreamEngine::OnCallMethod_UninitSDK;
  // SetCallback and SetCallback2 are separate entries with separate handlers; a change to one does
  // not carry over to the other.
  method_table_["SetCallback"] = &ZegoMediaStreamEngine::OnCallMethod_SetCallback;
  method_table_["SetDeviceStateCallback"] = &ZegoMediaStreamEngine::OnCallMethod_SetDeviceStateCallback;
  method_table_["LoginChannel"] = &ZegoMediaStreamEngine::OnCallMethod_LoginChannel;
  method_table_["LogoutChannel"] = &ZegoMediaStreamEngine::OnCallMethod_LogoutChannel;
  method_table_["PlayStream"] = &ZegoMediaStreamEngine::OnCallMethod_PlayStream;
  method_table_["StopPlayStream"] = &ZegoMediaStreamEngine::OnCallMethod_StopPlayStream;
  method_table_["SetView"] = &ZegoMediaStreamEngine::OnCallMethod_SetView;
  method_table_["SetViewMode"] = &ZegoMediaStreamEngine::OnCallMethod_SetViewMode;
  method_table_["SetPreviewView"] = &ZegoMediaStreamEngine::OnCallMethod_SetPreviewView;
  method_table_["SetPreviewViewMode"] = &ZegoMediaStreamEngine::OnCallMethod_SetPreviewViewMode;
  method_table_["StartPreview"] = &ZegoMediaStreamEngine::OnCallMethod_StartPreview;
  method_table_["StopPreview"] = &ZegoMediaStreamEngine::OnCallMethod_StopPreview;
  // The key includes the 2, and there is no plain StartPublish entry in either function, so a page
  // has to use exactly this name. Its counterpart StopPublish has no suffix.
  method_table_["StartPublish2"] = &ZegoMediaStreamEngine::OnCallMethod_StartPublish2;
  method_table_["StopPublish"] = &ZegoMediaStreamEngine::OnCallMethod_StopPublish;
  method_table_["SetVideoBitrate"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoBitrate;
  method_table_["SetVideoFPS"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoFPS;
  method_table_["SetVideoEncodeResolution"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoEncodeResolution;
  method_table_["SetVideoCaptureResolution"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureResolution;
  method_table_["SetFrontCam"] = &ZegoMediaStreamEngine::OnCallMethod_SetFrontCam;
  method_table_["EnableCamera"] = &ZegoMediaStreamEngine::OnCallMethod_EnableCamera;
  method_table_["EnableTorch"] = &ZegoMediaStreamEngine::OnCallMethod_EnableTorch;
  method_table_["TakeSnapshotPreview"] = &ZegoMediaStreamEngine::OnCallMethod_TakeSnapshotPreview;
  method_table_["TakeSnapshotRender"] = &ZegoMediaStreamEngine::OnCallMethod_TakeSnapshotRender;
  method_table_["RequireHardwareAccelerated"] = &ZegoMediaStreamEngine::OnCallMethod_RequireHardwareAccelerated;
  method_table_["UploadLog"] = &ZegoMediaStreamEngine::OnCallMethod_UploadLog;
  method_table_["SetVerbose"] = &ZegoMediaStreamEngine::OnCallMethod_SetVerbose;
  method_table_["SetVideoKeyFrameInterval"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoKeyFrameInterval;
  method_table_["InitPlatform"] = &ZegoMediaStreamEngine::OnCallMethod_InitPlatform;
  method_table_["SetBusinessType"] = &ZegoMediaStreamEngine::OnCallMethod_SetBusinessType;
  method_table_["GetMaxPlayChannelCount"] = &ZegoMediaStreamEngine::OnCallMethod_GetMaxPlayChannelCount;
  method_table_["SetMediaCaptureFactory"] = &ZegoMediaStreamEngine::OnCallMethod_SetMediaCaptureFactory;
  method_table_["SetAudioPrep2"] = &ZegoMediaStreamEngine::OnCallMethod_InitPlatform;
  method_table_["SetCallback2"] = &ZegoMediaStreamEngine::OnCallMethod_SetCallback2;
  method_table_["SetViewRotation"] = &ZegoMediaStreamEngine::OnCallMethod_SetViewRotation;
  method_table_["SetPreviewRotation"] = &ZegoMediaStreamEngine::OnCallMethod_SetPreviewRotation;
  method_table_["SetAppOrientation"] = &ZegoMediaStreamEngine::OnCallMethod_SetAppOrientation;
  method_table_["SetPlayVolume"] = &ZegoMediaStreamEngine::OnCallMethod_SetPlayVolume;
  method_table_["ActivateAudioPlayStream"] = &ZegoMediaStreamEngine::OnCallMethod_ActivateAudioPlayStream;
  method_table_["ActivateVideoPlayStream"] = &ZegoMediaStreamEngine::OnCallMethod_ActivateVideoPlayStream;
  method_table_["SetVideoCodecId"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoCodecId;
  method_table_["EnablePreviewMirror"] = &ZegoMediaStreamEngine::OnCallMethod_EnablePreviewMirror;
  method_table_["SetVideoMirrorMode"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoMirrorMode;
  method_table_["SetPlatformInfo"] = &ZegoMediaStreamEngine::OnCallMethod_SetPlatformInfo;
  // The two version queries are kept as distinct names with their own handlers, so each can answer
  // in its own form without affecting callers of the other.
  method_table_["GetSDKVersion"] = &ZegoMediaStreamEngine::OnCallMethod_GetSDKVersion;
  method_table_["GetSDKVersion2"] = &ZegoMediaStreamEngine::OnCallMethod_GetSDKVersion2;
  method_table_["SetLiveEventCallback"] = &ZegoMediaStreamEngine::OnCallMethod_SetLiveEventCallback;
  method_table_["SetNetworkConnected"] = &ZegoMediaStreamEngine::OnCallMethod_SetNetworkConnected;
  method_table_["SetVideoEncoderRateControlConfig"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoEncoderRateControlConfig;
  method_table_["SetVideoFilterFactory"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoFilterFactory;
  method_table_["SetWaterMarkImagePath"] = &ZegoMediaStreamEngine::OnCallMethod_SetWaterMarkImagePath;
  method_table_["SetPublishWaterMarkRect"] = &ZegoMediaStreamEngine::OnCallMethod_SetPublishWaterMarkRect;
  method_table_["SetPreviewWaterMarkRect"] = &ZegoMediaStreamEngine::OnCallMethod_SetPreviewWaterMarkRect;
  // Moniter is spelled this way in both the key and the handler, here and in the publish entry
  // below. Respelling the key would change the name pages call, and respelling the handler must be
  // done together with its declaration.
  method_table_["SetPlayQualityMoniterCycle"] = &ZegoMediaStreamEngine::OnCallMethod_SetPlayQualityMoniterCycle;
  method_table_["SetPublishQualityMoniterCycle"] = &ZegoMediaStreamEngine::OnCallMethod_SetPublishQualityMoniterCycle;
  method_table_["SetCustomPublishTarget"] = &ZegoMediaStreamEngine::OnCallMethod_SetCustomPublishTarget;
  // The test and alpha environment switches are two independent entries, not one method with a
  // mode argument.
  method_table_["SetUseTestEnv"] = &ZegoMediaStreamEngine::OnCallMethod_SetUseTestEnv;
  method_table_["SetUseAlphaEnv"] = &ZegoMediaStreamEngine::OnCallMethod_SetUseAlphaEnv;
  method_table_["SetCapturePipelineScaleMode"] = &ZegoMediaStreamEngine::OnCallMethod_SetCapturePipelineScaleMode;
  method_table_["EnableCheckPoc"] = &ZegoMediaStreamEngine::OnCallMethod_EnableCheckPoc;
  method_table_["SetLatencyMode"] = &ZegoMediaStreamEngine::OnCallMethod_SetLatencyMode;
  method_table_["EnableTrafficControl"] = &ZegoMediaStreamEngine::OnCallMethod_EnableTrafficControl;
  // SetConfig and SetZegoConfig, further down, are different methods with different handlers,
  // despite the similar names.
  method_table_["SetConfig"] = &ZegoMediaStreamEngine::OnCallMethod_SetConfig;
  method_table_["AddPublishTarget"] = &ZegoMediaStreamEngine::OnCallMethod_AddPublishTarget;
  method_table_["SetCDNPublishTarget"] = &ZegoMediaStreamEngine::OnCallMethod_SetCDNPublishTarget;
  method_table_["DeletePublishTarget"] = &ZegoMediaStreamEngine::OnCallMethod_DeletePublishTarget;
  method_table_["SetMinVideoBitrateForTrafficControl"] = &ZegoMediaStreamEngine::OnCallMethod_SetMinVideoBitrateForTrafficControl;
  method_table_["MuteVideoPublish"] = &ZegoMediaStreamEngine::OnCallMethod_MuteVideoPublish;
  method_table_["SetVideoCaptureFactory"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureFactory;
  method_table_["SetCaptureRotation"] = &ZegoMediaStreamEngine::OnCallMethod_SetCaptureRotation;
  method_table_["SetZegoConfig"] = &ZegoMediaStreamEngine::OnCallMethod_SetZegoConfig;
  // Note the capital V in SetPreViewMirror, unlike SetPreviewView or EnablePreviewMirror. Strings
  // that differ only in case are different keys, so the capital has to be kept as it is.
  method_table_["SetPreViewMirror"] = &ZegoMediaStreamEngine::OnCallMethod_SetPreViewMirror;
  method_table_["SetPlayViewMirror"] = &ZegoMediaStreamEngine::OnCallMethod_SetPlayViewMirror;
  // The two queries and the two setters that follow put their words in a different order:
  // IsStreamVideoMuted asks, MuteStreamVideo sets. Audio and video have separate handlers in both
  // pairs.
  method_table_["IsStreamVideoMuted"] = &ZegoMediaStreamEngine::OnCallMethod_IsStreamVideoMuted;
  method_table_["IsStreamAudioMuted"] = &ZegoMediaStreamEngine::OnCallMethod_IsStreamAudioMuted;
  method_table_["MuteStreamAudio"] = &ZegoMediaStreamEngine::OnCallMethod_MuteStreamAudio;
  method_table_["MuteStreamVideo"] = &ZegoMediaStreamEngine::OnCallMethod_MuteStreamVideo;
  // This adds to the same table, so it must come after the clear above. It also runs last, which
  // means a name entered in both functions would end up with the handler given there. Calling it
  // alone would leave the table without the entries listed above.
  RegisterMediaMethods();
}

// Devices, volumes, audio processing, sound levels, mixing, side information,
// media players, the external audio device and auxiliary audio.
void ZegoMediaStreamEngine::RegisterMediaMethods() {
// Builds the key and the handler from one word, so the two cannot drift apart.
// BRENLOW_REGISTER(Pause) becomes method_table_["Pause"] =
// &ZegoMediaStreamEngine::OnCallMethod_Pause; and a misspelt word fails to compile for want of
// such a member. The semicolon is part of the macro, which is why the uses below have none. Since
// # and ## take their argument unexpanded, a macro that happens to share a method's name does not
// alter the key.
#define BRENLOW_REGISTER(Method) method_table_[#Method] = &ZegoMediaStreamEngine::OnCallMethod_##Method;
  // Short names in this list, such as Start, Stop, Pause, Resume and SetVolume, share one flat
  // table with the engine's other methods. A second feature wanting one of them needs a name of
  // its own, because registering the same key again replaces the earlier handler without any
  // warning. The order of these lines does not matter as long as the names stay distinct. An entry
  // whose handler name must differ from its key cannot use the macro and needs a written-out
  // assignment like those in RegisterMethods.
  BRENLOW_REGISTER(GetCameraSupportedResolution)
  BRENLOW_REGISTER(GetAudioDeviceList)
  BRENLOW_REGISTER(GetVideoDeviceList)
  BRENLOW_REGISTER(FreeDeviceList)
  BRENLOW_REGISTER(SetAudioDevice)
  BRENLOW_REGISTER(SetVideoDevice)
  BRENLOW_REGISTER(GetDefaultVideoDeviceId)
  BRENLOW_REGISTER(GetDefaultAudioDeviceId)
  BRENLOW_REGISTER(SetAudioVolumeNotify)
  BRENLOW_REGISTER(StopAudioVolumeNotify)
  BRENLOW_REGISTER(GetMicDeviceVolume)
  BRENLOW_REGISTER(SetMicDeviceVolume)
  BRENLOW_REGISTER(GetSpeakerDeviceVolume)
  BRENLOW_REGISTER(SetSpeakerDeviceVolume)
  BRENLOW_REGISTER(GetSpeakerSimpleVolume)
  BRENLOW_REGISTER(SetSpeakerSimpleVolume)
  BRENLOW_REGISTER(GetSpeakerDeviceMute)
  BRENLOW_REGISTER(SetSpeakerDeviceMute)
  BRENLOW_REGISTER(GetMicDeviceMute)
  BRENLOW_REGISTER(SetMicDeviceMute)
  BRENLOW_REGISTER(GetSpeakerSimpleMute)
  BRENLOW_REGISTER(SetSpeakerSimpleMute)
  BRENLOW_REGISTER(EnableMic)
  BRENLOW_REGISTER(EnableSpk)
  BRENLOW_REGISTER(SetSpeakerPhoneOn)
  BRENLOW_REGISTER(GetAudioRouteType)
  BRENLOW_REGISTER(SetAudioDeviceMode)
  BRENLOW_REGISTER(EnableNoiseSuppress)
  BRENLOW_REGISTER(SetNoiseSuppressMode)
  BRENLOW_REGISTER(EnableTransientNoiseSuppress)
  BRENLOW_REGISTER(EnableAGC)
  BRENLOW_REGISTER(EnableAEC)
  BRENLOW_REGISTER(SetAECMode)
  BRENLOW_REGISTER(EnableVAD)
  BRENLOW_REGISTER(EnableDTX)
  BRENLOW_REGISTER(SetAudioBitrate)
  BRENLOW_REGISTER(SetAudioChannelCount)
  BRENLOW_REGISTER(EnableLoopback)
  BRENLOW_REGISTER(SetLoopbackVolume)
  BRENLOW_REGISTER(EnableSelectedAudioRecord)
  BRENLOW_REGISTER(SetAudioRecordCallback)
  BRENLOW_REGISTER(EnableVirtualStereo)
  BRENLOW_REGISTER(EnableReverb)
  BRENLOW_REGISTER(EnableAudioEncryptDecrypt)
  BRENLOW_REGISTER(SetAudioEncryptDecryptCallback)
  BRENLOW_REGISTER(GetCaptureSoundLevel)
  BRENLOW_REGISTER(GetRemoteSoundLevel)
  BRENLOW_REGISTER(SetSoundLevelMonitorCycle)
  BRENLOW_REGISTER(StartSoundLevelMonitor)
  BRENLOW_REGISTER(StopSoundLevelMonitor)
  BRENLOW_REGISTER(MixStream)
  BRENLOW_REGISTER(SetMixStreamOutputAudioConfig)
  BRENLOW_REGISTER(MixEnginePlayout)
  BRENLOW_REGISTER(SetMixEnginePlayoutVolume)
  BRENLOW_REGISTER(SetAudioMixMode)
  BRENLOW_REGISTER(EnableMixSystemPlayout)
  BRENLOW_REGISTER(SetMediaSideFlags)
  BRENLOW_REGISTER(SendMediaSideInfo)
  BRENLOW_REGISTER(SetMediaSideCallback)
  BRENLOW_REGISTER(InitWithType)
  BRENLOW_REGISTER(SetVolume)
  BRENLOW_REGISTER(Start)
  BRENLOW_REGISTER(Stop)
  BRENLOW_REGISTER(Pause)
  BRENLOW_REGISTER(Resume)
  BRENLOW_REGISTER(SeekTo)
  BRENLOW_REGISTER(GetDuration)
  BRENLOW_REGISTER(GetCurrentDuration)
  BRENLOW_REGISTER(SetAudioStream)
  BRENLOW_REGISTER(SetPlayerType)
  BRENLOW_REGISTER(GetAudioStreamCount)
  BRENLOW_REGISTER(EnableExternalAudioDevice)
  BRENLOW_REGISTER(SetAudioSrcForAuxiliaryPublishChannel)
  BRENLOW_REGISTER(StartCapture)
  BRENLOW_REGISTER(StopCapture)
  BRENLOW_REGISTER(StartRender)
  BRENLOW_REGISTER(StopRender)
  BRENLOW_REGISTER(SetAudioAuxSource)
  BRENLOW_REGISTER(StartAudioExCapture)
  BRENLOW_REGISTER(SetAUXAudioType)
  BRENLOW_REGISTER(EnableAux)
  BRENLOW_REGISTER(SetAuxCallback)
  BRENLOW_REGISTER(SetAuxVolume)
  BRENLOW_REGISTER(MuteLocalBackground)
#undef BRENLOW_REGISTER
}


}  // namespace ems
