// The worker behind the engine: a ring of up to ten I420 frames that the
// caller pushes and pulls, and (threaded) a thread with its own GL context
// that tracks and beautifies them one after another through the face SDK.
#ifndef FACE_EFFECTS_BEAUTIFY_WORKER_H_
#define FACE_EFFECTS_BEAUTIFY_WORKER_H_

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/face_sdk/st_mobile.h"

struct GLFWwindow;

namespace wystan {

struct WorkerSettings {
  std::string wystan_dir;         // ends in "/"
  int probe_timeout_ms = 5000;
  // false: Start only opens the ring (no probe, GL or SDK), for tests of the
  // ring alone.
  bool initialise = true;
};

class BeautifyWorker {
 public:
  static constexpr int kRingSize = 10;

  struct SlotInfo {
    size_t buffer_size;
    int width;
    int height;
    int stride;
    bool processed;
  };
  struct RingInfo {
    std::vector<SlotInfo> slots;
    int push_index;
    int push_wraps;
    int pull_index;
    size_t scratch_size;
    bool first_processed;
  };

  BeautifyWorker(bool threaded, WorkerSettings settings);
  // Stops and joins the thread, then releases everything.
  ~BeautifyWorker();
  BeautifyWorker(const BeautifyWorker&) = delete;
  BeautifyWorker& operator=(const BeautifyWorker&) = delete;

  void Start();
  void RequestStop() { stop_ = true; }
  // Waits for the thread (threaded mode) to end.
  void Join();
  bool threaded() const { return threaded_; }
  bool failed() const { return failed_; }
  // Unthreaded stop: releases GL and SDK on the caller's thread.
  void StopUnthreaded();

  void PushFrame(const unsigned char* y, const unsigned char* u, const unsigned char* v,
                 int width, int height, const int* strides);
  // Chooses the slot a pull delivers and copies it out under the ring lock.
  bool PullFrame(unsigned char* y, unsigned char* u, unsigned char* v, int* width, int* height,
                 const int* strides);
  // Queues an SDK parameter; unthreaded workers apply it at once.
  void QueueParam(int number, int value);
  // Processes at most one slot; the thread (or, unthreaded, the owner of the
  // GL context) calls it.
  void ProcessNext();
  void ApplyParams();
  int ProcessRgba(unsigned char* image, int width, int height);

  RingInfo GetRingInfo();

 private:
  struct Slot {
    std::vector<unsigned char> buffer;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool processed = false;
  };

  void Run();
  int InitAll();
  void PrepareSdk();
  bool InitGl();
  bool CreateHandles();
  void ProcessNextLocked();
  Slot* NextPullSlot();
  bool UploadTexture(const unsigned char* pixels, int width, int height, int texture_index);
  void ReleaseGl();
  void DestroyWindow();
  void ClearRing();

  const bool threaded_;
  const WorkerSettings settings_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{true};
  std::thread thread_;

  // GL and SDK state: touched only by the thread that owns the context.
  GLFWwindow* window_ = nullptr;
  st_handle_t tracker_ = nullptr;
  st_handle_t beautifier_ = nullptr;
  unsigned int textures_[2] = {0, 0};
  std::map<unsigned int, std::pair<int, int>> texture_sizes_;

  std::mutex ring_lock_;
  std::vector<Slot> ring_;
  std::vector<unsigned char> scratch_;
  std::vector<unsigned char> packed_;  // a slot repacked to its width for the SDK
  int push_index_ = -1;
  int push_wraps_ = 0;
  int process_index_ = 0;
  int process_wraps_ = 0;
  int pull_index_ = 0;
  bool first_processed_ = false;
  std::deque<std::pair<int, int>> params_;
};

}  // namespace wystan

#endif  // FACE_EFFECTS_BEAUTIFY_WORKER_H_
