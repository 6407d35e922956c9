// Page methods of publishing and preview.
#include "plugins/brenlow/page_paths.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_callback_objects.h"
#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

using brenlow::ParamReader;

namespace {
std::string Digit(bool value) {
  return value ? "1" : "0";
}
}  // namespace

void ZegoMediaStreamEngine::OnCallMethod_StopPublish(const std::string& params, Callback* callback) {
  int flag = 0;
  std::string pszMsg;
  int idx = 0;
  if (!ParamReader(params).Int("flag", &flag).Text("pszMsg", &pszMsg).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::StopPublish(flag, pszMsg.c_str(), idx), callback);
  LogLocked("zego::StopPublish" + std::to_string(idx) + "flag=" + std::to_string(flag));
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewView(const std::string& params, Callback* callback) {
  unsigned int idx = 0;
  if (!ParamReader(params).Uint("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetPreviewView(nullptr, static_cast<int>(idx)), callback);
  LogLocked("zego::SetPreviewViewidx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewViewMode(const std::string& params, Callback* callback) {
  unsigned int mode = 0;
  unsigned int idx = 0;
  if (!ParamReader(params).Uint("mode", &mode).Uint("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetPreviewViewMode(static_cast<int>(mode), static_cast<int>(idx)), callback);
  LogLocked("zego::SetPreviewViewModeidx=" + std::to_string(idx) + " mode=" + std::to_string(mode));
}

void ZegoMediaStreamEngine::OnCallMethod_StartPreview(const std::string& params, Callback* callback) {
  unsigned int idx = 0;
  if (!ParamReader(params).Uint("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::StartPreview(static_cast<int>(idx)), callback);
  LogLocked("zego::StartPreviewidx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_StopPreview(const std::string& params, Callback* callback) {
  unsigned int idx = 0;
  if (!ParamReader(params).Uint("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::StopPreview(static_cast<int>(idx)), callback);
  LogLocked("zego::StopPreviewidx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewRotation(const std::string& params, Callback* callback) {
  int nRotation = 0;
  int idx = 0;
  if (!ParamReader(params).Int("nRotation", &nRotation).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetPreviewRotation(nRotation, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAppOrientation(const std::string& params, Callback* callback) {
  int nOrientation = 0;
  int idx = 0;
  if (!ParamReader(params).Int("nOrientation", &nOrientation).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetAppOrientation(nOrientation, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCaptureRotation(const std::string& params, Callback* callback) {
  int nRotation = 0;
  int idx = 0;
  if (!ParamReader(params).Int("nRotation", &nRotation).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(false, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoMirrorMode(const std::string& params, Callback* callback) {
  int mode = 0;
  int idx = 0;
  if (!ParamReader(params).Int("mode", &mode).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetVideoMirrorMode(mode, idx), callback);
  LogLocked("zego::SetVideoMirrorMode mode=" + std::to_string(mode) + " idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_TakeSnapshotPreview(const std::string& params, Callback* callback) {
  int idx = 0;
  if (!ParamReader(params).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::TakeSnapshotPreview(idx), callback);
  LogLocked("zego::TakeSnapshotPreview idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_EnableCamera(const std::string& params, Callback* callback) {
  bool bEnable = false;
  int idx = 0;
  if (!ParamReader(params).Bool("bEnable", &bEnable).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::EnableCamera(bEnable, idx), callback);
  LogLocked("zego::EnableCamera bEnable=" + Digit(bEnable) + " idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetFrontCam(const std::string& params, Callback* callback) {
  bool bFront = false;
  int idx = 0;
  if (!ParamReader(params).Bool("bFront", &bFront).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetFrontCam(bFront, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableTorch(const std::string& params, Callback* callback) {
  bool bEnable = false;
  int idx = 0;
  if (!ParamReader(params).Bool("bEnable", &bEnable).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::EnableTorch(bEnable, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoBitrate(const std::string& params, Callback* callback) {
  int nBitrate = 0;
  int idx = 0;
  if (!ParamReader(params).Int("nBitrate", &nBitrate).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetVideoBitrate(nBitrate, idx), callback);
  LogLocked("zego::SetVideoBitrate nBitrate=" + std::to_string(nBitrate) + "idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoFPS(const std::string& params, Callback* callback) {
  int nFps = 0;
  int idx = 0;
  if (!ParamReader(params).Int("nFps", &nFps).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetVideoFPS(nFps, idx), callback);
  LogLocked("zego::SetVideoFPS nFps=" + std::to_string(nFps) + "idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoEncodeResolution(const std::string& params, Callback* callback) {
  int nWidth = 0;
  int nHeight = 0;
  int idx = 0;
  if (!ParamReader(params).Int("nWidth", &nWidth).Int("nHeight", &nHeight).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetVideoEncodeResolution(nWidth, nHeight, idx), callback);
  LogLocked("zego::SetVideoEncodeResolution nWidth=" + std::to_string(nWidth) + "nHeight=" + std::to_string(nHeight) + "idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureResolution(const std::string& params, Callback* callback) {
  int nWidth = 0;
  int nHeight = 0;
  int idx = 0;
  if (!ParamReader(params).Int("nWidth", &nWidth).Int("nHeight", &nHeight).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetVideoCaptureResolution(nWidth, nHeight, idx), callback);
  LogLocked("zego::SetVideoCaptureResolution nWidth=" + std::to_string(nWidth) + "nHeight=" + std::to_string(nHeight) + "idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoKeyFrameInterval(const std::string& params, Callback* callback) {
  int nIntervalSecond = 0;
  int idx = 0;
  if (!ParamReader(params).Int("nIntervalSecond", &nIntervalSecond).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetVideoKeyFrameInterval(nIntervalSecond, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoEncoderRateControlConfig(const std::string& params, Callback* callback) {
  int strategy = 0;
  int encoderCRF = 0;
  int idx = 0;
  if (!ParamReader(params).Int("strategy", &strategy).Int("encoderCRF", &encoderCRF).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetVideoEncoderRateControlConfig(strategy, encoderCRF, idx), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCapturePipelineScaleMode(const std::string& params, Callback* callback) {
  int scaleMode = 0;
  if (!ParamReader(params).Int("scaleMode", &scaleMode).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetCapturePipelineScaleMode(scaleMode), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureFactory(const std::string& params, Callback* callback) {
  bool bUseVideoCapture = false;
  if (!ParamReader(params).Bool("bUseVideoCapture", &bUseVideoCapture).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::VCAP::SetVideoCaptureFactory(nullptr, 0), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPublishWaterMarkRect(const std::string& params, Callback* callback) {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int idx = 0;
  if (!ParamReader(params).Int("left", &left).Int("top", &top).Int("right", &right).Int("bottom", &bottom).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetPublishWaterMarkRect(left, top, right, bottom, idx), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewWaterMarkRect(const std::string& params, Callback* callback) {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int idx = 0;
  if (!ParamReader(params).Int("left", &left).Int("top", &top).Int("right", &right).Int("bottom", &bottom).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetPreviewWaterMarkRect(left, top, right, bottom, idx), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPublishQualityMoniterCycle(const std::string& params, Callback* callback) {
  int timeInMS = 0;
  if (!ParamReader(params).Int("timeInMS", &timeInMS).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetPublishQualityMoniterCycle(static_cast<unsigned int>(timeInMS)), callback);
  LogLocked("OnCallMethod_SetPublishQualityMoniterCycle timeInMS=" + std::to_string(timeInMS));
}

void ZegoMediaStreamEngine::OnCallMethod_AddPublishTarget(const std::string& params, Callback* callback) {
  std::string strTarget;
  std::string pszStreamID;
  if (!ParamReader(params).Text("strTarget", &strTarget).Text("pszStreamID", &pszStreamID).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::AddPublishTarget(strTarget.c_str(), pszStreamID.c_str()), callback);
  LogLocked("zego::AddPublishTargetstrTarget=" + strTarget + " pszStreamID=" + pszStreamID);
}

void ZegoMediaStreamEngine::OnCallMethod_DeletePublishTarget(const std::string& params, Callback* callback) {
  std::string strTarget;
  std::string pszStreamID;
  if (!ParamReader(params).Text("strTarget", &strTarget).Text("pszStreamID", &pszStreamID).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::DeletePublishTarget(strTarget.c_str(), pszStreamID.c_str()), callback);
  LogLocked("zego::DeletePublishTargetstrTarget=" + strTarget + " pszStreamID=" + pszStreamID);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCDNPublishTarget(const std::string& params, Callback* callback) {
  std::string pRtmpUrl;
  if (!ParamReader(params).Text("pRtmpUrl", &pRtmpUrl).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetCDNPublishTarget(pRtmpUrl.c_str(), 0), true), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCustomPublishTarget(const std::string& params, Callback* callback) {
  std::string pRtmpUrl;
  int idx = 0;
  if (!ParamReader(params).Text("pRtmpUrl", &pRtmpUrl).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetCustomPublishTarget(pRtmpUrl.c_str(), idx), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableTrafficControl(const std::string& params, Callback* callback) {
  int properites = 0;
  bool bEnable = false;
  if (!ParamReader(params).Int("properites", &properites).Bool("bEnable", &bEnable).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::EnableTrafficControl(properites, bEnable, 0), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMinVideoBitrateForTrafficControl(const std::string& params, Callback* callback) {
  int nBitrate = 0;
  int mode = 0;
  if (!ParamReader(params).Int("nBitrate", &nBitrate).Int("mode", &mode).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetMinVideoBitrateForTrafficControl(nBitrate, mode, 0), 0), callback);
  LogLocked("zego::SetMinVideoBitrateForTrafficControlnBitrate=" + std::to_string(nBitrate) + " mode=" + std::to_string(mode));
}

void ZegoMediaStreamEngine::OnCallMethod_MuteVideoPublish(const std::string& params, Callback* callback) {
  bool mute = false;
  int idx = 0;
  if (!ParamReader(params).Bool("mute", &mute).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::MuteVideoPublish(mute, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StartPublish2(const std::string& params,
                                                       Callback* callback) {
  std::string title, stream;
  int seq = 0, idx = 0, flag = 0;
  ParamReader p(params);
  p.Text("pszTitle", &title).Text("pszStreamID", &stream).Int("seq", &seq).Int("idx", &idx)
      .Int("flag", &flag);
  if (!p.ok())
    return FailParams(params, callback);
  const Json::Value* class_type = p.root().find("classType", "classType" + 9);
  AnswerRet(ZEGO::AV::StartPublish2(title.c_str(), stream.c_str(), flag, seq, idx), callback);
  std::lock_guard<std::recursive_mutex> lock(context_->lock());
  if (class_type && class_type->isInt() && class_type->asInt() == 0) {
    ZEGO::AV::EnableSelectedAudioRecord(4, 44100, 1);
    ZEGO::AUDIO_OBSERVER::StartAudioObserver(13, 44100, 1);
  }
  context_->WriteLog(1, "zego::StartPublish2 pszTitle" + title + " pszStreamID" + stream +
                            " seq" + std::to_string(seq) + "idx=" + std::to_string(idx) +
                            "flag=" + std::to_string(flag));
}

void ZegoMediaStreamEngine::OnCallMethod_EnablePreviewMirror(const std::string& params,
                                                             Callback* callback) {
  bool enable = false;
  int idx = 0;
  if (!ParamReader(params).Bool("bEnable", &enable).OptionalInt("idx", 0, &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::EnablePreviewMirror(enable, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreViewMirror(const std::string& params,
                                                          Callback* callback) {
  bool mirror = false;
  if (!ParamReader(params).Bool("isMirror", &mirror).ok())
    return FailParams(params, callback);
  preview_mirror_ = mirror;
  AnswerRet(0, callback);
  LogLocked("zego::SetPreViewMirror:isMirror=" + Digit(mirror));
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoCodecId(const std::string& params,
                                                         Callback* callback) {
  int codec = 0, idx = 0;
  if (!ParamReader(params).Int("codecId", &codec).OptionalInt("idx", 0, &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetVideoCodecId(codec, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMediaCaptureFactory(const std::string&,
                                                                Callback* callback) {
  ZEGO::AV::SetMediaCaptureFactory(nullptr, 0);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoFilterFactory(const std::string& params,
                                                               Callback* callback) {
  int idx = 0;
  if (!ParamReader(params).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // A new factory per call; the engine keeps them all and frees them after
  // the SDK has forgotten them.
  filter_factories_.push_back(std::make_unique<VideoFilterFactoryGlue>());
  ZEGO::VIDEOFILTER::SetVideoFilterFactory(filter_factories_.back().get(), idx);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetWaterMarkImagePath(const std::string& params,
                                                               Callback* callback) {
  std::string path;
  int idx = 0;
  if (!ParamReader(params).Text("filePath", &path).Int("idx", &idx).ok() ||
      !brenlow::IsAllowedWaterMarkFile(path))
    return FailParams(params, callback);
  ZEGO::AV::SetWaterMarkImagePath(path.c_str(), idx);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::MutePublish(const char* method,
                                        int (*mute_publish)(bool, int),
                                        bool* muted,
                                        const std::string& params,
                                        Callback* callback) {
  bool mute = false;
  if (!ParamReader(params).Bool("mute", &mute).ok())
    return FailParams(params, callback);
  const int result = mute_publish(mute, 0);
  if (result == 0)
    *muted = mute;
  LogUnlocked(std::string("[MediaStreamEngine::") + method + "] ret: " + std::to_string(result));
  AnswerRet(result, callback);
}

void ZegoMediaStreamEngine::AnswerPublishMuted(const char* method,
                                               bool muted,
                                               const std::string& params,
                                               Callback* callback) {
  LogUnlocked(std::string("[MediaStreamEngine::") + method + "] params: " + params, 0);
  Json::Value root(Json::objectValue);
  root["ret"] = muted;
  AnswerRet(muted, callback);
  LogUnlocked(root.toStyledString());
}

void ZegoMediaStreamEngine::OnCallMethod_MuteStreamAudio(const std::string& params,
                                                         Callback* callback) {
  MutePublish("OnCallMethod_MuteStreamAudio", &ZEGO::AV::MuteAudioPublish, &audio_publish_muted_,
              params, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_MuteStreamVideo(const std::string& params,
                                                         Callback* callback) {
  MutePublish("OnCallMethod_MuteStreamVideo", &ZEGO::AV::MuteVideoPublish, &video_publish_muted_,
              params, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_IsStreamVideoMuted(const std::string& params,
                                                            Callback* callback) {
  AnswerPublishMuted("OnCallMethod_IsStreamVideoMuted", video_publish_muted_, params, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_IsStreamAudioMuted(const std::string& params,
                                                            Callback* callback) {
  AnswerPublishMuted("OnCallMethod_IsStreamAudioMuted", audio_publish_muted_, params, callback);
}

}  // namespace ems
