// A program with the SDK's start, one call and the stop, built once against
// the shipped library and once against the test build, so that a test sees
// what each reads from the environment it is started with. Exits 0 when
// every call answered true, 1 when EnableCamera answered false, 2 when
// InitSDK did.
#include "zego/zego_avkit.h"

int main() {
  unsigned char signature[32] = {1, 2, 3};
  if (!ZEGO::AV::InitSDK(1, signature, 32))
    return 2;
  const bool enabled = ZEGO::AV::EnableCamera(true, 0);
  ZEGO::AV::UninitSDK();
  return enabled ? 0 : 1;
}
