#include "face_effects/beautify_engine.h"
#include "face_effects/wystan_dir.h"

extern "C" __attribute__((visibility("default"))) IWystan* GetSensemeEngine() {
  // Destroyed at unload or exit, which stops and joins a running worker.
  static wystan::BeautifyEngine engine(wystan::WorkerSettings{wystan::GetWystanDir()});
  return &engine;
}
