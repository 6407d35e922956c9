// SDK callbacks as page events: each builds its value, merges the stream's
// stored play parameters where the event carries them, hands the styled
// text to the sink under the context lock and logs after it.
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/brenlow/zego_records_json.h"

namespace ems {
namespace {

// Callbacks run their C strings through this because building or appending a std::string from a
// null pointer is undefined behaviour. A null id therefore reaches the page as "", the same as an
// id that really is empty, so the two cannot be told apart later.
std::string Str(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace

// The value is taken by copy, so merged members never show up in the caller's own object. A null
// stream_id means the event takes no play parameters, and an empty log means no log line. The
// pointer is only read during the call, which is why callers may pass the address of a local
// string.
void ZegoMediaStreamEngine::NotifyEvent(const std::string& name,
                                        Json::Value value,
                                        const std::string* stream_id,
                                        const std::string& log) {
  // Without a context there is no mutex to take, so the merge is skipped. The guard ends with this
  // block and covers the lookup as well as the merge, since the iterator refers into the shared
  // map. The mutex is recursive, so a thread that already holds it can come through here without
  // deadlocking.
  if (stream_id && context_) {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    // Using find rather than operator[] keeps an event for an unknown stream from adding an empty
    // entry to the map.
    auto extras = play_stream_params_.find(*stream_id);
    if (extras != play_stream_params_.end())
      brenlow::MergeMembers(extras->second, &value);
  }
  // Serialising has to come after the merge, or the stream's stored parameters would be absent
  // from the text the page receives.
  const std::string text = value.toStyledString();
  // With no context the event is dropped, but the log line below is still written.
  if (context_)
    context_->NotifyEvent(name, text);
  if (!log.empty())
    LogUnlocked(log);
}

// Shared body for login, logout, disconnect and reconnect events. The name of the code field
// differs per event (uiErr, uiErrorCode, nErr), so the caller supplies it. For example,
// OnLogoutChannel("u1", "c9", 5) sends pszUserID "u1", pszChannelID "c9" and nErr 5, and logs
// "zego::OnLogoutChannel:user_id=u1 channel_id=c9". The code itself is not in the log line, and
// log_head must bring its own separator.
void ZegoMediaStreamEngine::NotifyChannelEvent(const char* name,
                                               const char* log_head,
                                               const char* user_id,
                                               const char* channel_id,
                                               const char* code_key,
                                               unsigned int code) {
  const std::string user = Str(user_id), channel = Str(channel_id);
  Json::Value v;
  v["pszUserID"] = user;
  v["pszChannelID"] = channel;
  // OnReconnected has no code and passes null here, so the field is left out entirely instead of
  // being sent as 0.
  if (code_key)
    v[code_key] = code;
  NotifyEvent(name, v, nullptr,
              std::string(log_head) + "user_id=" + user + " channel_id=" + channel);
}

// The name serves both as the event name and as part of the log line, so renaming an event changes
// both. Passing the stream's address asks NotifyEvent to merge that stream's play parameters.
void ZegoMediaStreamEngine::NotifyFirstFrame(const char* name, const char* stream_id) {
  const std::string stream = Str(stream_id);
  Json::Value v;
  v["pszStreamID"] = stream;
  NotifyEvent(name, v, &stream, std::string("zego::") + name + ":stream_id=" + stream);
}

// Sends the quality figures as flat fields. It passes no stream pointer and an empty log, so these
// reports carry no stored play parameters and leave no log line.
void ZegoMediaStreamEngine::NotifyQualityNumbers(const char* name,
                                                 const char* stream_id,
                                                 int quality,
                                                 double fps,
                                                 double kbs) {
  Json::Value v;
  v["pszStreamID"] = Str(stream_id);
  v["quality"] = quality;
  v["videoFPS"] = fps;
  v["videoKBS"] = kbs;
  NotifyEvent(name, v, nullptr, "");
}

void ZegoMediaStreamEngine::OnDisconnected(const char* pszUserID,
                                           const char* pszChannelID,
                                           unsigned int uiErr) {
  NotifyChannelEvent("OnDisconnected", "zego::OnDisconnected: ", pszUserID, pszChannelID, "uiErr",
                     uiErr);
}

// This overload shares its event name with the one that takes seq and idx. Pages can tell them
// apart by fields: only this one carries pszUserID and pszChannelID.
void ZegoMediaStreamEngine::OnPublishStateUpdate(const char* pszUserID,
                                                 const char* pszChannelID,
                                                 int eState,
                                                 const char* pszStreamID,
                                                 const ZEGO::AV::ZegoStreamInfo& oStreamInfo) {
  const std::string user = Str(pszUserID), channel = Str(pszChannelID), stream = Str(pszStreamID);
  Json::Value v;
  v["pszUserID"] = user;
  v["pszChannelID"] = channel;
  v["eState"] = eState;
  v["pszStreamID"] = stream;
  v["oStreamInfo"] = brenlow::StreamInfoToJson(oStreamInfo);
  NotifyEvent("OnPublishStateUpdate", v, nullptr,
              "zego::OnPublishStateUpdate: user_id=" + user + " channel_id=" + channel +
                  "stream_id=" + stream + " eState=" + std::to_string(eState));
}

// The spelling "Qulity" is part of the event name that goes out. OnPublishQualityUpdate is a
// separate event in this class, so respelling this one would fold two events into one name.
void ZegoMediaStreamEngine::OnPublishQulityUpdate(const char* pszStreamID,
                                                  int quality,
                                                  double videoFPS,
                                                  double videoKBS) {
  NotifyQualityNumbers("OnPublishQulityUpdate", pszStreamID, quality, videoFPS, videoKBS);
}

// Same event name as the overload above but a different shape: the figures sit in a nested "pq"
// object instead of flat quality, videoFPS and videoKBS fields.
void ZegoMediaStreamEngine::OnPublishQulityUpdate(const char* pszStreamID,
                                                  ZEGO::AV::ZegoPublishQuality publishQuality) {
  Json::Value v;
  v["pszStreamID"] = Str(pszStreamID);
  v["pq"] = brenlow::PublishQualityToJson(publishQuality);
  NotifyEvent("OnPublishQulityUpdate", v, nullptr, "");
}

void ZegoMediaStreamEngine::OnCaptureVideoSizeChanged(int nWidth, int nHeight) {
  Json::Value v;
  v["nWidth"] = nWidth;
  v["nHeight"] = nHeight;
  NotifyEvent("OnCaptureVideoSizeChanged", v, nullptr, "");
}

void ZegoMediaStreamEngine::OnPreviewSnapshot(void* pImage) {
  Json::Value v;
  // Only a true or false goes to the page, telling whether an image was supplied; the pointer and
  // the pixels are not forwarded.
  v["pImage"] = pImage != nullptr;
  NotifyEvent("OnPreviewSnapshot", v, nullptr, "");
}

// Unlike the publish state events, this one passes its stream to NotifyEvent, so parameters stored
// under that id are added to the four fields set here.
void ZegoMediaStreamEngine::OnPlayStateUpdate(const char* pszUserID,
                                              const char* pszChannelID,
                                              int eState,
                                              const char* pszStreamID) {
  const std::string user = Str(pszUserID), channel = Str(pszChannelID), stream = Str(pszStreamID);
  Json::Value v;
  v["pszUserID"] = user;
  v["pszChannelID"] = channel;
  v["eState"] = eState;
  v["pszStreamID"] = stream;
  NotifyEvent("OnPlayStateUpdate", v, &stream,
              "zego::OnPlayStateUpdate:user_id" + user + " channel_id=" + channel +
                  " stream_id=" + stream + "eState= " + std::to_string(eState));
}

void ZegoMediaStreamEngine::OnPlayQulityUpdate(const char* pszStreamID,
                                               ZEGO::AV::ZegoPlayQuality playQuality) {
  const std::string stream = Str(pszStreamID);
  Json::Value v;
  v["pszStreamID"] = stream;
  v["pq"] = brenlow::PlayQualityToJson(playQuality);
  NotifyEvent("OnPlayQulityUpdate", v, &stream, "");
}

void ZegoMediaStreamEngine::OnVideoSizeChanged(const char* pStreamID, int nWidth, int nHeight) {
  const std::string stream = Str(pStreamID);
  Json::Value v;
  // The key here is pStreamID, not the pszStreamID used by most stream events, and it is what a
  // page has to read.
  v["pStreamID"] = stream;
  v["nWidth"] = nWidth;
  v["nHeight"] = nHeight;
  NotifyEvent("OnVideoSizeChanged", v, &stream, "");
}

void ZegoMediaStreamEngine::OnRecvRemoteAudioFirstFrame(const char* pszStreamID) {
  NotifyFirstFrame("OnRecvRemoteAudioFirstFrame", pszStreamID);
}

void ZegoMediaStreamEngine::OnRecvRemoteVideoFirstFrame(const char* pszStreamID) {
  NotifyFirstFrame("OnRecvRemoteVideoFirstFrame", pszStreamID);
}

void ZegoMediaStreamEngine::OnRenderRemoteVideoFirstFrame(const char* pszStreamID) {
  NotifyFirstFrame("OnRenderRemoteVideoFirstFrame", pszStreamID);
}

void ZegoMediaStreamEngine::OnRenderSnapshot(void*, int nChannelIdx) {
  Json::Value v;
  // The image argument is unnamed and never examined, so pImage is the constant number 0 whether
  // or not an image came with the callback.
  v["pImage"] = 0;
  v["nChannelIdx"] = nChannelIdx;
  NotifyEvent("OnRenderSnapshot", v, nullptr, "");
}

// A default Json::Value is null, so the event text is the JSON word null and not an empty object.
// A handler that parses it must not expect members.
void ZegoMediaStreamEngine::OnAVEngineStart() {
  NotifyEvent("OnAVEngineStart", Json::Value(), nullptr, "zego::OnAVEngineStart:");
}

void ZegoMediaStreamEngine::OnAVEngineStop() {
  NotifyEvent("OnAVEngineStop", Json::Value(), nullptr, "zego::OnAVEngineStop:");
}

// The recovery flag is reached through a pointer that may be null, so it is tested before load().
// Either flag being set suppresses both the event and its log line, even when nError reports a
// failure. With neither set, nError 0 sends {"nError": 0} and logs "zego::OnInitSDK:error=0".
void ZegoMediaStreamEngine::OnInitSDK(int nError) {
  // A recovery replays StartEngine; its pages already had their OnInitSDK.
  if ((recovering_ && recovering_->load()) || started_in_recovery_.load())
    return;
  Json::Value v;
  v["nError"] = nError;
  NotifyEvent("OnInitSDK", v, nullptr, "zego::OnInitSDK:error=" + std::to_string(nError));
}

void ZegoMediaStreamEngine::OnCaptureVideoFirstFrame() {
  NotifyEvent("OnCaptureVideoFirstFrame", Json::Value(), nullptr, "");
}

void ZegoMediaStreamEngine::OnUpdatePublishTargetState(int errorCode,
                                                       const char* streamID,
                                                       int seq) {
  const std::string stream = Str(streamID);
  Json::Value v;
  v["errorCode"] = errorCode;
  v["streamID"] = stream;
  v["seq"] = seq;
  NotifyEvent("OnUpdatePublishTargetState", v, nullptr,
              "zego::OnUpdatePublishTargetState:error=" + std::to_string(errorCode) +
                  " streamID=" + stream);
}

void ZegoMediaStreamEngine::OnLoginChannel(const char* pszUserID,
                                           const char* pszChannelID,
                                           unsigned int uiErrorCode) {
  NotifyChannelEvent("OnLoginChannel", "zego::OnLoginChannel:", pszUserID, pszChannelID,
                     "uiErrorCode", uiErrorCode);
}

void ZegoMediaStreamEngine::OnLogoutChannel(const char* pszUserID,
                                            const char* pszChannelID,
                                            unsigned int nErr) {
  NotifyChannelEvent("OnLogoutChannel", "zego::OnLogoutChannel:", pszUserID, pszChannelID, "nErr",
                     nErr);
}

// Goes through the flat-number helper, so unlike OnPlayQulityUpdate it has no "pq" object and
// merges no stored play parameters.
void ZegoMediaStreamEngine::OnPlayQualityUpdate(const char* pszStreamID,
                                                int quality,
                                                double videoFPS,
                                                double videoKBS) {
  NotifyQualityNumbers("OnPlayQualityUpdate", pszStreamID, quality, videoFPS, videoKBS);
}

void ZegoMediaStreamEngine::OnCountsUpdate(const char* pszUserID,
                                           const char* pszChannelID,
                                           unsigned int uiOnlineNums,
                                           unsigned int uiOnlineCount) {
  Json::Value v;
  v["pszUserID"] = Str(pszUserID);
  v["pszChannelID"] = Str(pszChannelID);
  v["uiOnlineNums"] = uiOnlineNums;
  v["uiOnlineCount"] = uiOnlineCount;
  NotifyEvent("OnCountsUpdate", v, nullptr, "");
}

void ZegoMediaStreamEngine::OnReconnected(const char* pszUserID, const char* pszChannelID) {
  NotifyChannelEvent("OnReconnected", "zego::OnReconnected:", pszUserID, pszChannelID, nullptr, 0);
}

void ZegoMediaStreamEngine::OnGetVideoDeviceCallback(ZEGO::AV::DeviceInfo* deviceList,
                                                     unsigned int uiDeviceCount) {
  Json::Value v;
  v["DeviceInfo"] = brenlow::DeviceInfoToJson(deviceList);
  v["uiDeviceCount"] = uiDeviceCount;
  std::string log = "zego::OnGetVideoDeviceCallback:";
  // The list is added to the log only when there is one; otherwise the bare prefix is logged,
  // while the event is sent in both cases. toStyledString breaks its output over lines, so a
  // single log entry can span several.
  if (deviceList) {
    log += "DeviceInfo=" + v["DeviceInfo"].toStyledString() +
           "uiDeviceCount=" + std::to_string(uiDeviceCount);
  }
  NotifyEvent("OnGetVideoDeviceCallback", v, nullptr, log);
}

void ZegoMediaStreamEngine::OnGetAudioDeviceCallback(int deviceType,
                                                     ZEGO::AV::DeviceInfo* deviceList,
                                                     unsigned int uiDeviceCount) {
  Json::Value v;
  v["deviceType"] = deviceType;
  v["parrDeviceInfo"] = brenlow::DeviceInfoToJson(deviceList);
  v["uiDeviceCount"] = uiDeviceCount;
  std::string log = "zego::OnGetAudioDeviceCallback:";
  if (deviceList) {
    log += "deviceType=" + std::to_string(deviceType) +
           "parrDeviceInfo=" + v["parrDeviceInfo"].toStyledString() +
           " uiDeviceCount=" + std::to_string(uiDeviceCount);
  }
  NotifyEvent("OnGetAudioDeviceCallback", v, nullptr, log);
}

// The channel index appears as idx in the event but as PublishChannelIndex in the log. seq is sent
// to the page only.
void ZegoMediaStreamEngine::OnPublishStateUpdate(int eState,
                                                 const char* pszStreamID,
                                                 int seq,
                                                 const ZEGO::AV::ZegoStreamInfo& oStreamInfo,
                                                 int idx) {
  const std::string stream = Str(pszStreamID);
  Json::Value v;
  v["eState"] = eState;
  v["pszStreamID"] = stream;
  v["seq"] = seq;
  v["oStreamInfo"] = brenlow::StreamInfoToJson(oStreamInfo);
  v["idx"] = idx;
  NotifyEvent("OnPublishStateUpdate", v, nullptr,
              "zego::OnPublishStateUpdate:eState=" + std::to_string(eState) +
                  " pszStreamID=" + stream + " PublishChannelIndex=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnPublishQualityUpdate(const char* pszStreamID,
                                                   ZEGO::AV::ZegoPublishQuality publishQuality,
                                                   int seq,
                                                   int idx) {
  Json::Value v;
  v["pszStreamID"] = Str(pszStreamID);
  v["pq"] = brenlow::PublishQualityToJson(publishQuality);
  v["seq"] = seq;
  v["idx"] = idx;
  NotifyEvent("OnPublishQualityUpdate", v, nullptr, "");
}

void ZegoMediaStreamEngine::OnCaptureVideoSizeChanged(int nWidth, int nHeight, int idx) {
  Json::Value v;
  v["nWidth"] = nWidth;
  v["nHeight"] = nHeight;
  v["idx"] = idx;
  NotifyEvent("OnCaptureVideoSizeChanged", v, nullptr, "");
}

// Differs from the one-argument overload under the same event name: pImage is always the number 0
// here instead of a boolean, idx is present, and a log line is written.
void ZegoMediaStreamEngine::OnPreviewSnapshot(void*, int idx) {
  Json::Value v;
  v["pImage"] = 0;
  v["idx"] = idx;
  NotifyEvent("OnPreviewSnapshot", v, nullptr,
              "zego::OnPreviewSnapshot:PublishChannelIndex=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnRelayCDNStateUpdate(int,
                                                  const char* streamID,
                                                  ZEGO::AV::ZegoStreamRelayCDNInfo* statesInfo,
                                                  unsigned int statesInfoCount) {
  // Here a null stream id or list drops the event altogether, where other callbacks would send "".
  // The check must stay ahead of the next line, which builds a string straight from streamID. A
  // zero count with a non-null list still goes through.
  if (!streamID || !statesInfo)
    return;
  const std::string stream = streamID;
  Json::Value v;
  v["streamID"] = stream;
  v["statesInfo"] = brenlow::RelayCdnStatesToJson(statesInfo, statesInfoCount);
  v["statesInfoCount"] = statesInfoCount;
  const std::string log =
      "zego::OnRelayCDNStateUpdate:streamID=" + stream +
      " statesInfo= " + brenlow::RelayCdnStatesToJson(statesInfo, statesInfoCount).toStyledString();
  NotifyEvent("OnRelayCDNStateUpdate", v, nullptr, log);
}

void ZegoMediaStreamEngine::OnMixStreamResult(const ZEGO::MIXSTREAM::ZegoMixStreamResult& result,
                                              const char* mix_stream_id,
                                              int seq) {
  const std::string id = Str(mix_stream_id);
  Json::Value v;
  v["result"] = brenlow::MixStreamResultToJson(result);
  v["pszMixStreamID"] = id;
  v["seq"] = seq;
  // Neither the event name nor the log prefix matches the method name, so searching for
  // OnMixStreamResult will not find what the page listens for.
  NotifyEvent("IZegoMixStreamOnMixStream", v, nullptr, "zego::OnZegoMixStream:mix_stream_id=" + id);
}

// Uses the same four keys as OnPlayStateUpdate, with user and channel fixed to "" because this
// callback receives neither. The stream is passed on, so stored play parameters are merged here
// too.
void ZegoMediaStreamEngine::OnZegoPlayStateUpdate(const std::string& stream_id,
                                                  unsigned int state) {
  Json::Value v;
  v["pszUserID"] = "";
  v["pszChannelID"] = "";
  v["eState"] = state;
  v["pszStreamID"] = stream_id;
  NotifyEvent("OnZegoPlayStateUpdate", v, &stream_id,
              "zego::OnZegoPlayStateUpdate:user_id channel_id= stream_id=" + stream_id +
                  "eState= " + std::to_string(state));
}

}  // namespace ems
