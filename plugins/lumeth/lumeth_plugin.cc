// The entry points of libLumeth.so: the extension object, and the two
// exports through which a sibling hands external video and audio to the live
// capturers.
#include <cstdint>

#include "plugins/lumeth/extension_impl.h"
#include "plugins/lumeth/media_stream_engine.h"

extern "C" int GetIExtension(zarn::extension::IExtension** out) {
  if (out)
    *out = lumeth::ExtensionImpl::Instance();
  return 0;
}

// The planes belong to the caller and are read during the call only. A frame
// that cannot be read whole is dropped.
extern "C" __attribute__((visibility("default"))) int SetVideoData(uint8_t* y,
                                                                   uint8_t* u,
                                                                   uint8_t* v,
                                                                   int y_stride,
                                                                   int u_stride,
                                                                   int v_stride,
                                                                   int width,
                                                                   int height) {
  if (!lumeth::IsReadableExternalFrame(y, u, v, y_stride, u_stride, v_stride, width, height))
    return 0;
  lumeth::MediaStreamEngine::GetInstance().PushExternalVideo(y, u, v, y_stride, u_stride, v_stride,
                                                             width, height);
  return 0;
}

extern "C" __attribute__((visibility("default"))) int
SetAudioData(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9) {
  lumeth::MediaStreamEngine::GetInstance().PushExternalAudio(a1, a2, a3, a4, a5, a6, a7, a8, a9);
  return 0;
}
