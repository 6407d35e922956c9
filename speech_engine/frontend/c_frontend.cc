/*
 * Turns a growing store of samples into feature vectors, block by block, in buffers the caller
 * owns. Init and SetBuffers must come before extract_feature, and ResetCounters starts the next
 * utterance. Each call frames samples from consumed_ on and appends static vectors at written_.
 * For feature kind 1 two regression blocks follow, lagging because they need later frames, so
 * reported_ can trail written_ until the final block is padded.
 */
#include "frontend/c_frontend.h"

#include <cstdio>
#include <cstring>

namespace mirabel {
namespace {

constexpr char kFile[] = "..\\..\\asr_decoder\\frontend\\ServerFBANK\\CFrontend";

}  // namespace

CFrontend::CFrontend() = default;
CFrontend::~CFrontend() = default;

bool CFrontend::Init(const FrontendConfig& config) {
  sample_rate_ = config.sample_rate();
  feature_kind_ = config.feature_kind();
  extractor_.reset(new (std::nothrow) CFeatureClass(config, sample_rate_));
  if (!extractor_) {
    std::printf("[%s:%d]\tfailed to create FeatureClass instance.\n", kFile, __LINE__);
    return false;
  }
  if (!extractor_->Init()) {
    std::printf("[%s:%d] failed to init FeatureClass instance.\n", kFile, __LINE__);
    extractor_.reset();
    return false;
  }
  vector_size_ = extractor_->vector_size();
  return true;
}

void CFrontend::Release() {
  extractor_.reset();
}

void CFrontend::ResetCounters() {
  consumed_ = 0;
  pending_ = 0;
  reported_ = 0;
  written_ = 0;
  delta_delta_done_ = 0;
  delta_done_ = 0;
  wave_bytes_ = 0;
  feature_bytes_ = 0;
}

void CFrontend::SetBuffers(int16_t* wave,
                           long wave_capacity,
                           float* features,
                           long feature_capacity) {
  wave_ = wave;
  wave_capacity_ = wave_capacity;
  features_ = features;
  feature_capacity_ = feature_capacity;
}

// Copies of the first vector in front of frame 0 (while nothing has been
// reported) and of the last vector behind the last frame (on the last call).
void CFrontend::EdgeCopies(int new_frames, bool last) {
  const size_t bytes = sizeof(float) * vector_size_;
  (void)new_frames;
  // Later blocks can still read these copies, so they stay in place once frames are reported:
  // after a first block of 5 frames, delta-deltas resume at frame 1 and, with a window of 2, read
  // the deltas of frame -1.
  if (reported_ == 0) {
    for (int i = 1; i <= kEdgeFrames; ++i)
      std::memcpy(features_ - static_cast<long>(i) * vector_size_, features_, bytes);
  }
  if (last && written_ > 0) {
    const float* last_frame = features_ + static_cast<long>(written_ - 1) * vector_size_;
    for (int i = 0; i < kEdgeFrames; ++i)
      std::memcpy(features_ + static_cast<long>(written_ + i) * vector_size_, last_frame, bytes);
  }
}

int CFrontend::extract_feature(const int16_t* wave, int bytes, int* frames, bool last) {
  // The charge stands even when the call is refused, so after an overflow further blocks keep
  // getting -1 until ResetCounters.
  wave_bytes_ += bytes;
  if (wave_bytes_ > wave_capacity_) {
    std::printf("[%s:%d] wave buff overflow.\n", kFile, __LINE__);
    return -1;
  }
  feature_bytes_ += static_cast<long>((bytes / 2) / 200 + 1) * vector_size_ * 4;
  if (feature_bytes_ > feature_capacity_) {
    std::printf("[%s:%d] feat buff overflow.\n", kFile, __LINE__);
    return -1;
  }
  if (bytes < 0 || !frames || !wave || !extractor_ || !wave_ || !features_) {
    std::printf("[%s:%d] Illegal params\tpassed into\textract_feature.\n", kFile, __LINE__);
    return -2;
  }
  // The samples are read at wave_ + consumed_, not through the wave argument, so the caller must
  // have stored the new ones right behind the pending ones.
  const int available = bytes / 2 + pending_;
  if (available < extractor_->frame_size()) {
    pending_ = available;
    *frames = reported_;
    return 0;
  }
  // The edge room in front of frame 0 lies inside the store, so the frames
  // are written in place; there is nothing to move back afterwards.
  float* destination = features_ + static_cast<long>(written_) * vector_size_;
  int new_frames = 0;
  const int used =
      extractor_->ExtractStaticFeatrues(wave_ + consumed_, available, destination, &new_frames);
  if (used < 0) {
    std::printf("[%s:%d] Failed\tin ExtractStaticFeatures in\textract_feature.\n", kFile, __LINE__);
    return -2;
  }
  consumed_ += used;
  written_ += new_frames;
  pending_ = available - used;
  if (new_frames < 5 && !last) {
    std::printf("[%s:%d] Too short feature to do normalisation of feature in extract_feature.\n",
                kFile, __LINE__);
    *frames = reported_;
    return 0;
  }
  if (feature_kind_ == 1) {
    const int c = vector_size_ / 3;
    int delta_count, delta_delta_count;
    // The counts assume windows of 2: deltas trail the statics by 2 frames and delta-deltas by 4.
    // Blocks of 10, 10 and a last 3 frames give 8, 10 and 5 deltas, and 6, 10 and 7 delta-deltas;
    // both sum to 23.
    if (reported_ == 0 && last) {
      delta_count = new_frames;
      delta_delta_count = new_frames;
    } else if (reported_ == 0) {
      delta_count = new_frames - 2;
      delta_delta_count = new_frames - 4;
    } else if (last) {
      delta_count = new_frames + 2;
      delta_delta_count = new_frames + 4;
    } else {
      delta_count = new_frames;
      delta_delta_count = new_frames;
    }
    EdgeCopies(new_frames, last);
    Regress(features_ + static_cast<long>(delta_done_) * vector_size_,
            features_ + static_cast<long>(delta_done_) * vector_size_ + c, c, delta_count,
            vector_size_, extractor_->delta_window());
    // The second pass carries the deltas just computed into the edge frames; without it the
    // delta-delta regression would read outdated deltas there.
    EdgeCopies(new_frames, last);
    Regress(features_ + static_cast<long>(delta_delta_done_) * vector_size_ + c,
            features_ + static_cast<long>(delta_delta_done_) * vector_size_ + 2 * c, c,
            delta_delta_count, vector_size_, extractor_->delta_delta_window());
    delta_done_ += delta_count;
    delta_delta_done_ += delta_delta_count;
  }
  reported_ = (last || feature_kind_ == 0) ? written_ : delta_delta_done_;
  *frames = reported_;
  return 0;
}

}  // namespace mirabel
