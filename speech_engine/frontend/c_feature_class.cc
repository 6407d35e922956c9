/*
 * Turns 16-bit samples into log filterbank rows, at 16 kHz one per 400-sample frame taken every
 * 160 samples. Init builds the window and filter tables once; ExtractStaticFeatrues then takes
 * each frame through pre-emphasis, window, FFT and filterbank. The steps work in place on shared
 * member buffers, so one object cannot serve two threads at once. Vectors count from 1, with their
 * length in element 0, which the steps read to check sizes. Regress stands apart and computes
 * slopes across finished rows.
 */
#include "frontend/c_feature_class.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/counted_alloc.h"

namespace mirabel {
namespace {

constexpr char kFile[] = "..\\..\\asr_decoder\\frontend\\ServerFBANK\\CFeatureClass";
constexpr double kPi = 3.14159265358979323846;

#define FE_MSG(text) std::printf("[%s:%d] " text, kFile, __LINE__)

// Null gives -1, which fails the same size comparisons as a wrong length.
int VectorSize(const float* v) {
  return v ? static_cast<int>(v[0]) : -1;
}

// Bin k counts from 1, so bin 1 is 0 Hz; fres is the bin width in Hz already divided by 700.
float Mel(int k, float fres) {
  return static_cast<float>(1127.0 * std::log(1.0 + (k - 1) * fres));
}

}  // namespace

// values[10] holds the bit pattern of a float, so it is copied bytewise; a plain numeric
// conversion would give a different number.
float FrontendConfig::preemphasis() const {
  float k;
  std::memcpy(&k, &values[10], sizeof k);
  return k;
}

void FrontendConfig::set_preemphasis(float k) {
  std::memcpy(&values[10], &k, sizeof k);
}

Vector CreateVector(int n) {
  if (n <= 0) {
    FE_MSG("Illegal params passed into CreateVector.");
    return nullptr;
  }
  Vector v = CountedNew<float>(static_cast<size_t>(n) + 1);
  if (!v) {
    FE_MSG("Fail to alloc memory for float array.");
    return nullptr;
  }
  v[0] = static_cast<float>(n);
  return v;
}

ShortVec CreateShortVec(int n) {
  // The length is stored in a 16-bit element, hence the upper limit.
  if (n <= 0 || n > 32767) {
    FE_MSG("Illegal params passed into CreateShortVec.");
    return nullptr;
  }
  ShortVec v = CountedNew<int16_t>(static_cast<size_t>(n) + 1);
  if (!v) {
    FE_MSG("Fail to alloc memory for short array.");
    return nullptr;
  }
  v[0] = static_cast<int16_t>(n);
  return v;
}

void FreeVector(void* v) {
  CountedFree(v);
}

CFeatureClass::CFeatureClass(const FrontendConfig& config, int sample_rate) {
  feature_kind_ = config.feature_kind();
  channels_ = config.channels();
  preemphasis_ = config.preemphasis();
  // The period is in units of 100 ns: 10,000,000 / 16000 = 625. Frames last 25 ms and start every
  // 10 ms, and 512 is the next power of two above 400, as the FFT needs. Negative cut-offs mean
  // the full band.
  if (sample_rate == 16000) {
    sample_period_ = 625;
    frame_size_ = 400;
    frame_shift_ = 160;
    fft_size_ = 512;
    lo_cut_ = -1.0f;
    hi_cut_ = -1.0f;
  }
}

CFeatureClass::~CFeatureClass() {
  FreeVector(frame_);
  FreeVector(ham_window_);
  FreeVector(fbank_out_);
  FreeVector(fb_.cf);
  FreeVector(fb_.loChan);
  FreeVector(fb_.Wt);
  FreeVector(fb_.x);
}

bool CFeatureClass::GenHamWindow() {
  ham_window_ = CreateVector(frame_size_);
  if (!ham_window_) {
    FE_MSG("Fail to create hamWin in GenHamWindow.\n");
    return false;
  }
  // Dividing by the size less one makes the window symmetric, with 0.54 - 0.46 = 0.08 at both
  // ends.
  const float step = static_cast<float>(2.0 * kPi) / static_cast<float>(frame_size_ - 1);
  for (int i = 0; i < frame_size_; ++i) {
    const float angle = static_cast<float>(i) * step;
    ham_window_[i + 1] = static_cast<float>(0.54 - 0.46 * std::cos(angle));
  }
  return true;
}

bool CFeatureClass::InitFBank(float lo_cut, float hi_cut) {
  const int n = fft_size_;
  const int c = channels_;
  if (frame_size_ == 0 || sample_period_ == 0 || c <= 0) {
    FE_MSG("Illegal params passed into InitFBank.\n");
    return false;
  }
  FilterBankInfo& fb = fb_;
  fb.frame_size = frame_size_;
  fb.channels = c;
  fb.sample_period = sample_period_;
  fb.fft_size = n;
  fb.use_power = use_power_;
  fb.take_logs = true;
  // At 16 kHz with 512 points this is 31.25 Hz / 700, about 0.0446. The range starts at bin 2 to
  // leave out the zero-frequency bin.
  fb.fres = static_cast<float>(1.0E7 / (sample_period_ * static_cast<double>(n) * 700.0));
  fb.klo = 2;
  fb.khi = n / 2;
  float mlo = 0.0f;
  float mhi = static_cast<float>(1127.0 * std::log(1.0 + (n / 2) * fb.fres));
  if (lo_cut >= 0.0f) {
    mlo = static_cast<float>(1127.0 * std::log(1.0 + lo_cut / 700.0));
    // Adding 2.5 rounds and also allows for bins counting from 1 at 0 Hz. A cut of 100 Hz gives
    // 3.2 + 2.5, so bin 5 at 125 Hz.
    fb.klo = static_cast<int>(lo_cut * sample_period_ * 1.0E-7 * n + 2.5);
    if (fb.klo < 2)
      fb.klo = 2;
  }
  if (hi_cut >= 0.0f) {
    mhi = static_cast<float>(1127.0 * std::log(1.0 + hi_cut / 700.0));
    const int k = static_cast<int>(hi_cut * sample_period_ * 1.0E-7 * n + 0.5);
    fb.khi = k < n / 2 ? k : n / 2;
  }
  fb.cf = CreateVector(c + 1);
  if (!fb.cf) {
    FE_MSG("Fail to create vector fb.cf.\n");
    return false;
  }
  // The centres are evenly spaced in mel. The extra one, number c + 1, equals mhi and serves as
  // the upper edge of the last channel.
  for (int i = 1; i <= c + 1; ++i)
    fb.cf[i] = (static_cast<float>(i) / static_cast<float>(c + 1)) * (mhi - mlo) + mlo;
  fb.loChan = CreateShortVec(n / 2);
  if (!fb.loChan) {
    FE_MSG("Fail to create vector fb.loChan.\n");
    return false;
  }
  const int max_chan = c + 1;
  // Mel values rise with k, so chan never has to step back. Each bin in range gets the last centre
  // strictly below it, or 0 when it lies under the first; bins out of range get -1.
  for (int k = 1, chan = 1; k <= n / 2; ++k) {
    if (k < fb.klo || k > fb.khi) {
      fb.loChan[k] = -1;
      continue;
    }
    const float melk = Mel(k, fb.fres);
    while (chan <= max_chan && fb.cf[chan] < melk)
      ++chan;
    fb.loChan[k] = static_cast<int16_t>(chan - 1);
  }
  fb.Wt = CreateVector(n / 2);
  if (!fb.Wt) {
    FE_MSG("Fail to create vector fb.Wt.\n");
    return false;
  }
  for (int k = 1; k <= n / 2; ++k) {
    if (k < fb.klo || k > fb.khi) {
      fb.Wt[k] = 0.0f;
      continue;
    }
    const float melk = Mel(k, fb.fres);
    const int ch = fb.loChan[k];
    // The weight is the share of the lower channel and falls linearly towards the next centre:
    // between centres 100 and 200, a bin at 125 gets 0.75. Below the first centre, mlo stands in
    // for the missing lower one.
    if (ch > 0)
      fb.Wt[k] = (fb.cf[ch + 1] - melk) / (fb.cf[ch + 1] - fb.cf[ch]);
    else
      fb.Wt[k] = (fb.cf[1] - melk) / (fb.cf[1] - mlo);
  }
  fb.x = CreateVector(n);
  if (!fb.x) {
    FE_MSG("Fail to create vector fb.x.\n");
    return false;
  }
  return true;
}

// Kind 1 makes each row three times as wide, but extraction here fills only the first channels_
// values. Init must succeed before extraction, which depends on its buffers.
bool CFeatureClass::Init() {
  if (feature_kind_ == 0) {
    vector_size_ = channels_;
  } else if (feature_kind_ == 1) {
    vector_size_ = 3 * channels_;
  } else {
    FE_MSG("unsupported feat type.\n");
    return false;
  }
  frame_ = CreateVector(frame_size_);
  if (!GenHamWindow()) {
    FE_MSG("Fail to init ham Window.\n");
    return false;
  }
  // The return value is not used; a table that could not be created shows up as null in the check
  // below.
  InitFBank(lo_cut_, hi_cut_);
  fbank_out_ = CreateVector(channels_);
  if (!frame_ || !fbank_out_ || !fb_.cf || !fb_.loChan || !fb_.Wt || !fb_.x) {
    FE_MSG("Fail to get filterbank information in ExtractStaticFeatrues.\n");
    return false;
  }
  return true;
}

int CFeatureClass::GetWaveInFrame(const int16_t* samples, int count, int start, Vector frame) {
  if (!samples || count < 0 || start < 0 || !frame) {
    FE_MSG("Illegal params passed into GetWaveInFrame.\n");
    return -1;
  }
  const int n = VectorSize(frame);
  // A frame that would run past the samples is refused, not padded.
  if (start + n > count) {
    FE_MSG("Attempt to read past end of buffer.\n");
    return -1;
  }
  for (int i = 0; i < n; ++i)
    frame[i + 1] = static_cast<float>(samples[start + i]);
  return 0;
}

int CFeatureClass::PreEmphasise(Vector frame, float k) {
  if (!frame || VectorSize(frame) < 1) {
    FE_MSG("Illegal params passed into PreEmphasise.\n");
    return -1;
  }
  const int n = VectorSize(frame);
  // Going backwards lets each sample subtract its unchanged predecessor. The first is treated as
  // if preceded by itself: with k = 0.5, 4, 6, 8 becomes 2, 4, 5.
  for (int i = n; i >= 2; --i)
    frame[i] -= k * frame[i - 1];
  frame[1] *= 1.0f - k;
  return 0;
}

int CFeatureClass::Ham(Vector frame) {
  if (!frame || !ham_window_ || VectorSize(frame) != VectorSize(ham_window_)) {
    FE_MSG("Illegal params passed into Ham.");
    return -1;
  }
  for (int i = 1; i <= VectorSize(frame); ++i)
    frame[i] *= ham_window_[i];
  return 0;
}

// Works in place on n / 2 complex values, real parts at odd indices and imaginary parts at even
// ones. The number of complex values must be a power of two.
int CFeatureClass::FFT(Vector x) {
  if (!x || VectorSize(x) < 2) {
    FE_MSG("Illegal params passed into FFT.\n");
    return -1;
  }
  const int n = VectorSize(x);
  int j = 1;
  // Puts the pairs in bit-reversed order. The test j > i swaps each couple once only; for n = 8,
  // just the pairs at 3 and 5 change places.
  for (int i = 1; i < n; i += 2) {
    if (j > i) {
      float t = x[j];
      x[j] = x[i];
      x[i] = t;
      t = x[j + 1];
      x[j + 1] = x[i + 1];
      x[i + 1] = t;
    }
    int m = n / 2;
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  // Each pass joins transforms of half the size into larger ones. The rotation factor advances by
  // recurrence in double precision, and wpr is cos(theta) - 1 written through the half-angle sine,
  // which keeps its digits when theta is small.
  for (int mmax = 2; n > mmax; mmax *= 2) {
    const int step = 2 * mmax;
    const double theta = 2.0 * kPi / mmax;
    const double half = std::sin(0.5 * theta);
    const double wpr = -2.0 * half * half;
    const double wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (int m = 1; m < mmax; m += 2) {
      for (int i = m; i <= n; i += step) {
        const int k = i + mmax;
        const double tr = wr * x[k] - wi * x[k + 1];
        const double ti = wr * x[k + 1] + wi * x[k];
        x[k] = static_cast<float>(x[i] - tr);
        x[k + 1] = static_cast<float>(x[i + 1] - ti);
        x[i] = static_cast<float>(x[i] + tr);
        x[i + 1] = static_cast<float>(x[i + 1] + ti);
      }
      // The old wr is saved because the update of wi still needs it.
      const double t = wr;
      wr = wr + wr * wpr - wi * wpi;
      wi = wi + wi * wpr + t * wpi;
    }
  }
  return 0;
}

// Treats n real samples as n / 2 complex ones, which halves the FFT work, then untangles the
// result into bins 1 to n / 2 of the real signal's spectrum.
int CFeatureClass::Realft(Vector x) {
  if (!x || VectorSize(x) < 4) {
    FE_MSG("Illegal params passed into Realft.\n");
    return -1;
  }
  if (FFT(x) != 0) {
    FE_MSG("Fail to do FFT in Realft.\n");
    return -1;
  }
  const int n = VectorSize(x);
  const double theta = kPi / (n / 2);
  const double half = std::sin(0.5 * theta);
  const double wpr = -2.0 * half * half;
  const double wpi = std::sin(theta);
  double wr = 1.0 + wpr, wi = wpi;
  // Each bin is solved together with its mirror, so both are read before either is written. For n
  // = 512, bin 2 pairs with bin 256; the middle bin 129 is its own mirror and stays as the FFT
  // left it.
  for (int i = 2; i <= n / 4; ++i) {
    const int i1 = 2 * i - 1, i2 = i1 + 1, i3 = n + 3 - i2, i4 = i3 + 1;
    const double h1r = (x[i1] + static_cast<double>(x[i3])) / 2;
    const double h1i = (x[i2] - static_cast<double>(x[i4])) / 2;
    const double h2r = (x[i2] + static_cast<double>(x[i4])) / 2;
    const double h2i = (x[i3] - static_cast<double>(x[i1])) / 2;
    x[i1] = static_cast<float>(h1r + wr * h2r - wi * h2i);
    x[i2] = static_cast<float>(h1i + wr * h2i + wi * h2r);
    x[i3] = static_cast<float>(h1r - wr * h2r + wi * h2i);
    x[i4] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
    const double t = wr;
    wr = wr + wr * wpr - wi * wpi;
    wi = wi + wi * wpr + t * wpi;
  }
  // The zero-frequency bin is the sum of the two parts. The half-rate value, their difference, has
  // no slot in this layout and is dropped.
  x[1] = x[1] + x[2];
  x[2] = 0.0f;
  return 0;
}

int CFeatureClass::Wave2FFT(Vector frame) {
  if (!frame || !fb_.x) {
    FE_MSG("Illegal params passed into Wave2FFT.\n");
    return -1;
  }
  if (VectorSize(frame) != frame_size_) {
    FE_MSG("Incompatible params passed into Wave2FFT.\n");
    return -1;
  }
  const int n = VectorSize(fb_.x);
  for (int i = 1; i <= frame_size_; ++i)
    fb_.x[i] = frame[i];
  // Besides padding 400 samples to 512, this wipes the previous frame's spectrum, since the
  // transform overwrites the same buffer.
  for (int i = frame_size_ + 1; i <= n; ++i)
    fb_.x[i] = 0.0f;
  return Realft(fb_.x);
}

int CFeatureClass::Wave2FBank(Vector out) {
  if (!out || !fb_.x) {
    FE_MSG("Illegal params passed into Wave2FBank.\n");
    return -1;
  }
  if (VectorSize(out) != fb_.channels) {
    FE_MSG("Incompatible params passed into Wave2FBank.\n");
    return -1;
  }
  const int c = fb_.channels;
  for (int i = 1; i <= c; ++i)
    out[i] = 0.0f;
  // Each bin's magnitude or power is split between two neighbouring channels: 8 with weight 0.75
  // adds 6 to the lower and 2 to the upper. At the edges, where b is 0 or c, the share without a
  // channel is discarded.
  for (int k = fb_.klo; k <= fb_.khi; ++k) {
    float e = fb_.x[2 * k - 1] * fb_.x[2 * k - 1] + fb_.x[2 * k] * fb_.x[2 * k];
    if (!fb_.use_power)
      e = std::sqrt(e);
    const int b = fb_.loChan[k];
    const float t = fb_.Wt[k] * e;
    if (b > 0)
      out[b] += t;
    if (b < c)
      out[b + 1] += e - t;
  }
  if (fb_.take_logs) {
    // The floor of 1 keeps silent channels at 0 and avoids the logarithm of zero.
    for (int i = 1; i <= c; ++i)
      out[i] = std::log(out[i] < 1.0f ? 1.0f : out[i]);
  }
  return 0;
}

// Returns the samples to move past, not the samples covered, or -1 on failure. For 1000 samples
// there are 600 / 160 + 1 = 4 frames and the result is 640, so the caller must keep the last 360
// for the next frame's overlap. Too few samples for one frame give 0 and no rows.
int CFeatureClass::ExtractStaticFeatrues(const int16_t* samples,
                                         int count,
                                         float* out,
                                         int* frames) {
  if (!samples || count < 0 || !out || !frames) {
    FE_MSG("Illegal params passed into ExtractStaticFeatrues.\n");
    return -1;
  }
  if (!frame_ || !fbank_out_ || !fb_.x) {
    FE_MSG("Fail to get filterbank information in ExtractStaticFeatrues.\n");
    return -1;
  }
  *frames = 0;
  if (count < frame_size_)
    return 0;
  const int total = (count - frame_size_) / frame_shift_ + 1;
  for (int i = 0; i < total; ++i) {
    if (GetWaveInFrame(samples, count, i * frame_shift_, frame_) != 0) {
      FE_MSG("Fail to do GetWaveInFrame in ExtractStaticFeatrues.\n");
      return -1;
    }
    if (preemphasis_ > 0.0f && PreEmphasise(frame_, preemphasis_) != 0) {
      FE_MSG("Fail to do PreEmphasise in ExtractStaticFeatrues.\n");
      return -1;
    }
    if (use_hamming_ && Ham(frame_) != 0) {
      FE_MSG("Fail to do Ham in ExtractStaticFeatrues.\n");
      return -1;
    }
    if (Wave2FFT(frame_) != 0) {
      FE_MSG("Fail to do Wave2FFT in ExtractStaticFeatrues.\n");
      return -1;
    }
    if (Wave2FBank(fbank_out_) != 0) {
      FE_MSG("Fail to do Wave2FBank in ExtractStaticFeatrues.\n");
      return -1;
    }
    // Skips the length element. The output advances by the full row width, so any places beyond
    // the static values are left untouched.
    std::memcpy(out, fbank_out_ + 1, sizeof(float) * channels_);
    out += vector_size_;
    ++*frames;
  }
  return total * frame_shift_;
}

int Regress(const float* source,
            float* destination,
            int coefficients,
            int frames,
            int stride,
            int window) {
  if (!source || !destination || coefficients < 0 || frames < 0 || stride <= 0 || window < 1) {
    std::printf("[%s:%d] Illegal params passed into Regress.\n", kFile, __LINE__);
    return -1;
  }
  // The divisor makes the result a slope per frame. With window 2 it is 2 * (1 + 4) = 10; values
  // rising by 3 per frame sum to 1 * 6 + 2 * 12 = 30, giving 3.
  float sigma = 0.0f;
  for (int k = 1; k <= window; ++k)
    sigma += static_cast<float>(k * k);
  sigma *= 2.0f;
  for (int t = 0; t < frames; ++t) {
    const float* c = source + static_cast<long>(t) * stride;
    float* d = destination + static_cast<long>(t) * stride;
    for (int j = 0; j < coefficients; ++j) {
      float sum = 0.0f;
      // Reads up to window rows before the first frame and after the last, so the caller must have
      // valid rows there.
      for (int k = 1; k <= window; ++k)
        sum += k * (c[j + static_cast<long>(k) * stride] - c[j - static_cast<long>(k) * stride]);
      d[j] = sum / sigma;
    }
  }
  return 0;
}

}  // namespace mirabel
