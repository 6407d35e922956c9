/*
 * Passes rendered frames and mix-stream results straight to the engine on the thread that calls
 * in, adding no lock, copy or check, so the engine must do these itself. The filter side only
 * remembers its client from start to stop and has no buffers to offer.
 */
#include "plugins/brenlow/zego_callback_objects.h"

#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

void ZegoVideoRenderCallback::OnVideoDataCallback(const unsigned char** pData,
                                                  int* dataLen,
                                                  const char* pszStreamID,
                                                  int width,
                                                  int height,
                                                  int strides[4],
                                                  int pixelFormat) {
  engine_->OnVideoData(pData, dataLen, pszStreamID, width, height, strides, pixelFormat);
}

void ZegoMixStreamCallback::OnMixStream(const ZEGO::MIXSTREAM::ZegoMixStreamResult& result,
                                        const char* pszMixStreamID,
                                        int seq) {
  engine_->OnMixStreamResult(result, pszMixStreamID, seq);
}

void VideoFilterGlue::AllocateAndStart(Client* client) {
  client_ = client;
}

void VideoFilterGlue::StopAndDeAllocate() {
  // Clearing the pointer after Destroy makes a second stop do nothing.
  if (client_)
    client_->Destroy();
  client_ = nullptr;
}

int VideoFilterGlue::SupportBufferType() {
  return 1;
}

void* VideoFilterGlue::GetInterface() {
  // With two base classes the pool part may have its own address, and void* drops the type, so the
  // cast must happen here.
  return static_cast<AVE::VideoBufferPool*>(this);
}

int VideoFilterGlue::DequeueInputBuffer(int, int, int) {
  return 0;
}

void* VideoFilterGlue::GetInputBuffer(int) {
  return nullptr;
}

void VideoFilterGlue::QueueInputBuffer(int, int, int, int, unsigned long long) {}

AVE::VideoFilter* VideoFilterFactoryGlue::Create() {
  return new VideoFilterGlue();
}

void VideoFilterFactoryGlue::Destroy(AVE::VideoFilter* filter) {
  // Any other kind of filter casts to null, and deleting null does nothing.
  delete dynamic_cast<VideoFilterGlue*>(filter);
}

}  // namespace ems
