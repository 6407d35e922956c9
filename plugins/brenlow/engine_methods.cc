// The method table: the page methods of SDK set-up, the room, playing,
// publishing and preview, in the order the pages know them.
#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

void ZegoMediaStreamEngine::RegisterMethods() {
  method_table_.clear();
  method_table_["SetLogLevel"] = &ZegoMediaStreamEngine::OnCallMethod_SetLogLevel;
  method_table_["InitSDK"] = &ZegoMediaStreamEngine::OnCallMethod_InitSDK;
  method_table_["UninitSDK"] = &ZegoMediaStreamEngine::OnCallMethod_UninitSDK;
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
  method_table_["GetSDKVersion"] = &ZegoMediaStreamEngine::OnCallMethod_GetSDKVersion;
  method_table_["GetSDKVersion2"] = &ZegoMediaStreamEngine::OnCallMethod_GetSDKVersion2;
  method_table_["SetLiveEventCallback"] = &ZegoMediaStreamEngine::OnCallMethod_SetLiveEventCallback;
  method_table_["SetNetworkConnected"] = &ZegoMediaStreamEngine::OnCallMethod_SetNetworkConnected;
  method_table_["SetVideoEncoderRateControlConfig"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoEncoderRateControlConfig;
  method_table_["SetVideoFilterFactory"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoFilterFactory;
  method_table_["SetWaterMarkImagePath"] = &ZegoMediaStreamEngine::OnCallMethod_SetWaterMarkImagePath;
  method_table_["SetPublishWaterMarkRect"] = &ZegoMediaStreamEngine::OnCallMethod_SetPublishWaterMarkRect;
  method_table_["SetPreviewWaterMarkRect"] = &ZegoMediaStreamEngine::OnCallMethod_SetPreviewWaterMarkRect;
  method_table_["SetPlayQualityMoniterCycle"] = &ZegoMediaStreamEngine::OnCallMethod_SetPlayQualityMoniterCycle;
  method_table_["SetPublishQualityMoniterCycle"] = &ZegoMediaStreamEngine::OnCallMethod_SetPublishQualityMoniterCycle;
  method_table_["SetCustomPublishTarget"] = &ZegoMediaStreamEngine::OnCallMethod_SetCustomPublishTarget;
  method_table_["SetUseTestEnv"] = &ZegoMediaStreamEngine::OnCallMethod_SetUseTestEnv;
  method_table_["SetUseAlphaEnv"] = &ZegoMediaStreamEngine::OnCallMethod_SetUseAlphaEnv;
  method_table_["SetCapturePipelineScaleMode"] = &ZegoMediaStreamEngine::OnCallMethod_SetCapturePipelineScaleMode;
  method_table_["EnableCheckPoc"] = &ZegoMediaStreamEngine::OnCallMethod_EnableCheckPoc;
  method_table_["SetLatencyMode"] = &ZegoMediaStreamEngine::OnCallMethod_SetLatencyMode;
  method_table_["EnableTrafficControl"] = &ZegoMediaStreamEngine::OnCallMethod_EnableTrafficControl;
  method_table_["SetConfig"] = &ZegoMediaStreamEngine::OnCallMethod_SetConfig;
  method_table_["AddPublishTarget"] = &ZegoMediaStreamEngine::OnCallMethod_AddPublishTarget;
  method_table_["SetCDNPublishTarget"] = &ZegoMediaStreamEngine::OnCallMethod_SetCDNPublishTarget;
  method_table_["DeletePublishTarget"] = &ZegoMediaStreamEngine::OnCallMethod_DeletePublishTarget;
  method_table_["SetMinVideoBitrateForTrafficControl"] = &ZegoMediaStreamEngine::OnCallMethod_SetMinVideoBitrateForTrafficControl;
  method_table_["MuteVideoPublish"] = &ZegoMediaStreamEngine::OnCallMethod_MuteVideoPublish;
  method_table_["SetVideoCaptureFactory"] = &ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureFactory;
  method_table_["SetCaptureRotation"] = &ZegoMediaStreamEngine::OnCallMethod_SetCaptureRotation;
  method_table_["SetZegoConfig"] = &ZegoMediaStreamEngine::OnCallMethod_SetZegoConfig;
  method_table_["SetPreViewMirror"] = &ZegoMediaStreamEngine::OnCallMethod_SetPreViewMirror;
  method_table_["SetPlayViewMirror"] = &ZegoMediaStreamEngine::OnCallMethod_SetPlayViewMirror;
  method_table_["IsStreamVideoMuted"] = &ZegoMediaStreamEngine::OnCallMethod_IsStreamVideoMuted;
  method_table_["IsStreamAudioMuted"] = &ZegoMediaStreamEngine::OnCallMethod_IsStreamAudioMuted;
  method_table_["MuteStreamAudio"] = &ZegoMediaStreamEngine::OnCallMethod_MuteStreamAudio;
  method_table_["MuteStreamVideo"] = &ZegoMediaStreamEngine::OnCallMethod_MuteStreamVideo;
}

}  // namespace ems
