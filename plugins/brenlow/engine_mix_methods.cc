// Page methods of mixing and of media side information.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/brenlow/zego_records_json.h"

namespace ems {

using brenlow::ParamReader;
namespace MIX = ZEGO::MIXSTREAM;

namespace {

// The most inputs of a mix and entries of an audio mix mode list a page may
// ask for: a classroom mix has a handful, and the page's count sizes an
// allocation.
constexpr int kMaxCount = 64;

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

// Read and checked; the mix's output audio is not settable here.
void ZegoMediaStreamEngine::OnCallMethod_SetMixStreamOutputAudioConfig(const std::string& params,
                                                                       Callback* callback) {
  int config = 0;
  if (!ParamReader(params).Int("config", &config).ok())
    return FailParams(params, callback);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_MixEnginePlayout(const std::string& params,
                                                          Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::MIXENGINE::MixEnginePlayout(enable), callback);
}

// Read and checked; the mix engine's volume is not settable here.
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
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  ZEGO::AV::EnableMixSystemPlayout(enable);
  AnswerRet(0, callback);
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

}  // namespace ems
