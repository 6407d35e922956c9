// Page methods of mixing, media side information, media players, the external
// audio device and auxiliary audio.
#include <cstdint>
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

Json::Value Zero() {
  return Json::Value(0);
}

}  // namespace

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
  int config = 0;
  if (!ParamReader(params).Int("config", &config).ok())
    return FailParams(params, callback);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_MixEnginePlayout(const std::string& params,
                                                          Callback* callback) {
  CallWithBool(
      params, callback, "bEnable",
      [](bool v) { return Json::Value(ZEGO::MIXENGINE::MixEnginePlayout(v)); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetMixEnginePlayoutVolume(const std::string& params,
                                                                   Callback* callback) {
  int volume = 0;
  if (!ParamReader(params).Int("volume", &volume).ok())
    return FailParams(params, callback);
  AnswerRet(0, callback);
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
  CallWithBool(
      params, callback, "bEnable",
      [](bool v) {
        ZEGO::AV::EnableMixSystemPlayout(v);
        return Zero();
      },
      nullptr);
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

namespace {

bool ReadIndex(ParamReader& p, int* index) {
  return p.Int("index", index).ok();
}

}  // namespace

void ZegoMediaStreamEngine::OnCallMethod_InitWithType(const std::string& params,
                                                      Callback* callback) {
  int type = 0, index = 0;
  ParamReader p(params);
  p.Int("type", &type);
  if (!ReadIndex(p, &index))
    return FailParams(params, callback);
  PLAYER::InitWithType(type, index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVolume(const std::string& params, Callback* callback) {
  int volume = 0, index = 0;
  ParamReader p(params);
  p.Int("volume", &volume);
  if (!ReadIndex(p, &index))
    return FailParams(params, callback);
  PLAYER::SetVolume(volume, index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_Start(const std::string& params, Callback* callback) {
  std::string path, canonical;
  bool repeat = false;
  int index = 0;
  ParamReader p(params);
  p.Text("path", &path).Bool("repeat", &repeat);
  // The page chooses the file the SDK opens: only an existing file of the
  // client's data folder or of the program's folder.
  if (!ReadIndex(p, &index) || !brenlow::CanonicalMediaFile(path, &canonical))
    return FailParams(params, callback);
  PLAYER::Start(canonical.c_str(), repeat, index);
  AnswerRet(true, callback);
}

#define BRENLOW_PLAYER_ACTION(Method)                                          \
  void ZegoMediaStreamEngine::OnCallMethod_##Method(const std::string& params, \
                                                    Callback* callback) {      \
    int index = 0;                                                             \
    ParamReader p(params);                                                     \
    if (!ReadIndex(p, &index))                                                 \
      return FailParams(params, callback);                                     \
    PLAYER::Method(index);                                                     \
    AnswerRet(true, callback);                                                 \
  }
BRENLOW_PLAYER_ACTION(Stop)
BRENLOW_PLAYER_ACTION(Pause)
BRENLOW_PLAYER_ACTION(Resume)
#undef BRENLOW_PLAYER_ACTION

#define BRENLOW_PLAYER_QUERY(Method)                                           \
  void ZegoMediaStreamEngine::OnCallMethod_##Method(const std::string& params, \
                                                    Callback* callback) {      \
    int index = 0;                                                             \
    ParamReader p(params);                                                     \
    if (!ReadIndex(p, &index))                                                 \
      return FailParams(params, callback);                                     \
    AnswerRet(static_cast<int>(PLAYER::Method(index)), callback);              \
  }
BRENLOW_PLAYER_QUERY(GetDuration)
BRENLOW_PLAYER_QUERY(GetCurrentDuration)
BRENLOW_PLAYER_QUERY(GetAudioStreamCount)
#undef BRENLOW_PLAYER_QUERY

void ZegoMediaStreamEngine::OnCallMethod_SeekTo(const std::string& params, Callback* callback) {
  int position = 0, index = 0;
  ParamReader p(params);
  p.Int("duration", &position);
  if (!ReadIndex(p, &index))
    return FailParams(params, callback);
  PLAYER::SeekTo(position, index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioStream(const std::string& params,
                                                        Callback* callback) {
  int stream = 0, index = 0;
  ParamReader p(params);
  p.Int("streamIndex", &stream);
  if (!ReadIndex(p, &index))
    return FailParams(params, callback);
  AnswerRet(static_cast<int>(PLAYER::SetAudioStream(stream, index)), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPlayerType(const std::string& params,
                                                       Callback* callback) {
  int type = 0;
  if (!ParamReader(params).Int("type", &type).ok())
    return FailParams(params, callback);
  PLAYER::SetPlayerType(type, 0);
  AnswerRet(true, callback);
}

// External audio device and auxiliary audio.

void ZegoMediaStreamEngine::OnCallMethod_EnableExternalAudioDevice(const std::string& params,
                                                                   Callback* callback) {
  CallWithBool(
      params, callback, "bEnable",
      [](bool v) {
        zego_external_audio_device_enable(v);
        return Zero();
      },
      nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioSrcForAuxiliaryPublishChannel(
    const std::string& params,
    Callback* callback) {
  CallWithInt(
      params, callback, "type",
      [](int v) {
        return Json::Value(
            zego_external_audio_device_set_audio_src_for_auxiliary_publish_channel(v));
      },
      nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_StartCapture(const std::string& params,
                                                      Callback* callback) {
  CallWithInt(
      params, callback, "publish_channel",
      [](int v) { return Json::Value(zego_external_audio_device_start_capture(v)); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_StopCapture(const std::string& params,
                                                     Callback* callback) {
  CallWithInt(
      params, callback, "publish_channel",
      [](int v) { return Json::Value(zego_external_audio_device_stop_capture(v)); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_StartRender(const std::string&, Callback* callback) {
  AnswerRet(zego_external_audio_device_start_render(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StopRender(const std::string&, Callback* callback) {
  AnswerRet(zego_external_audio_device_stop_render(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioAuxSource(const std::string& params,
                                                           Callback* callback) {
  int source = 0;
  if (!ParamReader(params).Int("source", &source).ok())
    return FailParams(params, callback);
  const int code = zego_external_audio_device_set_audio_source(1, source);
  LogUnlocked("[MediaStreamEngine::OnCallMethod_SetAudioAuxSource] ret: " + std::to_string(code) +
              " source: " + std::to_string(source));
  if (code != 0)
    return FailParams(params, callback);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StartAudioExCapture(const std::string& params,
                                                             Callback* callback) {
  int channel = 0;
  if (!ParamReader(params).Int("channel", &channel).ok())
    return FailParams(params, callback);
  const int code = zego_external_audio_device_start_capture(channel);
  LogUnlocked("[MediaStreamEngine::OnCallMethod_StartAudioExCapture] ret: " + std::to_string(code) +
              " channel: " + std::to_string(channel));
  if (code != 0)
    return FailParams(params, callback);
  AnswerRet(0, callback);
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
  CallWithBool(
      params, callback, "bEnable", [](bool v) { return ZEGO::AUDIOAUX::EnableAux(v); }, nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAuxCallback(const std::string&, Callback* callback) {
  AnswerRet(ZEGO::AUDIOAUX::SetAuxCallback(this), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAuxVolume(const std::string& params,
                                                      Callback* callback) {
  CallWithInt(
      params, callback, "volume",
      [](int v) {
        ZEGO::AUDIOAUX::SetAuxVolume(v);
        return Zero();
      },
      nullptr);
}

void ZegoMediaStreamEngine::OnCallMethod_MuteLocalBackground(const std::string& params,
                                                             Callback* callback) {
  CallWithBool(
      params, callback, "bMute", [](bool v) { return ZEGO::AUDIOAUX::MuteAux(v); }, nullptr);
}
}  // namespace ems
