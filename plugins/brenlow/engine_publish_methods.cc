// Page methods of publishing: starting and stopping, the encoder, publish
// targets, traffic control and the publish mutes.
#include <string>

#include "platform/base/shown_text.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

using brenlow::ParamReader;
namespace AV = ZEGO::AV;

void ZegoMediaStreamEngine::OnCallMethod_StartPublish2(const std::string& params,
                                                       Callback* callback) {
  std::string title, stream;
  int seq = 0, idx = 0, flag = 0;
  // The reader has a name here, unlike in most methods, because its parsed root is needed again
  // after ok() for the optional classType.
  ParamReader p(params);
  p.Text("pszTitle", &title)
      .Text("pszStreamID", &stream)
      .Int("seq", &seq)
      .Int("idx", &idx)
      .Int("flag", &flag);
  if (!p.ok())
    return FailParams(params, callback);
  const Json::Value* class_type = p.root().find("classType", "classType" + 9);
  // The argument order differs from the order of reading: flag, then seq, then idx. All three are
  // int, so a mix-up compiles. With seq 7, idx 0 and flag 4 the call ends in (4, 7, 0).
  AnswerRet(AV::StartPublish2(title.c_str(), stream.c_str(), flag, seq, idx), callback);
  // Taken after the answer, and held over both the audio calls and the log line. The log is
  // written through context_ directly because the lock is already held at this point.
  std::lock_guard<std::recursive_mutex> lock(context_->lock());
  // classType is optional: find gives null when the key is absent, so the pointer is tested first.
  // isInt comes before asInt because asInt can throw on a value that does not convert. A missing
  // key, a text "0" or the number 1 all skip the audio calls; only the number 0 starts them.
  if (class_type && class_type->isInt() && class_type->asInt() == 0) {
    AV::EnableSelectedAudioRecord(4, 44100, 1);
    ZEGO::AUDIO_OBSERVER::StartAudioObserver(13, 44100, 1);
  }
  context_->WriteLog(1, "zego::StartPublish2 pszTitle" + title + " pszStreamID" + stream + " seq" +
                            std::to_string(seq) + "idx=" + std::to_string(idx) +
                            "flag=" + std::to_string(flag));
}

void ZegoMediaStreamEngine::OnCallMethod_StopPublish(const std::string& params,
                                                     Callback* callback) {
  int flag = 0;
  std::string pszMsg;
  int idx = 0;
  if (!ParamReader(params).Int("flag", &flag).Text("pszMsg", &pszMsg).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // flag, message and idx are all required, even where the page has no message to give. The
  // message reaches the SDK but is not part of the log line.
  AnswerRet(AV::StopPublish(flag, pszMsg.c_str(), idx), callback);
  // The idx follows the name directly: idx 1 with flag 0 is logged as "zego::StopPublish1flag=0".
  // A search of the log has to match that form.
  LogLocked("zego::StopPublish" + std::to_string(idx) + "flag=" + std::to_string(flag));
}

// The encoder.

void ZegoMediaStreamEngine::OnCallMethod_SetVideoBitrate(const std::string& params,
                                                         Callback* callback) {
  // The encoder setters share one path: read the values and idx, answer with the SDK's result,
  // then log where a line is written. No value is remembered here, so a later call does not depend
  // on an earlier one.
  int bitrate = 0, idx = 0;
  if (!ParamReader(params).Int("nBitrate", &bitrate).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // The number is passed on unscaled and without a range check, so the page must send it in the
  // SDK's unit. A refusal is visible only in the returned result.
  AnswerRet(AV::SetVideoBitrate(bitrate, idx), callback);
  LogLocked("zego::SetVideoBitrate nBitrate=" + std::to_string(bitrate) +
            "idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoFPS(const std::string& params,
                                                     Callback* callback) {
  int fps = 0, idx = 0;
  // The rate's key is nFps and idx is required. A request without idx fails as a whole, and the
  // current rate is left alone.
  if (!ParamReader(params).Int("nFps", &fps).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetVideoFPS(fps, idx), callback);
  LogLocked("zego::SetVideoFPS nFps=" + std::to_string(fps) + "idx=" + std::to_string(idx));
}

// Sets the encoded size only. The captured size has its own method with the same three keys, and
// neither one adjusts the other, so a page that wants both changed sends both requests.
void ZegoMediaStreamEngine::OnCallMethod_SetVideoEncodeResolution(const std::string& params,
                                                                  Callback* callback) {
  int width = 0, height = 0, idx = 0;
  if (!ParamReader(params).Int("nWidth", &width).Int("nHeight", &height).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetVideoEncodeResolution(width, height, idx), callback);
  LogLocked("zego::SetVideoEncodeResolution nWidth=" + std::to_string(width) +
            "nHeight=" + std::to_string(height) + "idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureResolution(const std::string& params,
                                                                   Callback* callback) {
  int width = 0, height = 0, idx = 0;
  if (!ParamReader(params).Int("nWidth", &width).Int("nHeight", &height).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // Width goes before height. For 1280 by 720 the call is (1280, 720, idx), and swapped integers
  // would compile just as well.
  AnswerRet(AV::SetVideoCaptureResolution(width, height, idx), callback);
  LogLocked("zego::SetVideoCaptureResolution nWidth=" + std::to_string(width) +
            "nHeight=" + std::to_string(height) + "idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoKeyFrameInterval(const std::string& params,
                                                                  Callback* callback) {
  int interval = 0, idx = 0;
  if (!ParamReader(params).Int("nIntervalSecond", &interval).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // The key's name gives the unit as seconds, and the number is handed on without conversion. This
  // method writes no log line of its own.
  AnswerRet(AV::SetVideoKeyFrameInterval(interval, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoEncoderRateControlConfig(const std::string& params,
                                                                          Callback* callback) {
  int strategy = 0, crf = 0, idx = 0;
  if (!ParamReader(params).Int("strategy", &strategy).Int("encoderCRF", &crf).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // strategy and encoderCRF are both required, whichever strategy is chosen. The answer below is a
  // fixed 0, so it confirms only that the params were read.
  AV::SetVideoEncoderRateControlConfig(strategy, crf, idx);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoCodecId(const std::string& params,
                                                         Callback* callback) {
  int codec = 0, idx = 0;
  // Only the codec must be given. {"codecId": 1} reads idx as 0 and becomes SetVideoCodecId(1, 0).
  if (!ParamReader(params).Int("codecId", &codec).OptionalInt("idx", 0, &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetVideoCodecId(codec, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPublishQualityMoniterCycle(const std::string& params,
                                                                       Callback* callback) {
  int time = 0;
  if (!ParamReader(params).Int("timeInMS", &time).ok())
    return FailParams(params, callback);
  // timeInMS is read signed and turned unsigned just for this call. The log line prints the number
  // as it was read.
  AnswerRet(AV::SetPublishQualityMoniterCycle(static_cast<unsigned int>(time)), callback);
  LogLocked("OnCallMethod_SetPublishQualityMoniterCycle timeInMS=" + std::to_string(time));
}

// Publish targets.

void ZegoMediaStreamEngine::OnCallMethod_AddPublishTarget(const std::string& params,
                                                          Callback* callback) {
  std::string target, stream;
  if (!ParamReader(params).Text("strTarget", &target).Text("pszStreamID", &stream).ok())
    return FailParams(params, callback);
  // Target and stream together are what DeletePublishTarget also asks for. No list of targets is
  // kept here, so the page must remember the pair it added in order to delete it.
  AnswerRet(AV::AddPublishTarget(target.c_str(), stream.c_str()), callback);
  LogLocked("zego::AddPublishTargetstrTarget=" + target + " pszStreamID=" + stream);
}

void ZegoMediaStreamEngine::OnCallMethod_DeletePublishTarget(const std::string& params,
                                                             Callback* callback) {
  std::string target, stream;
  if (!ParamReader(params).Text("strTarget", &target).Text("pszStreamID", &stream).ok())
    return FailParams(params, callback);
  // Both texts are passed as the page sent them, with no lookup first. Whether such a target
  // exists is for the SDK to say in its result.
  AnswerRet(AV::DeletePublishTarget(target.c_str(), stream.c_str()), callback);
  LogLocked("zego::DeletePublishTargetstrTarget=" + target + " pszStreamID=" + stream);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCDNPublishTarget(const std::string& params,
                                                             Callback* callback) {
  std::string pRtmpUrl;
  if (!ParamReader(params).Text("pRtmpUrl", &pRtmpUrl).ok())
    return FailParams(params, callback);
  // The index is fixed at 0 here; SetCustomPublishTarget is the variant that lets the page choose
  // it.
  AV::SetCDNPublishTarget(pRtmpUrl.c_str(), 0);
  // The answer is the boolean true, where the neighbouring methods with a fixed answer send the
  // number 0. A page that compares types sees the difference.
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCustomPublishTarget(const std::string& params,
                                                                Callback* callback) {
  std::string pRtmpUrl;
  int idx = 0;
  if (!ParamReader(params).Text("pRtmpUrl", &pRtmpUrl).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // Takes the address under the same key as SetCDNPublishTarget, but idx must be sent with it.
  AV::SetCustomPublishTarget(pRtmpUrl.c_str(), idx);
  AnswerRet(0, callback);
}

// Traffic control.

void ZegoMediaStreamEngine::OnCallMethod_EnableTrafficControl(const std::string& params,
                                                              Callback* callback) {
  // "properites" is the exact key that is read, so the page has to send this spelling. The value
  // goes to the SDK unchanged, ahead of the switch.
  int properites = 0;
  bool bEnable = false;
  if (!ParamReader(params).Int("properites", &properites).Bool("bEnable", &bEnable).ok())
    return FailParams(params, callback);
  AV::EnableTrafficControl(properites, bEnable, 0);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMinVideoBitrateForTrafficControl(
    const std::string& params,
    Callback* callback) {
  int bitrate = 0, mode = 0;
  if (!ParamReader(params).Int("nBitrate", &bitrate).Int("mode", &mode).ok())
    return FailParams(params, callback);
  // The last argument is fixed at 0 and cannot be set by the page. bitrate goes before mode, both
  // int.
  AV::SetMinVideoBitrateForTrafficControl(bitrate, mode, 0);
  AnswerRet(0, callback);
  LogLocked("zego::SetMinVideoBitrateForTrafficControlnBitrate=" + std::to_string(bitrate) +
            " mode=" + std::to_string(mode));
}

// The publish mutes: a mute the SDK took is kept for the getters.

void ZegoMediaStreamEngine::OnCallMethod_MuteVideoPublish(const std::string& params,
                                                          Callback* callback) {
  bool mute = false;
  int idx = 0;
  if (!ParamReader(params).Bool("mute", &mute).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // This one takes an idx and does not write video_publish_muted_. IsStreamVideoMuted therefore
  // reports what MuteStreamVideo last stored, not what was asked for here.
  AnswerRet(AV::MuteVideoPublish(mute, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_MuteStreamAudio(const std::string& params,
                                                         Callback* callback) {
  bool mute = false;
  if (!ParamReader(params).Bool("mute", &mute).ok())
    return FailParams(params, callback);
  const int result = AV::MuteAudioPublish(mute, 0);
  // The flag follows the SDK, not the request. If the SDK returns -1 for mute=true while the flag
  // is false, the flag stays false, the getter keeps answering false and the page receives -1.
  if (result == 0)
    audio_publish_muted_ = mute;
  LogUnlocked("[MediaStreamEngine::OnCallMethod_MuteStreamAudio] ret: " + std::to_string(result));
  AnswerRet(result, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_MuteStreamVideo(const std::string& params,
                                                         Callback* callback) {
  bool mute = false;
  if (!ParamReader(params).Bool("mute", &mute).ok())
    return FailParams(params, callback);
  // Fixed to index 0, the one that video_publish_muted_ stands for. The result is kept in a local
  // because it decides the flag, goes into the log and is then the answer.
  const int result = AV::MuteVideoPublish(mute, 0);
  if (result == 0)
    video_publish_muted_ = mute;
  LogUnlocked("[MediaStreamEngine::OnCallMethod_MuteStreamVideo] ret: " + std::to_string(result));
  AnswerRet(result, callback);
}

// Shared by the two getters, which differ only in the name logged and the flag passed in. params
// is only logged, through ShownText, and never parsed, so a malformed request still gets its
// answer.
void ZegoMediaStreamEngine::AnswerPublishMuted(const char* method,
                                               bool muted,
                                               const std::string& params,
                                               Callback* callback) {
  LogUnlocked(std::string("[MediaStreamEngine::") + method +
                  "] params: " + platform::base::ShownText(params),
              0);
  // This object is built for the log alone; the page's answer is made by AnswerRet from the same
  // flag.
  Json::Value root(Json::objectValue);
  root["ret"] = muted;
  AnswerRet(muted, callback);
  LogUnlocked(root.toStyledString());
}

void ZegoMediaStreamEngine::OnCallMethod_IsStreamVideoMuted(const std::string& params,
                                                            Callback* callback) {
  // The flag is a stored value and the SDK is not asked. It is passed by value, so the answer and
  // the log show the same state.
  AnswerPublishMuted("OnCallMethod_IsStreamVideoMuted", video_publish_muted_, params, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_IsStreamAudioMuted(const std::string& params,
                                                            Callback* callback) {
  AnswerPublishMuted("OnCallMethod_IsStreamAudioMuted", audio_publish_muted_, params, callback);
}

}  // namespace ems
