/*
 * Creates the shared engine state on first use and releases it part by part, at exit or on
 * request.
 */
#include "engine_state.h"

#include "vad/vad_channel.h"

namespace mirabel {

EngineState& EngineState::Get() {
  static EngineState state;
  return state;
}

EngineState::EngineState() = default;

EngineState::~EngineState() {
  FreeRecognition();
  FreeAssessInstance(1);
  FreeAssessInstance(0);
  FreeKeywordSpotting();
  global_pool.FreeAll();
}

void EngineState::FreeRecognition() {
  // The decoders hold pointers to the VAD values and to the models, so they go before both.
  decoders.reset();
  for (auto& values : decoder_vad)
    values.reset();
  vad_channels.reset();
  recognition.net.Free();
  recognition.map.Release();
  recognition.user.Release();
  recognition.dict.Release();
  recognition.initialised = false;
}

void EngineState::FreeAssessInstance(int type) {
  if (type == 0 || type == 1)
    assess[type].Free();
}

void EngineState::FreeKeywordSpotting() {
  kws.Free();
}

}  // namespace mirabel
