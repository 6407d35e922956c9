/*
 * Finds, loads and lets go of the neighbouring plug-in's library, and takes in the frames it
 * sends. One mutex guards the library pointer for Load, Symbol and Release; the frame receiver
 * does not use it. An address got from Symbol is good only until Release.
 */
#include "plugins/lumeth/zego_sibling.h"

#include "platform/os/dynamic_library.h"
#include "plugins/lumeth/default_video_cache.h"
#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {

std::string SiblingPathFor(const std::string& module_path) {
  const size_t live = module_path.find("/live/");
  const std::string base = live == std::string::npos ? module_path : module_path.substr(0, live);
  return base + "/zego_ext/1.0.0.0/libBrenlow.so";
}

extern "C" void LumethAddDefaultVideo(const uint8_t* data,
                                      int,
                                      int,
                                      int,
                                      int,
                                      int,
                                      const char* stream_id,
                                      int width,
                                      int height) {
  if (!data || !stream_id)
    return;
  AddDefaultVideo(&DefaultVideoCache::Instance(), data, width, height, stream_id,
                  [](int level, const std::string& text) {
                    MediaStreamEngine::GetInstance().Log(level, text);
                  });
}

ZegoSibling& ZegoSibling::Instance() {
  static ZegoSibling sibling;
  return sibling;
}

bool ZegoSibling::Load(const std::string& path) {
  std::lock_guard<std::mutex> lock(lock_);
  if (library_)
    return true;
  return platform::os::DynamicLibrary::Load(path, &library_) == 0 && library_;
}

void* ZegoSibling::Symbol(const char* name) {
  std::lock_guard<std::mutex> lock(lock_);
  return library_ ? library_->GetSymbol(name) : nullptr;
}

void ZegoSibling::Release() {
  // Taking the pointer out under the lock and calling the sibling without it keeps an install
  // function that re-enters this object from deadlocking. A second Release finds null and returns.
  std::unique_ptr<platform::os::DynamicLibrary> library;
  {
    std::lock_guard<std::mutex> lock(lock_);
    library = std::move(library_);
  }
  if (!library)
    return;
  if (auto install = reinterpret_cast<InstallZegoVideoDataCallback>(
          library->GetSymbol("install_zego_video_data_callback"))) {
    install(nullptr);
  }
  if (auto install = reinterpret_cast<InstallZegoAudioDataCallback>(
          library->GetSymbol("install_zego_audio_data_callback"))) {
    install(nullptr);
  }
}

}  // namespace lumeth
