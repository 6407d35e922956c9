// The C exports of libMirabel.so.
#include "base/engine_log.h"

#define MIRABEL_EXPORT extern "C" __attribute__((visibility("default")))

MIRABEL_EXPORT int SetLogLevel(int level) {
  mirabel::SetEngineLogLevel(level);
  return 0;
}
