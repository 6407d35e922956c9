#include "engine_state.h"

#include "vad/vad_channel.h"

namespace mirabel {

EngineState& EngineState::Get() {
  static EngineState state;
  return state;
}

EngineState::EngineState() = default;

EngineState::~EngineState() {
  vad_channels.reset();
  global_pool.FreeAll();
}

}  // namespace mirabel
