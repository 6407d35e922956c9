// The engine behind IWystan: owns at most one worker and serialises its start
// and stop with the other operations, so no operation uses a worker that a
// stop is destroying.
#ifndef FACE_EFFECTS_BEAUTIFY_ENGINE_H_
#define FACE_EFFECTS_BEAUTIFY_ENGINE_H_

#include <memory>
#include <mutex>

#include "face_effects/beautify_worker.h"
#include "face_effects/include/wystan/i_wystan.h"

namespace wystan {

class BeautifyEngine : public IWystan {
 public:
  explicit BeautifyEngine(WorkerSettings settings);
  // Stops a running worker and joins its thread, so no thread of the engine
  // outlives it (the library's engine goes at unload or process exit).
  ~BeautifyEngine();

  void Start(bool threaded) override;
  void Stop() override;
  void PushFrame(unsigned char* y, unsigned char* u, unsigned char* v, int width, int height,
                 int* strides) override;
  void PushFrame(FramePlanes* planes, int width, int height, int* strides) override;
  bool PullFrame(unsigned char* y, unsigned char* u, unsigned char* v, int* width, int* height,
                 int* strides) override;
  bool PullFrame(FramePlanes* planes, int* width, int* height, int* strides) override;
  bool IsRunning() override;
  void SetParam(unsigned int type, int value) override;
  int ProcessRgba(unsigned char* image, int reserved, int width, int height) override;

  // The worker, for tests that look at its ring; valid until the next Stop.
  BeautifyWorker* worker_for_testing() { return worker_.get(); }

 private:
  void StopLocked();

  const WorkerSettings settings_;
  std::mutex engine_lock_;
  std::unique_ptr<BeautifyWorker> worker_;
  bool threaded_ = false;
};

}  // namespace wystan

#endif  // FACE_EFFECTS_BEAUTIFY_ENGINE_H_
