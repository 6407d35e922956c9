// A program with the SDK's start and stop only, built once against the
// shipped library and once against the test build, so that a test sees what
// each reads from the environment it is started with. Exits with the number
// of speakers the started SDK lists (or 100 when it does not start).
#include "platform/media_sdk/vantor_media_sdk.h"

int main() {
  if (VantorMediaSdk::InitMediaSdk() != 0)
    return 100;
  const int speakers = VantorMediaSdk::GetSpeakerDeviceCount();
  VantorMediaSdk::UnInitMediaSdk();
  return speakers;
}
