// The small objects the engine hands the SDK: the render and mix-stream
// callbacks that forward to the engine, and the pass-through video filter.
#ifndef PLUGINS_BRENLOW_ZEGO_CALLBACK_OBJECTS_H_
#define PLUGINS_BRENLOW_ZEGO_CALLBACK_OBJECTS_H_

#include "zego/zego_avkit.h"

namespace ems {

class ZegoMediaStreamEngine;

class ZegoVideoRenderCallback : public ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback {
 public:
  explicit ZegoVideoRenderCallback(ZegoMediaStreamEngine* engine) : engine_(engine) {}
  void OnVideoDataCallback(const unsigned char** pData,
                           int* dataLen,
                           const char* pszStreamID,
                           int width,
                           int height,
                           int strides[4],
                           int pixelFormat) override;

 private:
  ZegoMediaStreamEngine* engine_;
};

class ZegoMixStreamCallback : public ZEGO::MIXSTREAM::IZegoMixStreamCallback {
 public:
  explicit ZegoMixStreamCallback(ZegoMediaStreamEngine* engine) : engine_(engine) {}
  void OnMixStream(const ZEGO::MIXSTREAM::ZegoMixStreamResult& result,
                   const char* pszMixStreamID,
                   int seq) override;

 private:
  ZegoMediaStreamEngine* engine_;
};

// Keeps the client it is started with and never passes a frame on.
class VideoFilterGlue : public AVE::VideoFilter, public AVE::VideoBufferPool {
 public:
  void AllocateAndStart(Client* client) override;
  void StopAndDeAllocate() override;
  int SupportBufferType() override;
  void* GetInterface() override;
  int DequeueInputBuffer(int width, int height, int stride) override;
  void* GetInputBuffer(int index) override;
  void QueueInputBuffer(int index,
                        int width,
                        int height,
                        int stride,
                        unsigned long long timestamp_100n) override;

 private:
  Client* client_ = nullptr;
};

class VideoFilterFactoryGlue : public AVE::VideoFilterFactory {
 public:
  AVE::VideoFilter* Create() override;
  void Destroy(AVE::VideoFilter* filter) override;
};

}  // namespace ems

#endif  // PLUGINS_BRENLOW_ZEGO_CALLBACK_OBJECTS_H_
