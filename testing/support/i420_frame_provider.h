#ifndef TESTING_SUPPORT_I420_FRAME_PROVIDER_H_
#define TESTING_SUPPORT_I420_FRAME_PROVIDER_H_

#include <stdint.h>

#include "platform/cef/ems_provider.h"

namespace zarn_testing {

// A media stream provider for tests that look only at I420 frames: RGBA
// frames and errors are taken and ignored.
class I420FrameProvider : public platform::cef::EmsProvider {
 public:
  int OnRGBAFrame(const char*,
                  int,
                  const char*,
                  int,
                  const uint8_t*,
                  int,
                  int,
                  int,
                  float,
                  int,
                  int,
                  int,
                  int,
                  int,
                  const char*,
                  const char*,
                  CefEmsBufferReleaseCallback*) override {
    return 0;
  }
  void OnError(int, int, int, int) override {}
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_I420_FRAME_PROVIDER_H_
