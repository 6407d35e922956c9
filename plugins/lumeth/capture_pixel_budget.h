// What each capturer really produces, and the bound on it. A capturer makes
// frames at its source's rate (the camera's, the screen scope's or monitor's,
// or the rate frames are pushed to it from outside) and scales every one to
// its encode size, so the pixels it produces a second are the encode pixels
// (the source's when no encode size is set) times that rate. Each call that
// sets a size or a rate was checked alone, so an encode size of 16384 x 15000
// at 1 frame a second and a camera at 60 were each accepted, and together
// made a capturer scale 14.7 billion pixels a second. The settings of every
// capturer are kept here, and a setting after which a capturer or all of
// them would pass the bound is refused.
#ifndef PLUGINS_LUMETH_CAPTURE_PIXEL_BUDGET_H_
#define PLUGINS_LUMETH_CAPTURE_PIXEL_BUDGET_H_

#include <chrono>
#include <map>
#include <mutex>

#include "plugins/lumeth/page_params.h"

namespace lumeth {

// The pixels a second all capturers together may produce, and the players'
// scaled pictures with them: two capturers at the bound of one (a 4K screen
// and a 4K camera at 30 frames a second), about what one core scales and
// composes; past it the previews starve.
constexpr long long kMaxTotalPixelRate = 2 * kMaxPixelRate;
// The rate a source makes frames at when none is set: the usual camera's 30
// (a screen's default is lower).
constexpr int kDefaultMadeRate = 30;

struct CaptureRates {
  int encode_width = 0, encode_height = 0, encode_rate = 0;
  int source_width = 0, source_height = 0, source_rate = 0;

  // The rate frames are made at: the source's, else the default.
  int MadeRate() const;
  // The rate frames pushed from outside are taken at: the encode rate, at
  // most the made rate.
  int PushedRate() const;
  // The pixels a second this capturer produces.
  long long PixelRate() const;
};

// A setting that tells the SDK a size or a rate, and which of the kept
// values it changes: the encode size and rate, the source's size and rate
// (a camera's size, a screen's scope), or the source's rate alone (a
// monitor).
struct CaptureSetting {
  enum class Kind { kEncode, kSource, kSourceRate };
  Kind kind;
  int width = 0;
  int height = 0;
  int rate = 0;
};

// The one door through which a capturer's sizes and rates reach the SDK,
// whoever sets them: the page's operations, the capture window's moves and
// config.json's settings at creation all go through the capturer's setting
// functions, and each asks Admit before it tells the SDK anything. A window
// that once told the SDK its scope on its own set the scope's rate to 15
// whatever the page had set, and a 16384 x 15000 encode size accepted at 1
// frame a second was then scaled to 15 times a second.
//
// The players' scaled pictures count in the same budget: what the
// capturers' settings leave of kMaxTotalPixelRate is the rate at which
// pixels may be scaled for the players together (AdmitScaled); a frame past
// it is dropped. Each player once scaled every frame it received, at the
// stream's rate, with no sum over players.
class CapturePixelBudget {
 public:
  static CapturePixelBudget& Instance();

  // The settings kept for |capturer| (all 0 for a new one).
  CaptureRates RatesOf(const void* capturer);
  // Keeps |setting| for |capturer| when neither it nor the sum over
  // capturers passes its bound; false (nothing kept, one log line naming
  // |operation|) otherwise. The caller tells the SDK only after true.
  bool Admit(const void* capturer, const char* operation, const CaptureSetting& setting);
  // The rate the source was set to make frames at, else |fallback|: a window
  // that moves keeps the rate the page set.
  int SourceRateOr(const void* capturer, int fallback);
  // |sharer| takes its frames from |source| from now on, so it makes them at
  // the source's rate and scales each to its own encode size: kept when
  // that stays within the bounds; false (nothing kept, one log line)
  // otherwise, and the caller does not share.
  bool Share(const void* sharer, const void* source);
  // |sharer| makes its own frames again.
  void Unshare(const void* sharer);
  // A capturer destroyed; those that shared its source make their own
  // frames again.
  void Forget(const void* capturer);

  // Whether a player may scale a picture of |pixels| now: the pixels scaled
  // for all players are admitted at the rate the capturers leave, with a
  // burst of two 4K pictures.
  bool AdmitScaled(long long pixels);

 private:
  static constexpr double kScaledBurst = 2.0 * kMaxScaledPixels;

  // Under lock_: the pixels a second |capturer| makes with |rates| (one
  // that shares a source: its encode pixels at the source's rate); whether every capturer and their sum
  // stay within the bounds with |rates| (|own| and |total| get the
  // capturer's and the sum).
  long long PixelRateOf(const void* capturer,
                        const std::map<const void*, CaptureRates>& rates) const;
  bool WithinBounds(const void* capturer,
                    const std::map<const void*, CaptureRates>& rates,
                    long long* own,
                    long long* total) const;
  long long CapturersPixelRate() const;  // under lock_

  std::mutex lock_;
  std::map<const void*, CaptureRates> rates_;
  // The source each sharing capturer takes its frames from.
  std::map<const void*, const void*> sources_;
  // The players' scaled pixels, under lock_.
  double scaled_tokens_ = kScaledBurst;
  std::chrono::steady_clock::time_point scaled_last_{};
  bool scaled_started_ = false;
};

// Admits frames pushed from outside at most at a rate: a burst of two frames
// (the jitter of a steady source), then one per period; the others are
// dropped.
class FramePacer {
 public:
  bool Admit(std::chrono::steady_clock::time_point now, int rate);

 private:
  static constexpr double kBurst = 2;
  double tokens_ = kBurst;
  std::chrono::steady_clock::time_point last_{};
  bool started_ = false;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_CAPTURE_PIXEL_BUDGET_H_
