// Page methods of publishing and preview.
#include <string>
#include <utility>
#include <vector>

#include "plugins/brenlow/page_paths.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_callback_objects.h"
#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

using brenlow::ParamReader;
namespace AV = ZEGO::AV;

namespace {

using Ints = std::vector<int>;
using Uints = std::vector<unsigned int>;
using Texts = std::vector<std::string>;

std::string Digit(bool value) {
  return value ? "1" : "0";
}

std::string S(int value) {
  return std::to_string(value);
}

template <typename Result, typename... Args, size_t... I>
Result CallWith(Result (*call)(Args...), const Ints& values, std::index_sequence<I...>) {
  return call(values[I]...);
}

// An SDK call on the page's ints in the order they were read, answered with
// the SDK's result.
template <typename Result, typename... Args>
std::function<Json::Value(const Ints&)> ThenResult(Result (*call)(Args...)) {
  return [call](const Ints& values) {
    return Json::Value(CallWith(call, values, std::index_sequence_for<Args...>()));
  };
}

// The same, answered with int 0 whatever the SDK returns.
template <typename Result, typename... Args>
std::function<Json::Value(const Ints&)> ThenZero(Result (*call)(Args...)) {
  return [call](const Ints& values) {
    CallWith(call, values, std::index_sequence_for<Args...>());
    return Json::Value(0);
  };
}

}  // namespace

template <typename Value>
void ZegoMediaStreamEngine::CallWithValues(
    const std::string& params,
    Callback* callback,
    ParamReader& (ParamReader::*read)(const char*, Value*),
    std::initializer_list<const char*> keys,
    const std::function<Json::Value(const std::vector<Value>&)>& call,
    const std::function<std::string(const std::vector<Value>&)>& log) {
  std::vector<Value> values(keys.size());
  ParamReader reader(params);
  size_t i = 0;
  for (const char* key : keys)
    (reader.*read)(key, &values[i++]);
  if (!reader.ok())
    return FailParams(params, callback);
  AnswerRet(call(values), callback);
  if (log)
    LogLocked(log(values));
}

void ZegoMediaStreamEngine::CallSwitchAt(const std::string& params,
                                         Callback* callback,
                                         const char* key,
                                         const std::function<Json::Value(bool, int)>& call,
                                         const char* log) {
  bool value = false;
  int idx = 0;
  if (!ParamReader(params).Bool(key, &value).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(call(value, idx), callback);
  if (log)
    LogLocked(std::string(log) + " " + key + "=" + Digit(value) + " idx=" + S(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_StopPublish(const std::string& params,
                                                     Callback* callback) {
  int flag = 0;
  std::string pszMsg;
  int idx = 0;
  if (!ParamReader(params).Int("flag", &flag).Text("pszMsg", &pszMsg).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::StopPublish(flag, pszMsg.c_str(), idx), callback);
  LogLocked("zego::StopPublish" + std::to_string(idx) + "flag=" + std::to_string(flag));
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewView(const std::string& params,
                                                        Callback* callback) {
  CallWithValues<unsigned int>(
      params, callback, &ParamReader::Uint, {"idx"},
      [](const Uints& v) {
        return Json::Value(AV::SetPreviewView(nullptr, static_cast<int>(v[0])));
      },
      [](const Uints& v) { return "zego::SetPreviewViewidx=" + std::to_string(v[0]); });
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewViewMode(const std::string& params,
                                                            Callback* callback) {
  CallWithValues<unsigned int>(
      params, callback, &ParamReader::Uint, {"mode", "idx"},
      [](const Uints& v) {
        return Json::Value(AV::SetPreviewViewMode(static_cast<int>(v[0]), static_cast<int>(v[1])));
      },
      [](const Uints& v) {
        return "zego::SetPreviewViewModeidx=" + std::to_string(v[1]) +
               " mode=" + std::to_string(v[0]);
      });
}

void ZegoMediaStreamEngine::OnCallMethod_StartPreview(const std::string& params,
                                                      Callback* callback) {
  CallWithValues<unsigned int>(
      params, callback, &ParamReader::Uint, {"idx"},
      [](const Uints& v) { return Json::Value(AV::StartPreview(static_cast<int>(v[0]))); },
      [](const Uints& v) { return "zego::StartPreviewidx=" + std::to_string(v[0]); });
}

void ZegoMediaStreamEngine::OnCallMethod_StopPreview(const std::string& params,
                                                     Callback* callback) {
  CallWithValues<unsigned int>(
      params, callback, &ParamReader::Uint, {"idx"},
      [](const Uints& v) { return Json::Value(AV::StopPreview(static_cast<int>(v[0]))); },
      [](const Uints& v) { return "zego::StopPreviewidx=" + std::to_string(v[0]); });
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewRotation(const std::string& params,
                                                            Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int, {"nRotation", "idx"},
                      ThenResult(AV::SetPreviewRotation), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAppOrientation(const std::string& params,
                                                           Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int, {"nOrientation", "idx"},
                      ThenResult(AV::SetAppOrientation), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCaptureRotation(const std::string& params,
                                                            Callback* callback) {
  // Read and checked; the capture's rotation is not settable here.
  CallWithValues<int>(
      params, callback, &ParamReader::Int, {"nRotation", "idx"},
      [](const Ints&) { return Json::Value(false); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoMirrorMode(const std::string& params,
                                                            Callback* callback) {
  CallWithValues<int>(
      params, callback, &ParamReader::Int, {"mode", "idx"}, ThenResult(AV::SetVideoMirrorMode),
      [](const Ints& v) { return "zego::SetVideoMirrorMode mode=" + S(v[0]) + " idx=" + S(v[1]); });
}

void ZegoMediaStreamEngine::OnCallMethod_TakeSnapshotPreview(const std::string& params,
                                                             Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int, {"idx"},
                      ThenResult(AV::TakeSnapshotPreview),
                      [](const Ints& v) { return "zego::TakeSnapshotPreview idx=" + S(v[0]); });
}

void ZegoMediaStreamEngine::OnCallMethod_EnableCamera(const std::string& params,
                                                      Callback* callback) {
  CallSwitchAt(params, callback, "bEnable", AV::EnableCamera, "zego::EnableCamera");
}

void ZegoMediaStreamEngine::OnCallMethod_SetFrontCam(const std::string& params,
                                                     Callback* callback) {
  CallSwitchAt(params, callback, "bFront", AV::SetFrontCam, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableTorch(const std::string& params,
                                                     Callback* callback) {
  CallSwitchAt(params, callback, "bEnable", AV::EnableTorch, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoBitrate(const std::string& params,
                                                         Callback* callback) {
  CallWithValues<int>(
      params, callback, &ParamReader::Int, {"nBitrate", "idx"}, ThenResult(AV::SetVideoBitrate),
      [](const Ints& v) { return "zego::SetVideoBitrate nBitrate=" + S(v[0]) + "idx=" + S(v[1]); });
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoFPS(const std::string& params,
                                                     Callback* callback) {
  CallWithValues<int>(
      params, callback, &ParamReader::Int, {"nFps", "idx"}, ThenResult(AV::SetVideoFPS),
      [](const Ints& v) { return "zego::SetVideoFPS nFps=" + S(v[0]) + "idx=" + S(v[1]); });
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoEncodeResolution(const std::string& params,
                                                                  Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int, {"nWidth", "nHeight", "idx"},
                      ThenResult(AV::SetVideoEncodeResolution), [](const Ints& v) {
                        return "zego::SetVideoEncodeResolution nWidth=" + S(v[0]) +
                               "nHeight=" + S(v[1]) + "idx=" + S(v[2]);
                      });
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureResolution(const std::string& params,
                                                                   Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int, {"nWidth", "nHeight", "idx"},
                      ThenResult(AV::SetVideoCaptureResolution), [](const Ints& v) {
                        return "zego::SetVideoCaptureResolution nWidth=" + S(v[0]) +
                               "nHeight=" + S(v[1]) + "idx=" + S(v[2]);
                      });
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoKeyFrameInterval(const std::string& params,
                                                                  Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int, {"nIntervalSecond", "idx"},
                      ThenResult(AV::SetVideoKeyFrameInterval), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoEncoderRateControlConfig(const std::string& params,
                                                                          Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int, {"strategy", "encoderCRF", "idx"},
                      ThenZero(AV::SetVideoEncoderRateControlConfig), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCapturePipelineScaleMode(const std::string& params,
                                                                     Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int, {"scaleMode"},
                      ThenZero(AV::SetCapturePipelineScaleMode), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureFactory(const std::string& params,
                                                                Callback* callback) {
  bool bUseVideoCapture = false;
  if (!ParamReader(params).Bool("bUseVideoCapture", &bUseVideoCapture).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::VCAP::SetVideoCaptureFactory(nullptr, 0), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPublishWaterMarkRect(const std::string& params,
                                                                 Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int,
                      {"left", "top", "right", "bottom", "idx"},
                      ThenZero(AV::SetPublishWaterMarkRect), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewWaterMarkRect(const std::string& params,
                                                                 Callback* callback) {
  CallWithValues<int>(params, callback, &ParamReader::Int,
                      {"left", "top", "right", "bottom", "idx"},
                      ThenZero(AV::SetPreviewWaterMarkRect), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPublishQualityMoniterCycle(const std::string& params,
                                                                       Callback* callback) {
  CallWithValues<int>(
      params, callback, &ParamReader::Int, {"timeInMS"},
      [](const Ints& v) {
        return Json::Value(AV::SetPublishQualityMoniterCycle(static_cast<unsigned int>(v[0])));
      },
      [](const Ints& v) {
        return "OnCallMethod_SetPublishQualityMoniterCycle timeInMS=" + S(v[0]);
      });
}

void ZegoMediaStreamEngine::OnCallMethod_AddPublishTarget(const std::string& params,
                                                          Callback* callback) {
  CallWithValues<std::string>(
      params, callback, &ParamReader::Text, {"strTarget", "pszStreamID"},
      [](const Texts& v) { return Json::Value(AV::AddPublishTarget(v[0].c_str(), v[1].c_str())); },
      [](const Texts& v) {
        return "zego::AddPublishTargetstrTarget=" + v[0] + " pszStreamID=" + v[1];
      });
}

void ZegoMediaStreamEngine::OnCallMethod_DeletePublishTarget(const std::string& params,
                                                             Callback* callback) {
  CallWithValues<std::string>(
      params, callback, &ParamReader::Text, {"strTarget", "pszStreamID"},
      [](const Texts& v) {
        return Json::Value(AV::DeletePublishTarget(v[0].c_str(), v[1].c_str()));
      },
      [](const Texts& v) {
        return "zego::DeletePublishTargetstrTarget=" + v[0] + " pszStreamID=" + v[1];
      });
}

void ZegoMediaStreamEngine::OnCallMethod_SetCDNPublishTarget(const std::string& params,
                                                             Callback* callback) {
  std::string pRtmpUrl;
  if (!ParamReader(params).Text("pRtmpUrl", &pRtmpUrl).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetCDNPublishTarget(pRtmpUrl.c_str(), 0), true), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCustomPublishTarget(const std::string& params,
                                                                Callback* callback) {
  std::string pRtmpUrl;
  int idx = 0;
  if (!ParamReader(params).Text("pRtmpUrl", &pRtmpUrl).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::SetCustomPublishTarget(pRtmpUrl.c_str(), idx), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableTrafficControl(const std::string& params,
                                                              Callback* callback) {
  int properites = 0;
  bool bEnable = false;
  if (!ParamReader(params).Int("properites", &properites).Bool("bEnable", &bEnable).ok())
    return FailParams(params, callback);
  AnswerRet((ZEGO::AV::EnableTrafficControl(properites, bEnable, 0), 0), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMinVideoBitrateForTrafficControl(
    const std::string& params,
    Callback* callback) {
  CallWithValues<int>(
      params, callback, &ParamReader::Int, {"nBitrate", "mode"},
      [](const Ints& v) {
        AV::SetMinVideoBitrateForTrafficControl(v[0], v[1], 0);
        return Json::Value(0);
      },
      [](const Ints& v) {
        return "zego::SetMinVideoBitrateForTrafficControlnBitrate=" + S(v[0]) + " mode=" + S(v[1]);
      });
}

void ZegoMediaStreamEngine::OnCallMethod_MuteVideoPublish(const std::string& params,
                                                          Callback* callback) {
  CallSwitchAt(params, callback, "mute", AV::MuteVideoPublish, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_StartPublish2(const std::string& params,
                                                       Callback* callback) {
  std::string title, stream;
  int seq = 0, idx = 0, flag = 0;
  ParamReader p(params);
  p.Text("pszTitle", &title)
      .Text("pszStreamID", &stream)
      .Int("seq", &seq)
      .Int("idx", &idx)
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
  context_->WriteLog(1, "zego::StartPublish2 pszTitle" + title + " pszStreamID" + stream + " seq" +
                            std::to_string(seq) + "idx=" + std::to_string(idx) +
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
  std::string path, canonical;
  int idx = 0;
  // Checked and handed on as one resolved path: a link swapped in between
  // cannot redirect the SDK.
  if (!ParamReader(params).Text("filePath", &path).Int("idx", &idx).ok() ||
      !brenlow::CanonicalMediaFile(path, &canonical))
    return FailParams(params, callback);
  ZEGO::AV::SetWaterMarkImagePath(canonical.c_str(), idx);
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
