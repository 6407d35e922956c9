#include "frontend/feature_stream.h"

#include <cstdio>
#include <cstring>

#include "base/counted_alloc.h"

namespace mirabel {

FeatureStream::~FeatureStream() {
  Release();
}

int FeatureStream::Configure(int feature_dimension) {
  config_ = FrontendConfig();
  config_.values[3] = 16000;
  config_.values[9] = 1;
  config_.set_preemphasis(0.0f);
  config_.values[11] = feature_dimension / 3;
  frontend_.Release();
  configured_ = frontend_.Init(config_);
  if (!configured_)
    return -1;
  // The store was sized for the old vector; Reset makes a new one of the new size.
  if (feature_store_ && frontend_.vector_size() != vector_size_) {
    CountedFree(feature_store_);
    feature_store_ = nullptr;
    features_ = nullptr;
  }
  vector_size_ = frontend_.vector_size();
  return 0;
}

int FeatureStream::Reset() {
  frontend_.ResetCounters();
  stored_ = 0;
  handed_ = 0;
  if (!configured_ || vector_size_ <= 0) {
    std::printf("[%s:%d] Failed to set buff.\n",
                "..\\..\\asr_decoder\\frontend\\ServerFBANK\\CFrontend", __LINE__);
    return -1;
  }
  const size_t frames = kFeatureStoreFrames + 2 * kEdgeFrames;
  if (!wave_)
    wave_ = CountedNew<int16_t>(kWaveStoreSamples);
  if (!feature_store_)
    feature_store_ = CountedNew<float>(frames * static_cast<size_t>(vector_size_));
  if (!wave_ || !feature_store_) {
    std::printf("[%s:%d] Failed to set buff.\n",
                "..\\..\\asr_decoder\\frontend\\ServerFBANK\\CFrontend", __LINE__);
    return -1;
  }
  std::memset(feature_store_, 0, frames * vector_size_ * sizeof(float));
  features_ = feature_store_ + static_cast<size_t>(kEdgeFrames) * vector_size_;
  frontend_.SetBuffers(wave_, kWaveStoreSamples * 2, features_,
                       static_cast<long>(vector_size_) * 36780);
  return 0;
}

const float* FeatureStream::Feed(const int16_t* samples, int count, int* new_frames, bool last) {
  *new_frames = 0;
  if (count <= 0 || !samples || !wave_ || !features_)
    return nullptr;
  // Samples beyond the store are dropped; the front end has stopped growing
  // by then (its capacity check fails first).
  long room = kWaveStoreSamples - stored_;
  const long take = count < room ? count : room;
  std::memcpy(wave_ + stored_, samples, sizeof(int16_t) * take);
  stored_ += take;
  const int before = frontend_.reported();
  if (!last && stored_ - handed_ < kFeedBlockSamples)
    return nullptr;
  int frames = 0;
  // On the last call the final block (up to 1600 samples) goes through the
  // flushing call itself, so that an utterance of whole blocks is not cut.
  while (stored_ - handed_ >= kFeedBlockSamples &&
         !(last && stored_ - handed_ <= kFeedBlockSamples)) {
    frontend_.extract_feature(wave_ + handed_, kFeedBlockSamples * 2, &frames, false);
    handed_ += kFeedBlockSamples;
  }
  if (last) {
    frontend_.extract_feature(wave_ + handed_, static_cast<int>((stored_ - handed_) * 2), &frames,
                              true);
    handed_ = stored_;
  }
  *new_frames = frontend_.reported() - before;
  return features_ + static_cast<long>(before) * vector_size_;
}

void FeatureStream::Release() {
  frontend_.Release();
  configured_ = false;
  CountedFree(wave_);
  CountedFree(feature_store_);
  wave_ = nullptr;
  feature_store_ = nullptr;
  features_ = nullptr;
}

}  // namespace mirabel
