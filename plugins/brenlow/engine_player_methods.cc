// Page methods of the media players, the external audio device and auxiliary
// audio.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/base/ascii_case.h"
#include "platform/base/wav_file.h"
#include "plugins/brenlow/page_paths.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

using brenlow::ParamReader;
namespace PLAYER = ZEGO::MEDIAPLAYER;

namespace {

// A file that says it is a WAV (by its name or its first bytes) whose header
// does not agree with it: the SDK's player would stay stopped, so the page
// must hear of it. Files of other kinds are the SDK's to judge.
bool DamagedWav(const std::string& path) {
  // Exactly four bytes without a terminator, so the string compared below is built with an
  // explicit length.
  char magic[4] = {0};
  // O_NONBLOCK: a FIFO swapped in for the checked file must not hold the
  // page's call thread in open().
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A file that cannot be opened counts as damaged, which makes Start refuse it instead of handing
  // it to the player.
  if (fd < 0)
    return true;
  // A file of fewer than four bytes gives a short count and a failed read gives -1. Neither equals
  // 4, so the first bytes then say nothing and only the name can mark the file as a WAV.
  const bool riff = read(fd, magic, sizeof(magic)) == sizeof(magic) &&
                    std::string(magic, sizeof(magic)) == "RIFF";
  // The descriptor served only for the first bytes; the header check below works from the path.
  close(fd);
  // The length test must come first: for a shorter path the subtraction would wrap around and
  // substr would throw. Case is ignored, so "Bell.WAV" yields ".wav" and counts as a WAV.
  const bool named_wav =
      path.size() >= 4 && platform::base::ToLowerAscii(path.substr(path.size() - 4)) == ".wav";
  platform::base::WavHeader header;
  // The header is read only for a file that claims to be a WAV, so an MP3 named ".mp3" returns
  // false here without it. The header's values are dropped; only whether it could be read counts.
  return (riff || named_wav) && !platform::base::ReadWavHeader(path, &header);
}

}  // namespace

// Media players: each call names its player by "index"; the answer is true,
// or the player's number for a query.

void ZegoMediaStreamEngine::OnCallMethod_InitWithType(const std::string& params,
                                                      Callback* callback) {
  int type = 0, index = 0;
  if (!ParamReader(params).Int("type", &type).Int("index", &index).ok())
    return FailParams(params, callback);
  // The value comes first and the player's number last, as in the other calls that take both. Both
  // are plain ints, so swapping them would compile and address the wrong player. The true answered
  // says that the parameters were readable and the call was made, not how the player fared.
  PLAYER::InitWithType(type, index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVolume(const std::string& params, Callback* callback) {
  int volume = 0, index = 0;
  if (!ParamReader(params).Int("volume", &volume).Int("index", &index).ok())
    return FailParams(params, callback);
  PLAYER::SetVolume(volume, index);
  AnswerRet(true, callback);
}

// The tests run from left to right and stop at the first failure. The order matters:
// CanonicalMediaFile needs the path the reader filled in, and DamagedWav needs the canonical path
// that CanonicalMediaFile produced.
void ZegoMediaStreamEngine::OnCallMethod_Start(const std::string& params, Callback* callback) {
  std::string path, canonical;
  bool repeat = false;
  int index = 0;
  // The page chooses the file the SDK opens: only an existing file of the
  // client's data folder or of the program's folder.
  if (!ParamReader(params).Text("path", &path).Bool("repeat", &repeat).Int("index", &index).ok() ||
      !brenlow::CanonicalMediaFile(path, &canonical) || DamagedWav(canonical))
    return FailParams(params, callback);
  // The SDK gets the canonical path, not the page's spelling, so it is given the same name that
  // was checked above.
  PLAYER::Start(canonical.c_str(), repeat, index);
  AnswerRet(true, callback);
}

// Stop, Pause and Resume share one form: only "index" is needed, and the answer is true once the
// SDK has been called.
void ZegoMediaStreamEngine::OnCallMethod_Stop(const std::string& params, Callback* callback) {
  int index = 0;
  if (!ParamReader(params).Int("index", &index).ok())
    return FailParams(params, callback);
  PLAYER::Stop(index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_Pause(const std::string& params, Callback* callback) {
  int index = 0;
  if (!ParamReader(params).Int("index", &index).ok())
    return FailParams(params, callback);
  PLAYER::Pause(index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_Resume(const std::string& params, Callback* callback) {
  int index = 0;
  if (!ParamReader(params).Int("index", &index).ok())
    return FailParams(params, callback);
  PLAYER::Resume(index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetDuration(const std::string& params,
                                                     Callback* callback) {
  int index = 0;
  if (!ParamReader(params).Int("index", &index).ok())
    return FailParams(params, callback);
  // The cast makes the answer a plain int, whatever integer type the SDK returns; the two queries
  // below do the same.
  AnswerRet(static_cast<int>(PLAYER::GetDuration(index)), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetCurrentDuration(const std::string& params,
                                                            Callback* callback) {
  int index = 0;
  if (!ParamReader(params).Int("index", &index).ok())
    return FailParams(params, callback);
  AnswerRet(static_cast<int>(PLAYER::GetCurrentDuration(index)), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetAudioStreamCount(const std::string& params,
                                                             Callback* callback) {
  int index = 0;
  if (!ParamReader(params).Int("index", &index).ok())
    return FailParams(params, callback);
  AnswerRet(static_cast<int>(PLAYER::GetAudioStreamCount(index)), callback);
}

// The target position arrives under the key "duration", though it is a place in the file and not a
// length.
void ZegoMediaStreamEngine::OnCallMethod_SeekTo(const std::string& params, Callback* callback) {
  int position = 0, index = 0;
  if (!ParamReader(params).Int("duration", &position).Int("index", &index).ok())
    return FailParams(params, callback);
  PLAYER::SeekTo(position, index);
  AnswerRet(true, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioStream(const std::string& params,
                                                        Callback* callback) {
  int stream = 0, index = 0;
  if (!ParamReader(params).Int("streamIndex", &stream).Int("index", &index).ok())
    return FailParams(params, callback);
  // Unlike the other setters of a player, this one answers with the number the SDK returned
  // instead of true.
  AnswerRet(static_cast<int>(PLAYER::SetAudioStream(stream, index)), callback);
}

// Takes no "index": the type is set for player 0, whatever else the page sends.
void ZegoMediaStreamEngine::OnCallMethod_SetPlayerType(const std::string& params,
                                                       Callback* callback) {
  int type = 0;
  if (!ParamReader(params).Int("type", &type).ok())
    return FailParams(params, callback);
  PLAYER::SetPlayerType(type, 0);
  AnswerRet(true, callback);
}

// External audio device.

void ZegoMediaStreamEngine::OnCallMethod_EnableExternalAudioDevice(const std::string& params,
                                                                   Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  // No result is taken from this call, so the 0 below only says that the parameter was readable.
  zego_external_audio_device_enable(enable);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioSrcForAuxiliaryPublishChannel(
    const std::string& params,
    Callback* callback) {
  int type = 0;
  if (!ParamReader(params).Int("type", &type).ok())
    return FailParams(params, callback);
  AnswerRet(zego_external_audio_device_set_audio_src_for_auxiliary_publish_channel(type), callback);
}

// The SDK's code goes to the page as it is, so a nonzero code still arrives as a normal answer.
// StartAudioExCapture makes the same SDK call, but reads the key "channel" and turns a nonzero
// code into a failure.
void ZegoMediaStreamEngine::OnCallMethod_StartCapture(const std::string& params,
                                                      Callback* callback) {
  int channel = 0;
  if (!ParamReader(params).Int("publish_channel", &channel).ok())
    return FailParams(params, callback);
  AnswerRet(zego_external_audio_device_start_capture(channel), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StopCapture(const std::string& params,
                                                     Callback* callback) {
  int channel = 0;
  if (!ParamReader(params).Int("publish_channel", &channel).ok())
    return FailParams(params, callback);
  AnswerRet(zego_external_audio_device_stop_capture(channel), callback);
}

// Neither render method reads its parameters, so neither can refuse a call; the page gets the
// SDK's code.
void ZegoMediaStreamEngine::OnCallMethod_StartRender(const std::string&, Callback* callback) {
  AnswerRet(zego_external_audio_device_start_render(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StopRender(const std::string&, Callback* callback) {
  AnswerRet(zego_external_audio_device_stop_render(), callback);
}

// Shared ending of the external audio methods that treat a nonzero SDK code as a failed call. A
// code of 0 is answered as 0; any other goes to FailParams, the only use of the page's parameters
// here, and the page does not get the code itself.
void ZegoMediaStreamEngine::AnswerExternalAudio(const char* method,
                                                const char* key,
                                                int value,
                                                int code,
                                                const std::string& params,
                                                Callback* callback) {
  // Logged before the code is judged, so success and failure both leave a line. Method
  // "SetAudioAuxSource" with key "source", value 2 and code 0 gives
  // "[MediaStreamEngine::OnCallMethod_SetAudioAuxSource] ret: 0 source: 2". The first piece must
  // be a std::string, since two character pointers cannot be added.
  LogUnlocked(std::string("[MediaStreamEngine::OnCallMethod_") + method +
              "] ret: " + std::to_string(code) + " " + key + ": " + std::to_string(value));
  if (code != 0)
    return FailParams(params, callback);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioAuxSource(const std::string& params,
                                                           Callback* callback) {
  int source = 0;
  if (!ParamReader(params).Int("source", &source).ok())
    return FailParams(params, callback);
  // The first argument is fixed at 1; the page chooses only the source.
  const int code = zego_external_audio_device_set_audio_source(1, source);
  AnswerExternalAudio("SetAudioAuxSource", "source", source, code, params, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StartAudioExCapture(const std::string& params,
                                                             Callback* callback) {
  int channel = 0;
  if (!ParamReader(params).Int("channel", &channel).ok())
    return FailParams(params, callback);
  // Same SDK call as in StartCapture, so a capture begun here is one that StopCapture can end with
  // the same channel number.
  const int code = zego_external_audio_device_start_capture(channel);
  AnswerExternalAudio("StartAudioExCapture", "channel", channel, code, params, callback);
}

// Auxiliary audio.

void ZegoMediaStreamEngine::OnCallMethod_SetAUXAudioType(const std::string& params,
                                                         Callback* callback) {
  int type = 0;
  if (!ParamReader(params).Int("type", &type).ok())
    return FailParams(params, callback);
  // Stored atomically, so the context lock is not needed. Nothing is passed to the SDK here; the
  // value is only kept for code that reads it later.
  aux_audio_type_.store(type);
  LogUnlocked("[MediaStreamEngine::OnCallMethod_SetAUXAudioType] type: " + std::to_string(type));
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableAux(const std::string& params, Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AUDIOAUX::EnableAux(enable), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAuxCallback(const std::string&, Callback* callback) {
  // The engine itself is registered as the callback object, so it must stay alive for as long as
  // the SDK may call it.
  AnswerRet(ZEGO::AUDIOAUX::SetAuxCallback(this), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAuxVolume(const std::string& params,
                                                      Callback* callback) {
  int volume = 0;
  if (!ParamReader(params).Int("volume", &volume).ok())
    return FailParams(params, callback);
  // No result is taken from the SDK here, so the answer is 0 for any readable volume, while
  // EnableAux and MuteLocalBackground pass on what the SDK returned.
  ZEGO::AUDIOAUX::SetAuxVolume(volume);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_MuteLocalBackground(const std::string& params,
                                                             Callback* callback) {
  bool mute = false;
  if (!ParamReader(params).Bool("bMute", &mute).ok())
    return FailParams(params, callback);
  // The background the page mutes is the auxiliary audio, the same input that EnableAux switches;
  // true mutes it and false lets it be heard again.
  AnswerRet(ZEGO::AUDIOAUX::MuteAux(mute), callback);
}

}  // namespace ems
