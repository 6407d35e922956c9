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

// The pixels a second all capturers together may produce: two capturers at
// the bound of one (a 4K screen and a 4K camera at 30 frames a second),
// about what one core scales and composes; past it the previews starve.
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

class CapturePixelBudget {
 public:
  static CapturePixelBudget& Instance();

  // The settings kept for |capturer| (all 0 for a new one).
  CaptureRates RatesOf(const void* capturer);
  // Keeps |next| for |capturer| when neither it nor the sum over capturers
  // passes its bound; false (and nothing kept) otherwise.
  bool Apply(const void* capturer, const CaptureRates& next);
  // A capturer destroyed.
  void Forget(const void* capturer);

 private:
  std::mutex lock_;
  std::map<const void*, CaptureRates> rates_;
};

// Changes the kept settings of |capturer| by |change| when it and the sum over
// capturers stay within their bounds; false (nothing kept) otherwise.
template <typename Change>
bool ApplyPixelBudget(const void* capturer, Change change) {
  CapturePixelBudget& budget = CapturePixelBudget::Instance();
  CaptureRates next = budget.RatesOf(capturer);
  change(&next);
  return budget.Apply(capturer, next);
}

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
