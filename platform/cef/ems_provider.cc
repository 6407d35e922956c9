/*
 * Takes captured video frames and errors through three global functions and passes each to
 * whichever provider is current at that moment. The provider is shared state behind a mutex: a
 * call copies the shared pointer under the lock, then runs the provider with the lock released, so
 * senders on several threads don't wait for each other here. Until another provider is installed,
 * the default one counts frames and hands them to the page streams. No setup call is needed before
 * the first frame.
 */
#include "platform/cef/ems_provider.h"

#include "platform/cef/ems_page_stream.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace platform {
namespace cef {
namespace {

// Atomic because senders' threads raise it without a lock. It lives outside the provider object,
// so the total carries on when a new default provider is made.
std::atomic<int64_t> default_frames{0};

class DefaultEmsProvider : public EmsProvider {
 public:
  int OnI420Frame(const char* provider,
                  int provider_length,
                  const char* path,
                  int path_length,
                  const uint8_t* y,
                  const uint8_t* u,
                  const uint8_t* v,
                  int y_stride,
                  int u_stride,
                  int v_stride,
                  int width,
                  int height,
                  float,
                  int rotation,
                  int64_t,
                  int,
                  const char* block_name,
                  const char* extension_name,
                  CefEmsBufferReleaseCallback* release) override {
    // Counted before the streams see the frame, so a frame they turn down is counted too.
    ++default_frames;
    // The frame rate and the two reserved values stop here; the block names and the release
    // callback go on with the planes.
    return EmsPageStreams::Get()->OnI420Frame(provider, provider_length, path, path_length, y, u,
                                              v, y_stride, u_stride, v_stride, width, height,
                                              rotation, block_name, extension_name, release);
  }
  // The first integer after the frame rate, v10 in the entry point, is taken as the rotation; the
  // four after it are ignored.
  int OnRGBAFrame(const char* provider,
                  int provider_length,
                  const char* path,
                  int path_length,
                  const uint8_t* data,
                  int size,
                  int width,
                  int height,
                  float,
                  int rotation,
                  int,
                  int,
                  int,
                  int,
                  const char*,
                  const char*,
                  CefEmsBufferReleaseCallback*) override {
    ++default_frames;
    return EmsPageStreams::Get()->OnRGBAFrame(provider, provider_length, path, path_length, data,
                                              size, width, height, rotation);
  }
  // Errors leave the frame count alone.
  void OnError(int v1, int v2, int v3, int v4) override {
    EmsPageStreams::Get()->OnError(v1, v2, v3, v4);
  }
};

std::mutex& ProviderLock() {
  static std::mutex lock;
  return lock;
}

// Answers a reference to the shared slot itself, so a caller must hold ProviderLock() for as long
// as it uses it. The default provider is made on first use.
std::shared_ptr<EmsProvider>& CurrentProvider() {
  static std::shared_ptr<EmsProvider> provider = std::make_shared<DefaultEmsProvider>();
  return provider;
}

// The copy keeps the provider alive through the caller's call, even if SetEmsProvider replaces it
// meanwhile.
std::shared_ptr<EmsProvider> Provider() {
  std::lock_guard<std::mutex> lock(ProviderLock());
  return CurrentProvider();
}

}  // namespace

// A call already under way may still be running in the previous provider after this returns.
std::shared_ptr<EmsProvider> SetEmsProvider(std::shared_ptr<EmsProvider> provider) {
  if (!provider)
    provider = std::make_shared<DefaultEmsProvider>();
  std::lock_guard<std::mutex> lock(ProviderLock());
  // The old provider moves out to the caller, so its destructor never runs under the lock here.
  return std::exchange(CurrentProvider(), std::move(provider));
}

// Covers both frame kinds. With 5 frames counted, 2 sent to a replacement and 1 more after null
// restores the default, it answers 6.
int64_t DefaultEmsProviderFrameCount() {
  return default_frames.load();
}

}  // namespace cef
}  // namespace platform

int cef_ems_provider_manager_onincomingcapturedi420data(const char* provider,
                                                        int provider_length,
                                                        const char* path,
                                                        int path_length,
                                                        const uint8_t* y,
                                                        const uint8_t* u,
                                                        const uint8_t* v,
                                                        int y_stride,
                                                        int u_stride,
                                                        int v_stride,
                                                        int width,
                                                        int height,
                                                        float frame_rate,
                                                        int rotation,
                                                        int64_t reserved1,
                                                        int reserved2,
                                                        const char* block_name,
                                                        const char* extension_name,
                                                        CefEmsBufferReleaseCallback* release) {
  // The temporary pointer lasts until the call returns, and the provider's result goes back to the
  // sender unchanged.
  return platform::cef::Provider()->OnI420Frame(
      provider, provider_length, path, path_length, y, u, v, y_stride, u_stride, v_stride, width,
      height, frame_rate, rotation, reserved1, reserved2, block_name, extension_name, release);
}

int cef_ems_provider_manager_onincomingcapturedRGBAdata(const char* provider,
                                                        int provider_length,
                                                        const char* path,
                                                        int path_length,
                                                        const uint8_t* data,
                                                        int size,
                                                        int width,
                                                        int height,
                                                        float frame_rate,
                                                        int v10,
                                                        int v11,
                                                        int v12,
                                                        int v13,
                                                        int v14,
                                                        const char* block_name,
                                                        const char* extension_name,
                                                        CefEmsBufferReleaseCallback* release) {
  return platform::cef::Provider()->OnRGBAFrame(provider, provider_length, path, path_length, data,
                                                size, width, height, frame_rate, v10, v11, v12, v13,
                                                v14, block_name, extension_name, release);
}

void cef_ems_provider_manager_onerror(int v1, int v2, int v3, int v4) {
  platform::cef::Provider()->OnError(v1, v2, v3, v4);
}
