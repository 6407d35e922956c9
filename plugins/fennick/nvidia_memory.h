// NVIDIA's video memory in use, read through its GL extension in a GL context
// that needs no window.
#ifndef PLUGINS_FENNICK_NVIDIA_MEMORY_H_
#define PLUGINS_FENNICK_NVIDIA_MEMORY_H_

#include <string>

namespace fennick {

// Percent of the dedicated memory in use from the extension's two figures
// (kilobytes); 0 when |gl_extensions| lacks "GL_NVX_gpu_memory_info" or the
// figures do not make sense.
int NvxMemoryPercent(const std::string& gl_extensions, int dedicated_kb, int available_kb);

// Makes a GL context current without a surface on the default EGL display,
// reads the extension's figures and answers their percent; 0 when there is
// no such display, context or extension (Mesa has none).
int ReadNvidiaMemoryPercent();

}  // namespace fennick

#endif  // PLUGINS_FENNICK_NVIDIA_MEMORY_H_
