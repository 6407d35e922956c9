#ifndef TESTING_PLUGINS_FRAME_PUSHER_FRAME_PUSHER_ENGINE_H_
#define TESTING_PLUGINS_FRAME_PUSHER_FRAME_PUSHER_ENGINE_H_

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/extension_engine.h"

namespace ems {

// A test plug-in that sends synthetic I420 frames (testing/plugins/
// frame_pusher/synthetic_frame.h) through the host's media stream delegate,
// one thread per stream. Page methods:
//   StartFrames {"path", "width", "height", "rotation", "fps", "count",
//                "provider"}   starts a stream on its own thread: "count"
//                frames (0: until stopped) at "fps" frames a second (0: as
//                fast as the delegate takes them); answers {"started": true}. A
//                stream of the same path is stopped first.
//                Each frame's number goes in the reserved 32-bit value.
//                "pattern": "test_pattern" sends the test pattern with its
//                JPEG-safe code (source: the path) instead of the samples.
//   StopFrames {"path"}        stops one stream (no path: every stream) and
//                answers {"sent": n, "refused": m}, the frames the delegate
//                took and refused.
//   FrameStats {}              answers {"sent": n, "refused": m} so far.
class FramePusherEngine : public ExtensionEngine {
 public:
  FramePusherEngine();
  ~FramePusherEngine() override;

  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override;

 private:
  struct Stream {
    std::thread thread;
    bool stopping = false;
  };
  struct Options {
    std::string path;
    std::string provider;
    int width = 0;
    int height = 0;
    int rotation = 0;
    int fps = 0;
    int count = 0;
    bool test_pattern = false;
  };

  void Push(const Options& options, Stream* stream);
  void StopStreams(const std::string& path);
  std::string Stats();

  ExtensionContext* context_ = nullptr;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  std::map<std::string, std::unique_ptr<Stream>> streams_;
  std::atomic<int64_t> sent_{0};
  std::atomic<int64_t> refused_{0};
};

}  // namespace ems

#endif  // TESTING_PLUGINS_FRAME_PUSHER_FRAME_PUSHER_ENGINE_H_
