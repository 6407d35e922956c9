// One Xvfb server for the whole test program, with DISPLAY pointing at it.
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

inline void UseTestDisplay() {
  setenv("DISPLAY", TestDisplay().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace wystan

#endif  // FACE_EFFECTS_TESTS_GL_TEST_ENVIRONMENT_H_
