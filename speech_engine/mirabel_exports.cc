// The C exports of libMirabel.so. Channel ids are checked here: an id outside
// the channel array, or any id before the array exists, is answered with
// kBadChannel and touches nothing.
#include <memory>
#include <new>

#include "base/engine_log.h"
#include "engine_state.h"
#include "vad/vad_channel.h"

#define MIRABEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kBadChannel = -100;

mirabel::VADChannel* Channel(int channel) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  if (!state.vad_channels || channel < 0 || channel >= state.decoder_count)
    return nullptr;
  return &state.vad_channels[channel];
}

int SampleUnits(int value) {
  return value < 0 ? -1 : value * 16000 / 100;
}

}  // namespace

MIRABEL_EXPORT int SetLogLevel(int level) {
  mirabel::SetEngineLogLevel(level);
  return 0;
}

MIRABEL_EXPORT int InitialVAD(int channel, float max_speech, float max_span, float end_silence) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  if (channel < 0 || channel >= state.decoder_count)
    return kBadChannel;
  if (!state.vad_channels) {
    state.vad_channels.reset(new (std::nothrow) mirabel::VADChannel[state.decoder_count]);
    if (!state.vad_channels)
      return kBadChannel;
  }
  state.vad_channels[channel].SetDurations(max_speech, max_span, end_silence);
  return 0;
}

MIRABEL_EXPORT int SetVADParam(int channel, int param_id, float value) {
  mirabel::VADChannel* c = Channel(channel);
  if (!c)
    return kBadChannel;
  c->SetParam(param_id, value);
  return 0;
}

MIRABEL_EXPORT int ResetVAD(int channel) {
  mirabel::VADChannel* c = Channel(channel);
  if (!c)
    return kBadChannel;
  c->Reset();
  return 0;
}

MIRABEL_EXPORT int VADDetect(int channel, short* samples, int count, bool last) {
  mirabel::VADChannel* c = Channel(channel);
  if (!c)
    return kBadChannel;
  return c->Detect(samples, count, last);
}

MIRABEL_EXPORT int GetVadSt(int channel) {
  mirabel::VADChannel* c = Channel(channel);
  return c ? SampleUnits(c->start()) : kBadChannel;
}

MIRABEL_EXPORT int GetVadEd(int channel) {
  mirabel::VADChannel* c = Channel(channel);
  return c ? SampleUnits(c->end()) : kBadChannel;
}
