// Frame-level filter-bank extraction: framing, optional pre-emphasis, Hamming
// window, 512-point real FFT, power spectrum, triangular mel filters, log.
// Vectors are 1-based with their length in element 0.
#ifndef SPEECH_ENGINE_FRONTEND_C_FEATURE_CLASS_H_
#define SPEECH_ENGINE_FRONTEND_C_FEATURE_CLASS_H_

#include <cstdint>

namespace mirabel {

// Fifteen integers; only the sample rate (index 3), the feature kind (9), the
// pre-emphasis coefficient (10, a float's bits) and the channel count (11)
// are used.
struct FrontendConfig {
  int32_t values[15] = {};
  int sample_rate() const { return values[3]; }
  int feature_kind() const { return values[9]; }
  float preemphasis() const;
  int channels() const { return values[11]; }
  void set_preemphasis(float k);
};

using Vector = float*;      // [0] holds the length
using ShortVec = int16_t*;  // [0] holds the length

Vector CreateVector(int n);
ShortVec CreateShortVec(int n);
void FreeVector(void* v);

struct FilterBankInfo {
  int frame_size = 0;
  int channels = 0;
  int sample_period = 0;
  int fft_size = 0;
  int klo = 0;
  int khi = 0;
  bool use_power = true;
  bool take_logs = true;
  float fres = 0.0f;
  Vector cf = nullptr;
  ShortVec loChan = nullptr;
  Vector Wt = nullptr;
  Vector x = nullptr;
};

class CFeatureClass {
 public:
  CFeatureClass(const FrontendConfig& config, int sample_rate);
  ~CFeatureClass();
  CFeatureClass(const CFeatureClass&) = delete;
  CFeatureClass& operator=(const CFeatureClass&) = delete;

  // Builds the window and the filter bank; false when the extractor is
  // incomplete (the reasons are printed).
  bool Init();

  // Frames of samples into out (one vector-size stride per frame, statics
  // only): samples consumed, or -1.
  int ExtractStaticFeatrues(const int16_t* samples, int count, float* out, int* frames);

  int vector_size() const { return vector_size_; }
  int frame_size() const { return frame_size_; }
  int frame_shift() const { return frame_shift_; }
  int channels() const { return channels_; }
  int delta_window() const { return delta_window_; }
  int delta_delta_window() const { return delta_delta_window_; }
  const FilterBankInfo& fbank() const { return fb_; }

  // The single-frame steps; each returns 0 or -1.
  int GetWaveInFrame(const int16_t* samples, int count, int start, Vector frame);
  int PreEmphasise(Vector frame, float k);
  int Ham(Vector frame);
  int Wave2FFT(Vector frame);
  int Wave2FBank(Vector fbank_out);
  static int FFT(Vector x);
  static int Realft(Vector x);

 private:
  bool GenHamWindow();
  bool InitFBank(float lo_cut, float hi_cut);

  int feature_kind_ = 0;
  int vector_size_ = 0;
  int sample_period_ = 1250;
  int frame_size_ = 200;
  int frame_shift_ = 80;
  int fft_size_ = 256;
  float lo_cut_ = 60.0f;
  float hi_cut_ = 3400.0f;
  int channels_ = 40;
  int delta_window_ = 2;
  int delta_delta_window_ = 2;
  float preemphasis_ = 0.0f;
  bool use_power_ = true;
  bool use_hamming_ = true;
  Vector frame_ = nullptr;
  Vector ham_window_ = nullptr;
  Vector fbank_out_ = nullptr;
  FilterBankInfo fb_;
};

// Regression coefficients: for every frame t and coefficient j,
// sum_k k (c[t+k] - c[t-k]) / (2 sum_k k^2); frames stride floats apart. The
// caller provides window frames of context on both sides.
int Regress(const float* source,
            float* destination,
            int coefficients,
            int frames,
            int stride,
            int window);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_FRONTEND_C_FEATURE_CLASS_H_
