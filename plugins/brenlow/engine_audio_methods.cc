// Page methods of the microphone and speaker, audio processing and sound
// levels.
#include <string>

#include "plugins/brenlow/log_text.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

using brenlow::Digit;
using brenlow::ParamReader;
namespace AV = ZEGO::AV;

// Microphone and speaker.

void ZegoMediaStreamEngine::OnCallMethod_EnableMic(const std::string& params, Callback* callback) {
  // The value reaches the SDK only after ok() has returned true; a failed read leaves through
  // FailParams, so the setting stays as it was. The other methods with parameters keep the same
  // order: read, reject, call the SDK, answer.
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  // The SDK call is an argument of the answer, so it has returned before the page hears anything,
  // and its result goes to the page unchanged. The log line below follows whatever the result was:
  // it shows that the call was made, not that it succeeded.
  AnswerRet(AV::EnableMic(enable), callback);
  LogLocked("zego::EnableMic bEnable=" + Digit(enable));
}

void ZegoMediaStreamEngine::OnCallMethod_EnableSpk(const std::string& params, Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  // As with the microphone, the page gets the SDK's own result, so a refusal by the SDK reaches
  // the caller.
  AnswerRet(AV::EnableSpk(enable), callback);
  LogLocked("zego::EnableSpkbEnable=" + Digit(enable));
}

void ZegoMediaStreamEngine::OnCallMethod_SetSpeakerPhoneOn(const std::string& params,
                                                           Callback* callback) {
  // The key here is "bOn", not the "bEnable" of the neighbouring switches; page and engine must
  // agree on the exact name.
  bool on = false;
  if (!ParamReader(params).Bool("bOn", &on).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetSpeakerPhoneOn(on), callback);
  LogLocked("zego::SetSpeakerPhoneOnbOn=" + Digit(on));
}

void ZegoMediaStreamEngine::OnCallMethod_GetAudioRouteType(const std::string&, Callback* callback) {
  // There is nothing to read from the page, so this method has no FailParams path; the route
  // number is passed on without translation.
  AnswerRet(AV::GetAudioRouteType(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioDeviceMode(const std::string& params,
                                                            Callback* callback) {
  int mode = 0;
  if (!ParamReader(params).Int("mode", &mode).ok())
    return FailParams(params, callback);
  // The mode goes to the SDK as the plain integer the page sent, with no range check here. The
  // fixed 0 that follows tells the page that the parameters were readable and the call was made,
  // nothing about its effect.
  AV::SetAudioDeviceMode(mode);
  AnswerRet(0, callback);
  LogLocked("zego::SetAudioDeviceMode mode=" + std::to_string(mode));
}

// Audio processing. Some setters answer 0 whatever the SDK returns: the page
// never saw their result.

void ZegoMediaStreamEngine::OnCallMethod_EnableNoiseSuppress(const std::string& params,
                                                             Callback* callback) {
  // This switch and the level set by SetNoiseSuppressMode are separate SDK calls; neither method
  // touches the other's setting.
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  AnswerRet(AV::EnableNoiseSuppress(enable), callback);
  LogLocked("zego::EnableNoiseSuppress bEnable=" + Digit(enable));
}

void ZegoMediaStreamEngine::OnCallMethod_SetNoiseSuppressMode(const std::string& params,
                                                              Callback* callback) {
  int level = 0;
  if (!ParamReader(params).Int("level", &level).ok())
    return FailParams(params, callback);
  // Unlike SetAECMode, which answers a fixed 0, this mode setter lets the page see the SDK's
  // result for the level.
  AnswerRet(AV::SetNoiseSuppressMode(level), callback);
  LogLocked("zego::SetNoiseSuppressMode level=" + std::to_string(level));
}

void ZegoMediaStreamEngine::OnCallMethod_EnableTransientNoiseSuppress(const std::string& params,
                                                                      Callback* callback) {
  bool enable = false;
  // The key is "enable" without the prefix that EnableNoiseSuppress uses, so the two calls cannot
  // share one parameter object unless it holds both names.
  if (!ParamReader(params).Bool("enable", &enable).ok())
    return FailParams(params, callback);
  AnswerRet(AV::EnableTransientNoiseSuppress(enable), callback);
  LogLocked("zego::EnableTransientNoiseSuppress enable=" + Digit(enable));
}

void ZegoMediaStreamEngine::OnCallMethod_EnableAGC(const std::string& params, Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  // The answer is the only trace of this call: no log line is written, unlike for EnableAEC.
  AnswerRet(AV::EnableAGC(enable), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableAEC(const std::string& params, Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  // The SDK is called before the answer, so a page that waits for its answer can count on the
  // request having been passed on. The 0 is a constant, not the SDK's verdict.
  AV::EnableAEC(enable);
  AnswerRet(0, callback);
  LogLocked("zego::EnableAEC bEnable=" + Digit(enable));
}

void ZegoMediaStreamEngine::OnCallMethod_SetAECMode(const std::string& params, Callback* callback) {
  int mode = 0;
  if (!ParamReader(params).Int("mode", &mode).ok())
    return FailParams(params, callback);
  // Same scheme as EnableAEC: the call comes first, then a constant 0. A change that forwarded a
  // result here would alter what the page receives.
  AV::SetAECMode(mode);
  AnswerRet(0, callback);
  LogLocked("zego::SetAECMode mode=" + std::to_string(mode));
}

void ZegoMediaStreamEngine::OnCallMethod_EnableVAD(const std::string& params, Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  // Called for its effect only; the page receives 0 for on and off alike.
  AV::EnableVAD(enable);
  AnswerRet(0, callback);
  LogLocked("zego::EnableVADbEnable=" + Digit(enable));
}

void ZegoMediaStreamEngine::OnCallMethod_EnableDTX(const std::string& params, Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  // The 0 below is sent for both values of the switch, and no log line records the change.
  AV::EnableDTX(enable);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioBitrate(const std::string& params,
                                                         Callback* callback) {
  int bitrate = 0;
  if (!ParamReader(params).Int("bitrate", &bitrate).ok())
    return FailParams(params, callback);
  // The number is handed over in the unit the page used; no scaling happens on the way, and the
  // SDK's result shows whether it was taken.
  AnswerRet(AV::SetAudioBitrate(bitrate), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioChannelCount(const std::string& params,
                                                              Callback* callback) {
  int count = 0;
  if (!ParamReader(params).Int("count", &count).ok())
    return FailParams(params, callback);
  // The count is not compared with any limit here, and the page gets 0 for whichever number it
  // sent.
  AV::SetAudioChannelCount(count);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableLoopback(const std::string& params,
                                                        Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("bEnable", &enable).ok())
    return FailParams(params, callback);
  // The switch answers with the SDK's result, while the volume setter below answers a constant 0;
  // a page can detect failure only for the switch.
  AnswerRet(AV::EnableLoopback(enable), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetLoopbackVolume(const std::string& params,
                                                           Callback* callback) {
  int volume = 0;
  if (!ParamReader(params).Int("volume", &volume).ok())
    return FailParams(params, callback);
  // The volume is forwarded as read, without clamping, so limits are left to the SDK.
  AV::SetLoopbackVolume(volume);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableSelectedAudioRecord(const std::string& params,
                                                                   Callback* callback) {
  // The mask is read as unsigned, so a set top bit stays part of the mask rather than a sign. All
  // three values must read well before recording is requested; one bad value rejects the whole
  // call.
  unsigned int mask = 0;
  int rate = 0, channels = 0;
  if (!ParamReader(params)
           .Uint("uMask", &mask)
           .Int("nSampleRate", &rate)
           .Int("nChannels", &channels)
           .ok())
    return FailParams(params, callback);
  // The argument order is mask, sample rate, channels. The last two are both int, so swapping them
  // would still compile.
  AnswerRet(AV::EnableSelectedAudioRecord(mask, rate, channels), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioRecordCallback(const std::string&,
                                                                Callback* callback) {
  // Registers this engine object itself as the receiver; the records then arrive in
  // OnAudioRecordCallback, which turns them into page events. The object must therefore stay alive
  // for as long as the SDK may call it.
  AnswerRet(AV::SetAudioRecordCallback(this), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableVirtualStereo(const std::string& params,
                                                             Callback* callback) {
  // Both values are required even to switch the effect off: a request with an unreadable angle is
  // rejected before the SDK sees "bEnable".
  bool enable = false;
  int angle = 0;
  if (!ParamReader(params).Bool("bEnable", &enable).Int("angle", &angle).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AUDIOPROCESSING::EnableVirtualStereo(enable, angle), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableReverb(const std::string& params,
                                                      Callback* callback) {
  bool enable = false;
  int mode = 0;
  // The mode is read in the same chain as the switch, so disabling reverb needs a readable mode as
  // well.
  if (!ParamReader(params).Bool("bEnable", &enable).Int("mode", &mode).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AUDIOPROCESSING::EnableReverb(enable, mode), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableAudioEncryptDecrypt(const std::string& params,
                                                                   Callback* callback) {
  bool enable = false;
  if (!ParamReader(params).Bool("enable", &enable).ok())
    return FailParams(params, callback);
  // The switch and the callback registered by SetAudioEncryptDecryptCallback are independent
  // calls, and no order between them is enforced here.
  ZEGO::AUDIO_ENCRYPT_DECRYPT::EnableAudioEncryptDecrypt(enable);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetAudioEncryptDecryptCallback(const std::string&,
                                                                        Callback* callback) {
  // The engine registers itself again, here for the encryption callback, with the same demand on
  // its lifetime as SetAudioRecordCallback. The page gets 0 in every case.
  ZEGO::AUDIO_ENCRYPT_DECRYPT::SetAudioEncryptDecryptCallback(this);
  AnswerRet(0, callback);
}

// Sound levels.

void ZegoMediaStreamEngine::OnCallMethod_GetCaptureSoundLevel(const std::string&,
                                                              Callback* callback) {
  // Asks for the level at this moment; it does not start or need the monitor methods of this class
  // to be called first from here.
  AnswerRet(AV::GetCaptureSoundLevel(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetRemoteSoundLevel(const std::string& params,
                                                             Callback* callback) {
  // The index chooses which remote channel is measured; the 0 is only a starting value and is not
  // used as a fallback when the read fails.
  int channel = 0;
  if (!ParamReader(params).Int("channelIndex", &channel).ok())
    return FailParams(params, callback);
  AnswerRet(AV::GetRemoteSoundLevel(channel), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetSoundLevelMonitorCycle(const std::string& params,
                                                                   Callback* callback) {
  int time = 0;
  if (!ParamReader(params).Int("timeInMS", &time).ok())
    return FailParams(params, callback);
  // The page's number is read as signed while the SDK takes an unsigned one. The cast leaves
  // values from 0 up unchanged, so 200 arrives as 200; the log prints the signed number as it was
  // read.
  AnswerRet(ZEGO::SOUNDLEVEL::SetSoundLevelMonitorCycle(static_cast<unsigned int>(time)), callback);
  LogLocked("zego::SetSoundLevelMonitorCycle timeInMS=" + std::to_string(time));
}

void ZegoMediaStreamEngine::OnCallMethod_StartSoundLevelMonitor(const std::string&,
                                                                Callback* callback) {
  // The answer holds only the result of starting. Level updates are delivered separately, through
  // OnSoundLevelUpdate and OnCaptureSoundLevelUpdate.
  AnswerRet(ZEGO::SOUNDLEVEL::StartSoundLevelMonitor(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_StopSoundLevelMonitor(const std::string&,
                                                               Callback* callback) {
  // Stopping takes no parameters and does not check for an earlier start; the SDK's result is the
  // answer either way.
  AnswerRet(ZEGO::SOUNDLEVEL::StopSoundLevelMonitor(), callback);
}

}  // namespace ems
