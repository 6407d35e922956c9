// Streaming wrapper around one CFeatureClass: keeps the samples not yet
// framed, writes static frames into the feature store, pads the edges with
// copies of the first and last frames and computes the regression blocks.
#ifndef SPEECH_ENGINE_FRONTEND_C_FRONTEND_H_
#define SPEECH_ENGINE_FRONTEND_C_FRONTEND_H_

#include <cstdint>
#include <memory>

#include "frontend/c_feature_class.h"

namespace mirabel {

// Frames of edge copies kept in front of frame 0 and behind the last frame.
constexpr int kEdgeFrames = 10;

class CFrontend {
 public:
  CFrontend();
  ~CFrontend();

  // Creates and initialises the extractor; false on failure (never ends the
  // process).
  bool Init(const FrontendConfig& config);
  void Release();
  void ResetCounters();
  // wave: the sample store (wave_capacity bytes); features: frame 0 of a store
  // of feature_capacity bytes with kEdgeFrames of room on both sides.
  void SetBuffers(int16_t* wave, long wave_capacity, float* features, long feature_capacity);

  // Takes bytes more bytes of the wave store (which follow the pending samples)
  // and reports the frames whose features are complete in *frames. 0, -1
  // capacity exceeded, -2 bad arguments or extraction failure.
  int extract_feature(const int16_t* wave, int bytes, int* frames, bool last);

  int vector_size() const { return vector_size_; }
  int reported() const { return reported_; }
  int written() const { return written_; }

 private:
  void EdgeCopies(int new_frames, bool last);

  int sample_rate_ = 0;
  int vector_size_ = 0;
  int feature_kind_ = 0;
  std::unique_ptr<CFeatureClass> extractor_;
  long consumed_ = 0;
  int pending_ = 0;
  int reported_ = 0;
  int written_ = 0;
  int delta_delta_done_ = 0;
  int delta_done_ = 0;
  int16_t* wave_ = nullptr;
  float* features_ = nullptr;
  long wave_capacity_ = 0;
  long feature_capacity_ = 0;
  long wave_bytes_ = 0;
  long feature_bytes_ = 0;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_FRONTEND_C_FRONTEND_H_
