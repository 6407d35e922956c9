// The per-decoder feature holder: owns the wave and feature stores, feeds
// CFrontend in blocks of 1600 samples and reports the new complete frames.
#ifndef SPEECH_ENGINE_FRONTEND_FEATURE_STREAM_H_
#define SPEECH_ENGINE_FRONTEND_FEATURE_STREAM_H_

#include <cstdint>

#include "frontend/c_frontend.h"

namespace mirabel {

constexpr long kWaveStoreSamples = 1472000;
constexpr int kFeatureStoreFrames = 9200;
constexpr int kFeedBlockSamples = 1600;

class FeatureStream {
 public:
  FeatureStream() = default;
  ~FeatureStream();
  FeatureStream(const FeatureStream&) = delete;
  FeatureStream& operator=(const FeatureStream&) = delete;

  // 0, or -1 when the front end cannot be set up for this dimension.
  int Configure(int feature_dimension);
  // Starts an utterance; -1 when the stores cannot be had.
  int Reset();
  // Pointer to the first new frame and their count, or null.
  const float* Feed(const int16_t* samples, int count, int* new_frames, bool last);
  void Release();

  // Frame 0 of the store; frames are vector_size() floats apart, with
  // kEdgeFrames of room in front.
  const float* features() const { return features_; }
  int vector_size() const { return vector_size_; }
  int reported() const { return frontend_.reported(); }

 private:
  FrontendConfig config_;
  int16_t* wave_ = nullptr;
  float* feature_store_ = nullptr;  // the allocation, edges included
  float* features_ = nullptr;       // frame 0
  long stored_ = 0;
  long handed_ = 0;
  int vector_size_ = 0;
  bool configured_ = false;
  CFrontend frontend_;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_FRONTEND_FEATURE_STREAM_H_
