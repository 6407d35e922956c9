// The frame ring and the worker's life cycle. The GL and SDK side is in
// beautify_worker_gl.cc.
#include "face_effects/beautify_worker.h"

#include <libyuv/planar_functions.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

#include "face_effects/cpu_probe.h"

namespace wystan {
namespace {

// Rounds up so that an odd last row keeps its chroma: 5 rows give 3.
int ChromaRows(int height) {
  return (height + 1) / 2;
}

// A slot keeps Y with its stride s, then U and V with s / 2, each of
// (height + 1) / 2 rows, so odd heights fit.
size_t SlotBytes(int stride, int height) {
  // A stride of 8 and a height of 5 need 40 + 2 * 4 * 3 = 64 bytes.
  return static_cast<size_t>(stride) * height +
         2 * static_cast<size_t>(stride / 2) * ChromaRows(height);
}

}  // namespace

BeautifyWorker::BeautifyWorker(bool threaded, WorkerSettings settings)
    : threaded_(threaded), settings_(std::move(settings)) {}

BeautifyWorker::~BeautifyWorker() {
  // The thread must have ended before the handles and the ring go. After a normal stop ReleaseGl
  // has already run on the owning thread, and this second call finds nothing left to release.
  RequestStop();
  Join();
  ReleaseGl();
  ClearRing();
}

void BeautifyWorker::Start() {
  // Cleared before the thread starts, so that a failure the thread reports is not overwritten. A
  // threaded worker therefore counts as running while it is still initialising.
  failed_ = false;
  if (!settings_.initialise)
    return;
  if (threaded_) {
    thread_ = std::thread([this] { Run(); });
    pthread_setname_np(thread_.native_handle(), "wystan_worker");
    return;
  }
  if (InitAll() < 0)
    failed_ = true;
}

void BeautifyWorker::Join() {
  if (thread_.joinable())
    thread_.join();
}

void BeautifyWorker::StopUnthreaded() {
  // Set first so that pushes and pulls are refused from here on. ReleaseGl takes ring_lock_
  // itself, so the lock below can only be taken after it returns.
  failed_ = true;
  ReleaseGl();
  std::lock_guard<std::mutex> lock(ring_lock_);
  ClearRing();
}

void BeautifyWorker::Run() {
  if (InitAll() < 0) {
    failed_ = true;
  } else {
    {
      std::lock_guard<std::mutex> lock(ring_lock_);
      ring_.reserve(kRingSize);
    }
    while (!stop_) {
      ApplyParams();
      ProcessNext();
      // Sleeps without ring_lock_, which gives pushes and pulls their turn between passes.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The context belongs to this thread, so its objects go here.
  ReleaseGl();
  std::lock_guard<std::mutex> lock(ring_lock_);
  stop_ = false;
  failed_ = true;
  first_processed_ = false;
}

int BeautifyWorker::InitAll() {
  PrepareSdk();
  if (!InitGl())
    return -2;
  if (!CreateHandles())
    return -3;
  return 0;
}

void BeautifyWorker::PrepareSdk() {
  const CpuFeatures features = ProbeCpu(settings_.wystan_dir, settings_.probe_timeout_ms);
  // Full instruction use needs a completed probe that found both features; AVX without FMA, or a
  // probe that did not complete, selects SSE only.
  if (!(features.completed && features.fma && features.avx))
    st_mobile_set_sse_only(1);
  printf("FMA: %d AVX: %d\n", features.fma ? 1 : 0, features.avx ? 1 : 0);
}

void BeautifyWorker::PushFrame(const unsigned char* y, const unsigned char* u,
                               const unsigned char* v, int width, int height,
                               const int* strides) {
  if (!y || !u || !v || !strides || width <= 0 || height <= 0 || strides[0] < width ||
      strides[1] < (width + 1) / 2 || strides[2] < (width + 1) / 2)
    return;
  std::lock_guard<std::mutex> lock(ring_lock_);
  if (failed_)
    return;
  // Rounds the stride up to a multiple of 4, so 638 becomes 640. Half of it is then exact and wide
  // enough for the chroma of an odd width.
  const int stride = (strides[0] + 3) / 4 * 4;
  const size_t need = SlotBytes(stride, height);
  if (ring_.size() < static_cast<size_t>(kRingSize)) {
    ring_.emplace_back();
    ring_.back().buffer.resize(need);
    ++push_index_;
  } else {
    // While the ring grows, push_index_ is the last slot. Once there are ten, the oldest slot is
    // reused whether or not it was processed or pulled: the eleventh push moves the index from 9
    // through 10 to 0 and counts a wrap.
    ++push_index_;
    if (push_index_ >= kRingSize) {
      push_index_ = 0;
      ++push_wraps_;
    }
  }
  Slot& slot = ring_[push_index_];
  if (slot.buffer.size() < need)
    slot.buffer.resize(need);
  slot.width = width;
  slot.height = height;
  slot.stride = stride;
  // The copy writes only the picture's width, so this keeps bytes of an earlier frame out of the
  // row padding.
  memset(slot.buffer.data(), 0, need);
  unsigned char* slot_y = slot.buffer.data();
  unsigned char* slot_u = slot_y + static_cast<size_t>(stride) * height;
  unsigned char* slot_v = slot_u + static_cast<size_t>(stride / 2) * ChromaRows(height);
  libyuv::I420Copy(y, strides[0], u, strides[1], v, strides[2], slot_y, stride, slot_u,
                   stride / 2, slot_v, stride / 2, width, height);
  slot.processed = false;
}

// Needs ring_lock_, and the slot returned is valid only while it is held. A processed slot moves
// pull_index_ past itself. Until a first beautification succeeds, the newest pushed frame is
// handed out unprocessed instead, without moving pull_index_. With push_index_ 5 and pull_index_ 2
// the pull tries slot 4, and the skip is remembered only if that slot is processed.
BeautifyWorker::Slot* BeautifyWorker::NextPullSlot() {
  const int slots = static_cast<int>(ring_.size());
  if (failed_ || slots == 0)
    return nullptr;
  int r = pull_index_;
  if (r == slots && slots < kRingSize)
    return nullptr;
  if (push_index_ - r >= 2)
    r += 2;  // fallen behind: skip two frames to catch up
  const int i = r < kRingSize ? r : 0;
  if (i < slots && ring_[i].processed) {
    pull_index_ = i + 1;
    return &ring_[i];
  }
  if (first_processed_)
    return nullptr;
  if (push_index_ >= 0 && push_index_ < slots)
    return &ring_[push_index_];
  return nullptr;
}

bool BeautifyWorker::PullFrame(unsigned char* y, unsigned char* u, unsigned char* v, int* width,
                               int* height, const int* strides) {
  if (!y || !u || !v || !width || !height || !strides)
    return false;
  std::lock_guard<std::mutex> lock(ring_lock_);
  Slot* slot = NextPullSlot();
  if (!slot)
    return false;
  // The engine serves every capturer of the process: a frame that another
  // caller pushed may not fit these planes, and is then not handed out.
  const int chroma_width = (slot->width + 1) / 2;
  // The caller passes the expected height in *height, while *width is only written. A processed
  // frame refused here already counts as pulled.
  if (slot->height != *height || slot->width > strides[0] || chroma_width > strides[1] ||
      chroma_width > strides[2])
    return false;
  const unsigned char* slot_y = slot->buffer.data();
  const unsigned char* slot_u = slot_y + static_cast<size_t>(slot->stride) * slot->height;
  const unsigned char* slot_v =
      slot_u + static_cast<size_t>(slot->stride / 2) * ChromaRows(slot->height);
  libyuv::I420Copy(slot_y, slot->stride, slot_u, slot->stride / 2, slot_v, slot->stride / 2, y,
                   strides[0], u, strides[1], v, strides[2], slot->width, slot->height);
  *width = slot->width;
  *height = slot->height;
  return true;
}

void BeautifyWorker::QueueParam(int number, int value) {
  {
    // The lock ends with this block because ApplyParams takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(ring_lock_);
    params_.emplace_back(number, value);
  }
  if (!threaded_)
    ApplyParams();
}

void BeautifyWorker::ApplyParams() {
  std::deque<std::pair<int, int>> queued;
  {
    std::lock_guard<std::mutex> lock(ring_lock_);
    if (!beautifier_)
      return;  // kept until the beautifier exists
    // Taking the whole queue lets the SDK calls run without the lock. Values go out in the order
    // queued, as hundredths: 50 is sent as 0.5.
    queued.swap(params_);
  }
  for (const auto& param : queued) {
    if (st_mobile_beautify_setparam(beautifier_, param.first, param.second / 100.0f) != 0)
      fprintf(stderr, "fail to SetBeautifyParam\n");
  }
}

void BeautifyWorker::ProcessNext() {
  std::lock_guard<std::mutex> lock(ring_lock_);
  ProcessNextLocked();
}

BeautifyWorker::RingInfo BeautifyWorker::GetRingInfo() {
  std::lock_guard<std::mutex> lock(ring_lock_);
  RingInfo info;
  for (const Slot& slot : ring_)
    info.slots.push_back({slot.buffer.size(), slot.width, slot.height, slot.stride, slot.processed});
  info.push_index = push_index_;
  info.push_wraps = push_wraps_;
  info.pull_index = pull_index_;
  info.scratch_size = scratch_.size();
  info.first_processed = first_processed_;
  return info;
}

// Callers hold ring_lock_ or, in the destructor, are the last user. The ring indexes keep their
// values; the engine makes a new worker for each start.
void BeautifyWorker::ClearRing() {
  ring_.clear();
  ring_.shrink_to_fit();
  scratch_.clear();
  scratch_.shrink_to_fit();
  packed_.clear();
  packed_.shrink_to_fit();
  texture_sizes_.clear();
  textures_[0] = textures_[1] = 0;
}

}  // namespace wystan
