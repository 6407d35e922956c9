// The snapshot engine: listens to the frames media plug-ins hand to the media
// delegate of this process and answers a page's snapshot request with the
// next frame of the requested stream as a base64 BMP.
#ifndef PLUGINS_TESKIN_MA_EXTENSION_ENGINE_H_
#define PLUGINS_TESKIN_MA_EXTENSION_ENGINE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/scaffold/extension_engine.h"
#include "zarn/extension/extension_media_delegate.h"

class ExtensionContext;

namespace ems {

struct SnapshotRequest {
  std::string channel;
  zarn::extension::IExtensionMethodCallback* callback = nullptr;
  bool use_stream_id = false;
};

struct CapturedFrame {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  bool rgb24 = false;
};

class MAExtensionEngine : public IExtensionMediaListener, public ExtensionEngine {
 public:
  static constexpr std::chrono::milliseconds kDefaultFrameWait{2000};
  // The most snapshot requests open at once (queued or in service). A page
  // asks for one picture at a time, and each request waits up to the frame
  // wait for its frame: 32 open is a minute of waiting, which no page that
  // reads its answers builds up. One past it is answered at once as a
  // request whose frame did not come.
  static constexpr size_t kMaxOpenSnapshots = 32;

  explicit MAExtensionEngine(std::chrono::milliseconds frame_wait = kDefaultFrameWait);
  ~MAExtensionEngine() override;
  MAExtensionEngine(const MAExtensionEngine&) = delete;
  MAExtensionEngine& operator=(const MAExtensionEngine&) = delete;

  int OnIncomingCapturedRGBAData(const char* provider,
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
                                 int v14) override;
  int OnIncomingCapturedI420Data(const char* provider,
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
                                 int reserved2) override;

  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override;

 private:
  using Handler = void (MAExtensionEngine::*)(const std::string& params,
                                              zarn::extension::IExtensionMethodCallback*);

  void RegisterMethods();
  void AddListener(const std::string& params, zarn::extension::IExtensionMethodCallback* callback);
  void RemoveListener(const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback);
  void TakeSnapshot(const std::string& params, zarn::extension::IExtensionMethodCallback* callback);

  zarn::extension::IExtensionMediaApplyDelegate* MediaApplyDelegate();
  void WriteLog(int level, const std::string& text);

  void WorkerLoop();
  void Serve(const SnapshotRequest& request);
  // Takes the frame wanted for |channel| under frame_mutex_ and returns the
  // stored frame, true when one came for it.
  bool StoreWantedFrame(const std::string& path, CapturedFrame&& frame);
  // Stops the worker and answers every request still open with the time-out.
  void StopWorker();

  const std::chrono::milliseconds frame_wait_;
  std::atomic<ExtensionContext*> context_{nullptr};

  std::mutex table_mutex_;
  std::map<std::string, Handler> method_table_;

  // Requests wait here oldest first; the worker serves one at a time.
  std::mutex requests_mutex_;
  std::condition_variable requests_changed_;
  std::deque<SnapshotRequest> requests_;
  size_t open_requests_ = 0;  // queued or in service
  std::thread worker_;
  bool stopping_ = false;

  // The frame path wanted by the request in service, the frames caught for
  // it and whether a request is in service at all: frames of other paths
  // skip the lock while none is.
  std::mutex frame_mutex_;
  std::condition_variable frame_ready_;
  std::string wanted_channel_;
  std::map<std::string, CapturedFrame> frame_store_;
  std::atomic<bool> serving_{false};
  bool wait_cancelled_ = false;
};

}  // namespace ems

#endif  // PLUGINS_TESKIN_MA_EXTENSION_ENGINE_H_
