// The functions through which Lumeth and its sibling, the ZEGO media plug-in
// in "zego_ext/1.0.0.0/", exchange frames and sound. Each side looks the
// other's up by name; the sibling exports the three "install"/"get" names.
#ifndef PLUGINS_LUMETH_ZEGO_EXCHANGE_H_
#define PLUGINS_LUMETH_ZEGO_EXCHANGE_H_

#include <cstdint>

extern "C" {

// Lumeth's frame receiver: one contiguous I420 buffer of width x height, five
// values it ignores, the stream id.
typedef void (*ZegoVideoReceiver)(const uint8_t* data,
                                  int unused1,
                                  int unused2,
                                  int unused3,
                                  int unused4,
                                  int unused5,
                                  const char* stream_id,
                                  int width,
                                  int height);
// The sibling's frame input; its result is not used.
typedef int (*ZegoFrameInput)(const uint8_t* y,
                              const uint8_t* u,
                              const uint8_t* v,
                              int y_stride,
                              int u_stride,
                              int v_stride,
                              int width,
                              int height,
                              uint32_t time_ms,
                              int zero);
// Lumeth's external audio receiver.
typedef int (*ZegoAudioReceiver)(int data, int a2, int a3, int a4, int a5);

// The sibling's exports; a null receiver uninstalls.
typedef void (*InstallZegoVideoDataCallback)(ZegoVideoReceiver receiver);
typedef ZegoFrameInput (*GetExternalVideoDataCallback)();
typedef void (*InstallZegoAudioDataCallback)(ZegoAudioReceiver receiver);

}  // extern "C"

#endif  // PLUGINS_LUMETH_ZEGO_EXCHANGE_H_
