/*
 * Works out how much video memory is in use by asking GL through an off-screen EGL context. The
 * reader sets up display, API, config and context in turn and takes them down in reverse; a step
 * that fails leaves the answer at 0. The percent is computed in a function of its own that needs
 * no driver.
 */
#include "plugins/fennick/nvidia_memory.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <sstream>

namespace fennick {

namespace {

constexpr GLenum kDedicatedVideoMemoryKb = 0x9047;
constexpr GLenum kCurrentAvailableVideoMemoryKb = 0x9049;

// Compares whole words, since a substring search would also accept a longer extension name that
// contains the wanted one.
bool HasExtension(const std::string& extensions, const std::string& name) {
  std::istringstream words(extensions);
  std::string word;
  while (words >> word) {
    if (word == name)
      return true;
  }
  return false;
}

}  // namespace

int NvxMemoryPercent(const std::string& gl_extensions, int dedicated_kb, int available_kb) {
  if (!HasExtension(gl_extensions, "GL_NVX_gpu_memory_info") || dedicated_kb <= 0 ||
      available_kb < 0 || available_kb > dedicated_kb)
    return 0;
  // Widened first, because used * 100 would overflow an int from about 21.5 million kB. With
  // 8000000 kB dedicated and 6000000 available, 2000000 * 100 / 8000000 gives 25.
  const long long used = static_cast<long long>(dedicated_kb) - available_kb;
  return static_cast<int>(used * 100 / dedicated_kb);
}

int ReadNvidiaMemoryPercent() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return 0;
  int percent = 0;
  if (eglBindAPI(EGL_OPENGL_API)) {
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // With no matching config the context is requested without one, which works where the driver
    // supports config-less contexts.
    if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1)
      config = EGL_NO_CONFIG_KHR;
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        const GLubyte* text = glGetString(GL_EXTENSIONS);
        const std::string extensions = text ? reinterpret_cast<const char*>(text) : "";
        GLint dedicated = 0;
        GLint available = 0;
        // The two queries are valid only with the extension; without it both figures stay 0 and so
        // does the percent.
        if (HasExtension(extensions, "GL_NVX_gpu_memory_info")) {
          glGetIntegerv(kDedicatedVideoMemoryKb, &dedicated);
          glGetIntegerv(kCurrentAvailableVideoMemoryKb, &available);
        }
        percent = NvxMemoryPercent(extensions, dedicated, available);
        // A context that is still current is not destroyed until it is released, so it is released
        // first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return percent;
}

}  // namespace fennick
