// One Xvfb server for the whole test program, with DISPLAY pointing at it, and
// the GL driver kept loaded (see KeepGlDriverLoaded).
#ifndef FACE_EFFECTS_TESTS_GL_TEST_ENVIRONMENT_H_
#define FACE_EFFECTS_TESTS_GL_TEST_ENVIRONMENT_H_

#include <stdlib.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/support/xvfb_test_window.h"

namespace wystan {

inline const std::string& TestDisplay() {
  static zarn_testing::Xvfb* xvfb = [] {
    auto* server = new zarn_testing::Xvfb;  // stopped with the process (die with parent)
    if (!server->Start())
      ADD_FAILURE() << "Xvfb did not start";
    return server;
  }();
  return xvfb->display();
}

// |keep_driver|: keep Mesa's driver loaded for the rest of the process (see
// KeepGlDriverLoaded). The driver reads its environment once per load, so a
// test that changes it between contexts needs the driver to go and come
// back.
inline void UseTestDisplay(bool keep_driver = true) {
  if (keep_driver)
    zarn_testing::KeepGlDriverLoaded();
  setenv("DISPLAY", TestDisplay().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace wystan

#endif  // FACE_EFFECTS_TESTS_GL_TEST_ENVIRONMENT_H_
