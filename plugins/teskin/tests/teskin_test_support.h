// The snapshot engine from the static library over the host's real media
// delegate, with frame producers on their own threads and readers of the
// answers it gives.
#ifndef PLUGINS_TESKIN_TESTS_TESKIN_TEST_SUPPORT_H_
#define PLUGINS_TESKIN_TESTS_TESKIN_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_pattern/test_pattern.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/teskin/ma_extension_engine.h"
#include "src/extension/delegates/extension_media_stream_delegate_impl.h"
#include "testing/support/fake_extension_host.h"

namespace teskin_test {

// Hands out the core's media delegate, which calls listeners under its lock,
// or none at all.
class MediaHost : public zarn_testing::FakeExtensionHost {
 public:
  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override {
    return &delegate_;
  }
  zarn::extension::IExtensionMediaApplyDelegate* GetMediaApplyDelegate() override {
    return without_delegate_ ? nullptr : &delegate_;
  }
  Corvane::ExtensionMediaStreamDelegateImpl& delegate() { return delegate_; }
  void set_without_delegate(bool without) { without_delegate_ = without; }

 private:
  Corvane::ExtensionMediaStreamDelegateImpl delegate_;
  bool without_delegate_ = false;
};

// Sends one frame over and over from its own thread until destroyed.
class FrameProducer {
 public:
  // An I420 test pattern of |source|.
  FrameProducer(Corvane::ExtensionMediaStreamDelegateImpl* delegate,
                const std::string& path,
                const platform::test_pattern::I420Picture& picture);
  // 4-byte pixels, |size| bytes of them.
  FrameProducer(Corvane::ExtensionMediaStreamDelegateImpl* delegate,
                const std::string& path,
                std::vector<uint8_t> rgba,
                int size,
                int width,
                int height);
  ~FrameProducer();

  // Sends one frame on the calling thread.
  void SendOnce();
  uint64_t sent() const { return sent_.load(); }

 private:
  void Run();

  Corvane::ExtensionMediaStreamDelegateImpl* delegate_;
  std::string path_;
  platform::test_pattern::I420Picture picture_;
  std::vector<uint8_t> rgba_;
  int rgba_size_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool is_i420_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// One parsed answer of TakeSnapshot.
struct SnapshotReading {
  bool success = false;
  int code = 0;
  int result = -1;
  std::string channel;
  std::string bmp;  // decoded "data"
  bool length_matches = false;
};
SnapshotReading ReadSnapshotAnswer(bool success, int code, const std::string& text);

// The header fields of a BMP file image.
struct BmpHeader {
  bool valid = false;
  uint32_t file_size = 0;
  uint32_t data_offset = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bits = 0;
  uint32_t image_size = 0;
};
BmpHeader ReadBmpHeader(const std::string& bmp);

// The engine over a MediaHost, initialised with a context of its own.
class EngineFixture {
 public:
  explicit EngineFixture(std::chrono::milliseconds frame_wait);
  ~EngineFixture();

  std::shared_ptr<zarn_testing::RecordingMethodCallback> Call(const std::string& method,
                                                              const std::string& params);
  void UnInitialize();

  MediaHost& host() { return host_; }
  ems::MAExtensionEngine& engine() { return *engine_; }

 private:
  MediaHost host_;
  ExtensionContext context_;
  std::unique_ptr<ems::MAExtensionEngine> engine_;
  bool initialized_ = false;
  std::mutex callbacks_mutex_;
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> callbacks_;
};

}  // namespace teskin_test

#endif  // PLUGINS_TESKIN_TESTS_TESKIN_TEST_SUPPORT_H_
