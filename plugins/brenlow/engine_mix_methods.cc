// Page methods of mixing, media side information, media players, the external
// audio device and auxiliary audio.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plugins/brenlow/page_paths.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/brenlow/zego_records_json.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

using brenlow::ParamReader;
namespace MIX = ZEGO::MIXSTREAM;
namespace PLAYER = ZEGO::MEDIAPLAYER;

namespace {

// The most inputs of a mix and entries of an audio mix mode list a page may
// ask for: a classroom mix has a handful, and the page's count sizes an
// allocation.
constexpr int kMaxCount = 64;

// The answer of calls whose SDK result the page never sees.
Json::Value Zero() {
  return Json::Value(0);
}

// The same for a page value that is read and checked, and goes nowhere.
Json::Value ZeroFor(int) {
  return Zero();
}

// An SDK call with the page's value, answered with int 0 whatever it returns.
template <typename Value, typename Result>
std::function<Json::Value(Value)> ThenZero(Result (*call)(Value)) {
  return [call](Value value) {
    call(value);
    return Zero();
  };
}

// An SDK call with the page's value, answered with the SDK's result.
template <typename Value, typename Result>
std::function<Json::Value(Value)> ThenResult(Result (*call)(Value)) {
  return [call](Value value) { return Json::Value(call(value)); };
}

}  // namespace

void ZegoMediaStreamEngine::CallWithBool(const std::string& params,
                                         Callback* callback,
                                         const char* key,
                                         const std::function<Json::Value(bool)>& call,
                                         const char* log) {
  bool value = false;
  if (!ParamReader(params).Bool(key, &value).ok())
    return FailParams(params, callback);
  AnswerRet(call(value), callback);
  if (log)
    LogLocked(log + std::string(value ? "1" : "0"));
}

void ZegoMediaStreamEngine::CallWithInt(const std::string& params,
                                        Callback* callback,
                                        const char* key,
                                        const std::function<Json::Value(int)>& call,
                                        const char* log) {
  int value = 0;
  if (!ParamReader(params).Int(key, &value).ok())
    return FailParams(params, callback);
  AnswerRet(call(value), callback);
  if (log)
    LogLocked(log + std::to_string(value));
}

// Mixing.

void ZegoMediaStreamEngine::OnCallMethod_MixStream(const std::string& params, Callback* callback) {
  Json::Value config;
  int seq = 0;
  if (!ParamReader(params).Object("config", &config).Int("seq", &seq).ok())
    return FailParams(params, callback);
  std::string output, user_data, background;
  bool output_is_url = false, with_sound_level = false;
  int fps = 0, bitrate = 0, audio_bitrate = 0, width = 0, height = 0, audio_config = 0;
  int input_count = 0, user_data_length = 0, channels = 1, background_color = 0;
  Json::Value inputs;
  ParamReader c(config);
  c.Text("szOutputStream", &output)
      .Bool("bOutputIsUrl", &output_is_url)
      .Int("nOutputFps", &fps)
      .Int("nOutputBitrate", &bitrate)
      .Int("nOutputAudioBitrate", &audio_bitrate)
      .Int("nOutputWidth", &width)
      .Int("nOutputHeight", &height)
      .Int("nOutputAudioConfig", &audio_config)
      .Int("nInputStreamCount", &input_count)
      .Text("pUserData", &user_data)
      .Int("nLenOfUserData", &user_data_length)
      .Array("pInputStreamList", &inputs)
      .Text("pOutputBackgroundImage", &background)
      .OptionalInt("nChannels", 1, &channels)
      .OptionalInt("nOutputBackgroundColor", 0, &background_color)
      .OptionalBool("bWithSoundLevel", false, &with_sound_level);
  // The count sizes the input records, and the user-data length is how far
  // the SDK reads: neither may go beyond what the page gave.
  if (!c.ok() || input_count < 0 || input_count > kMaxCount ||
      (!user_data.empty() &&
       (user_data_length < 0 || static_cast<size_t>(user_data_length) > user_data.size())))
    return FailParams(params, callback);

  MIX::ZegoCompleteMixStreamConfig record;
  const size_t output_length = std::min(output.size(), sizeof(record.szOutputStream) - 1);
  std::memcpy(record.szOutputStream, output.data(), output_length);
  record.bOutputIsUrl = output_is_url;
  record.nOutputFps = fps;
  record.nOutputBitrate = bitrate;
  record.nOutputAudioBitrate = audio_bitrate;
  record.nOutputWidth = width;
  record.nOutputHeight = height;
  record.nOutputAudioConfig = audio_config;
  record.nInputStreamCount = input_count;
  // Without data there is nothing to read, whatever length the page gave.
  record.pUserData =
      user_data.empty() ? nullptr : reinterpret_cast<const unsigned char*>(user_data.data());
  record.nLenOfUserData = user_data.empty() ? 0 : user_data_length;
  record.nChannels = channels;
  record.pOutputBackgroundImage = background.empty() ? nullptr : background.c_str();
  record.nOutputBackgroundColor = background_color;
  record.bWithSoundLevel = with_sound_level;

  // The SDK copies what it needs during the call and never waits for its
  // callback thread inside it, so holding the context lock cannot deadlock.
  std::lock_guard<std::recursive_mutex> lock(context_->lock());
  context_->WriteLog(1, "zego::MixStreamstart parse ZegoMixStreamConfig");
  std::vector<MIX::ZegoMixStreamInput> records(static_cast<size_t>(input_count));
  for (int i = 0; i < input_count; ++i) {
    const Json::Value element =
        static_cast<Json::ArrayIndex>(i) < inputs.size() ? inputs[i] : Json::Value();
    // An unusable element leaves its record at the initial values.
    brenlow::ParseMixStreamInput(element, &records[i]);
  }
  record.pInputStreamList = records.empty() ? nullptr : records.data();
  AnswerRet(MIX::MixStream(record, seq), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMixStreamOutputAudioConfig(const std::string& params,
                                                                       Callback* callback) {
  CallWithInt(params, callback, "config", ZeroFor, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_MixEnginePlayout(const std::string& params,
                                                          Callback* callback) {
  CallWithBool(params, callback, "bEnable", ThenResult(ZEGO::MIXENGINE::MixEnginePlayout), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMixEnginePlayoutVolume(const std::string& params,
                                                                   Callback* callback) {
  CallWithInt(params, callback, "volume", ZeroFor, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioMixMode(const std::string& params,
                                                         Callback* callback) {
  int mode = 0, count = 0;
  Json::Value channels;
  if (!ParamReader(params)
           .Int("mixMode", &mode)
           .Array("channels", &channels)
           .Int("num", &count)
           .ok() ||
      count < 0 || count > kMaxCount)
    return FailParams(params, callback);
  // Entries the array does not supply are 0; an element that is not an
  // integer is refused.
  std::vector<int> list(static_cast<size_t>(count), 0);
  for (Json::ArrayIndex i = 0; i < channels.size() && i < list.size(); ++i) {
    if (!channels[i].isInt())
      return FailParams(params, callback);
    list[i] = channels[i].asInt();
  }
  const bool result = ZEGO::AV::SetAudioMixMode(mode, list.empty() ? nullptr : list.data(), count);
  LogUnlocked(std::string("[MediaStreamEngine::OnCallMethod_SetAudioMixMode] ret: ") +
              (result ? "1" : "0"));
  if (!result)
    return FailParams(params, callback);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableMixSystemPlayout(const std::string& params,
                                                                Callback* callback) {
  CallWithBool(params, callback, "bEnable", ThenZero(ZEGO::AV::EnableMixSystemPlayout), nullptr);
}

// Media side information.

void ZegoMediaStreamEngine::OnCallMethod_SetMediaSideFlags(const std::string& params,
                                                           Callback* callback) {
  bool start = false, only_audio = false;
  int type = 0, sei = 0, idx = 0;
  if (!ParamReader(params)
           .Bool("bStart", &start)
           .Bool("bOnlyAudioPublish", &only_audio)
           .Int("mediaInfoType", &type)
           .Int("seiSendType", &sei)
           .Int("idx", &idx)
           .ok())
    return FailParams(params, callback);
  ZEGO::MEDIASIDEINFO::SetMediaSideFlags(start, only_audio, type, sei, idx);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SendMediaSideInfo(const std::string& params,
                                                           Callback* callback) {
  std::string data;
  int length = 0, idx = 0;
  bool packet = false;
  // The SDK reads |length| bytes of the page's text, never more.
  if (!ParamReader(params)
           .Text("inData", &data)
           .Int("dataLen", &length)
           .Bool("bPacket", &packet)
           .Int("idx", &idx)
           .ok() ||
      length < 0 || static_cast<size_t>(length) > data.size())
    return FailParams(params, callback);
  ZEGO::MEDIASIDEINFO::SendMediaSideInfo(reinterpret_cast<const unsigned char*>(data.data()),
                                         length, packet, idx);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMediaSideCallback(const std::string&,
                                                              Callback* callback) {
  ZEGO::MEDIASIDEINFO::SetMediaSideCallback(this);
  AnswerRet(0, callback);
}

// Media players.

void ZegoMediaStreamEngine::CallPlayer(const std::string& params,
                                       Callback* callback,
                                       const char* key,
                                       const std::function<Json::Value(int, int)>& call) {
  int value = 0, index = 0;
  ParamReader p(params);
  if (key)
    p.Int(key, &value);
  if (!p.Int("index", &index).ok())
    return FailParams(params, callback);
  AnswerRet(call(value, index), callback);
}

namespace {

// A player call on "index" alone, answered true.
std::function<Json::Value(int, int)> PlayerAction(void (*call)(int)) {
  return [call](int, int index) {
    call(index);
    return Json::Value(true);
  };
}

// A player query on "index" alone, answered with its result.
std::function<Json::Value(int, int)> PlayerQuery(long (*call)(int)) {
  return [call](int, int index) { return Json::Value(static_cast<int>(call(index))); };
}

}  // namespace

void ZegoMediaStreamEngine::OnCallMethod_InitWithType(const std::string& params,
                                                      Callback* callback) {
  CallPlayer(params, callback, "type", [](int type, int index) {
    PLAYER::InitWithType(type, index);
    return Json::Value(true);
  });
}

void ZegoMediaStreamEngine::OnCallMethod_SetVolume(const std::string& params, Callback* callback) {
  CallPlayer(params, callback, "volume", [](int volume, int index) {
    PLAYER::SetVolume(volume, index);
    return Json::Value(true);
  });
}

void ZegoMediaStreamEngine::OnCallMethod_Start(const std::string& params, Callback* callback) {
  std::string path, canonical;
  bool repeat = false;
  int index = 0;
  // The page chooses the file the SDK opens: only an existing file of the
  // client's data folder or of the program's folder.
  if (!ParamReader(params).Text("path", &path).Bool("repeat", &repeat).Int("index", &index).ok() ||
      !brenlow::CanonicalMediaFile(path, &canonical))
    return FailParams(params, callback);
  PLAYER::Start(canonical.c_str(), repeat, index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_Stop(const std::string& params, Callback* callback) {
  CallPlayer(params, callback, nullptr, PlayerAction(PLAYER::Stop));
}

void ZegoMediaStreamEngine::OnCallMethod_Pause(const std::string& params, Callback* callback) {
  CallPlayer(params, callback, nullptr, PlayerAction(PLAYER::Pause));
}

void ZegoMediaStreamEngine::OnCallMethod_Resume(const std::string& params, Callback* callback) {
  CallPlayer(params, callback, nullptr, PlayerAction(PLAYER::Resume));
}

void ZegoMediaStreamEngine::OnCallMethod_GetDuration(const std::string& params,
                                                     Callback* callback) {
  CallPlayer(params, callback, nullptr, PlayerQuery(PLAYER::GetDuration));
}

void ZegoMediaStreamEngine::OnCallMethod_GetCurrentDuration(const std::string& params,
                                                            Callback* callback) {
  CallPlayer(params, callback, nullptr, PlayerQuery(PLAYER::GetCurrentDuration));
}

void ZegoMediaStreamEngine::OnCallMethod_GetAudioStreamCount(const std::string& params,
                                                             Callback* callback) {
  CallPlayer(params, callback, nullptr, PlayerQuery(PLAYER::GetAudioStreamCount));
}

void ZegoMediaStreamEngine::OnCallMethod_SeekTo(const std::string& params, Callback* callback) {
  CallPlayer(params, callback, "duration", [](int position, int index) {
    PLAYER::SeekTo(position, index);
    return Json::Value(true);
  });
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioStream(const std::string& params,
                                                        Callback* callback) {
  CallPlayer(params, callback, "streamIndex", [](int stream, int index) {
    return Json::Value(static_cast<int>(PLAYER::SetAudioStream(stream, index)));
  });
}

void ZegoMediaStreamEngine::OnCallMethod_SetPlayerType(const std::string& params,
                                                       Callback* callback) {
  CallWithInt(
      params, callback, "type",
      [](int type) {
        PLAYER::SetPlayerType(type, 0);
        return Json::Value(true);
      },
      nullptr);
}

// External audio device and auxiliary audio.

void ZegoMediaStreamEngine::OnCallMethod_EnableExternalAudioDevice(const std::string& params,
                                                                   Callback* callback) {
  CallWithBool(params, callback, "bEnable", ThenZero(zego_external_audio_device_enable), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioSrcForAuxiliaryPublishChannel(
    const std::string& params,
    Callback* callback) {
  CallWithInt(params, callback, "type",
              ThenResult(zego_external_audio_device_set_audio_src_for_auxiliary_publish_channel),
              nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_StartCapture(const std::string& params,
                                                      Callback* callback) {
  CallWithInt(params, callback, "publish_channel",
              ThenResult(zego_external_audio_device_start_capture), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_StopCapture(const std::string& params,
                                                     Callback* callback) {
  CallWithInt(params, callback, "publish_channel",
              ThenResult(zego_external_audio_device_stop_capture), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_StartRender(const std::string&, Callback* callback) {
  AnswerRet(zego_external_audio_device_start_render(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StopRender(const std::string&, Callback* callback) {
  AnswerRet(zego_external_audio_device_stop_render(), callback);
}

void ZegoMediaStreamEngine::CallExternalAudio(const std::string& params,
                                              Callback* callback,
                                              const char* method,
                                              const char* key,
                                              const std::function<int(int)>& call) {
  int value = 0;
  if (!ParamReader(params).Int(key, &value).ok())
    return FailParams(params, callback);
  const int code = call(value);
  LogUnlocked(std::string("[MediaStreamEngine::OnCallMethod_") + method +
              "] ret: " + std::to_string(code) + " " + key + ": " + std::to_string(value));
  if (code != 0)
    return FailParams(params, callback);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioAuxSource(const std::string& params,
                                                           Callback* callback) {
  CallExternalAudio(params, callback, "SetAudioAuxSource", "source", [](int source) {
    return zego_external_audio_device_set_audio_source(1, source);
  });
}

void ZegoMediaStreamEngine::OnCallMethod_StartAudioExCapture(const std::string& params,
                                                             Callback* callback) {
  CallExternalAudio(params, callback, "StartAudioExCapture", "channel",
                    zego_external_audio_device_start_capture);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAUXAudioType(const std::string& params,
                                                         Callback* callback) {
  int type = 0;
  if (!ParamReader(params).Int("type", &type).ok())
    return FailParams(params, callback);
  aux_audio_type_.store(type);
  LogUnlocked("[MediaStreamEngine::OnCallMethod_SetAUXAudioType] type: " + std::to_string(type));
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableAux(const std::string& params, Callback* callback) {
  CallWithBool(params, callback, "bEnable", ThenResult(ZEGO::AUDIOAUX::EnableAux), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAuxCallback(const std::string&, Callback* callback) {
  AnswerRet(ZEGO::AUDIOAUX::SetAuxCallback(this), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAuxVolume(const std::string& params,
                                                      Callback* callback) {
  CallWithInt(params, callback, "volume", ThenZero(ZEGO::AUDIOAUX::SetAuxVolume), nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_MuteLocalBackground(const std::string& params,
                                                             Callback* callback) {
  CallWithBool(params, callback, "bMute", ThenResult(ZEGO::AUDIOAUX::MuteAux), nullptr);
}
}  // namespace ems
