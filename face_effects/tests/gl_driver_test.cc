// Mesa's software driver on its own: a GLFW context that draws one quad with
// a GLSL program and reads it back, then ends, with nothing of this tree in
// between. The driver keeps memory that it allocates while drawing in its
// own globals and never frees it; GLX unloads the driver when the display
// closes. This program shows that what LeakSanitizer reports from an
// unloaded module after a face-effects pass is that memory, and that keeping
// the driver loaded, as the GL test programs do, leaves no report.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <stdlib.h>

#include <vector>

#include "face_effects/tests/gl_test_environment.h"
#include "gtest/gtest.h"
#include "testing/support/xvfb_test_window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

GLuint Compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

TEST(GlDriver, DrawingLeavesNoLeakWhileTheDriverStaysLoaded) {
  zarn_testing::KeepGlDriverLoaded();
  setenv("DISPLAY", wystan::TestDisplay().c_str(), 1);
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(10, 10, "driver", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  glfwMakeContextCurrent(window);
  glewExperimental = GL_TRUE;
  ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
  const GLuint vertex = Compile(GL_VERTEX_SHADER, "#version 120\nvoid main() {\n"
                                                  "  gl_Position = gl_Vertex;\n}\n");
  const GLuint fragment =
      Compile(GL_FRAGMENT_SHADER, "#version 120\nvoid main() {\n"
                                  "  gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0);\n}\n");
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  glUseProgram(program);
  glBegin(GL_TRIANGLE_STRIP);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(-1, 1);
  glVertex2f(1, 1);
  glEnd();
  std::vector<unsigned char> pixels(10 * 10 * 4);
  glReadPixels(0, 0, 10, 10, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  EXPECT_EQ(pixels[0], 255);
  EXPECT_EQ(pixels[2], 64);
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  glfwDestroyWindow(window);
  glfwTerminate();
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
