/*
 * Keeps at most one face worker and lets several threads share it: start, stop, frame, parameter
 * and picture calls take the same engine lock, so a stop waits for a call in progress. Frames go
 * into the worker's ring through PushFrame and come out through PullFrame. A threaded worker
 * processes them on its own thread, while an unthreaded one serves ProcessRgba on the caller's.
 * Start keeps a healthy worker and replaces a failed one; without a worker, pushes do nothing and
 * pulls return false.
 */
#include "face_effects/beautify_engine.h"

#include <utility>

namespace wystan {

BeautifyEngine::BeautifyEngine(WorkerSettings settings) : settings_(std::move(settings)) {}

BeautifyEngine::~BeautifyEngine() {
  std::lock_guard<std::mutex> lock(engine_lock_);
  StopLocked();
}

void BeautifyEngine::Start(bool threaded) {
  std::lock_guard<std::mutex> lock(engine_lock_);
  if (worker_ && !worker_->failed())
    return;
  // A failed worker's thread may still be winding down: join it before the
  // worker goes.
  StopLocked();
  threaded_ = threaded;
  worker_ = std::make_unique<BeautifyWorker>(threaded, settings_);
  worker_->Start();
}

void BeautifyEngine::Stop() {
  std::lock_guard<std::mutex> lock(engine_lock_);
  StopLocked();
}

void BeautifyEngine::StopLocked() {
  if (!worker_)
    return;
  // The worker's thread does not take engine_lock_, so waiting for it while holding that lock
  // cannot deadlock.
  worker_->RequestStop();
  if (worker_->threaded())
    worker_->Join();
  else
    worker_->StopUnthreaded();
  worker_.reset();
}

void BeautifyEngine::PushFrame(unsigned char* y, unsigned char* u, unsigned char* v, int width,
                               int height, int* strides) {
  std::lock_guard<std::mutex> lock(engine_lock_);
  if (worker_)
    worker_->PushFrame(y, u, v, width, height, strides);
}

void BeautifyEngine::PushFrame(FramePlanes* planes, int width, int height, int* strides) {
  if (planes)
    PushFrame(planes->y, planes->u, planes->v, width, height, strides);
}

bool BeautifyEngine::PullFrame(unsigned char* y, unsigned char* u, unsigned char* v, int* width,
                               int* height, int* strides) {
  std::lock_guard<std::mutex> lock(engine_lock_);
  return worker_ && worker_->PullFrame(y, u, v, width, height, strides);
}

bool BeautifyEngine::PullFrame(FramePlanes* planes, int* width, int* height, int* strides) {
  return planes && PullFrame(planes->y, planes->u, planes->v, width, height, strides);
}

bool BeautifyEngine::IsRunning() {
  std::lock_guard<std::mutex> lock(engine_lock_);
  return worker_ && !worker_->failed();
}

void BeautifyEngine::SetParam(unsigned int type, int value) {
  std::lock_guard<std::mutex> lock(engine_lock_);
  if (!worker_ || type > 9)
    return;
  // Types 0 to 9 become SDK numbers 1 and 3 to 11, leaving out 2: type 1 gives 3 and type 9 gives
  // 11.
  const int number = type == 0 ? 1 : static_cast<int>(type) + 2;
  worker_->QueueParam(number, value);
}

int BeautifyEngine::ProcessRgba(unsigned char* image, int /*reserved*/, int width, int height) {
  std::lock_guard<std::mutex> lock(engine_lock_);
  // A threaded worker owns the GL context; this thread has none to use.
  if (!worker_ || threaded_ || worker_->failed())
    return 0;
  return worker_->ProcessRgba(image, width, height) == 0 ? 1 : 0;
}

}  // namespace wystan
