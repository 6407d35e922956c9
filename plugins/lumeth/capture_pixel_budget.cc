/*
 * Keeps the size and rate settings of the capturers and refuses a change that would take their
 * pixel rates past the bounds. Admit and Share try a change, have WithinBounds recompute the
 * rates, and keep it only when it fits. What the capturers leave of the total refills a token
 * bucket that AdmitScaled draws on for the players' pictures. The maps and that bucket are guarded
 * by one mutex, which the private helpers expect to be held already. FramePacer is a separate
 * token bucket that counts frames instead of pixels.
 */
#include "plugins/lumeth/capture_pixel_budget.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {

int CaptureRates::MadeRate() const {
  return source_rate > 0 ? source_rate : kDefaultMadeRate;
}

// A higher encode rate gains nothing: 60 over a source made at 30 gives 30.
int CaptureRates::PushedRate() const {
  return encode_rate > 0 ? std::min(encode_rate, MadeRate()) : MadeRate();
}

// The encode rate plays no part, since frames are scaled at the made rate: 1920 x 1080 encoded at
// 5 from a source at 30 still counts 62,208,000. The casts come before the products so that these
// are not computed in int.
long long CaptureRates::PixelRate() const {
  const long long encode = static_cast<long long>(encode_width) * encode_height;
  const long long source = static_cast<long long>(source_width) * source_height;
  return (encode > 0 ? encode : source) * MadeRate();
}

CapturePixelBudget& CapturePixelBudget::Instance() {
  static CapturePixelBudget budget;
  return budget;
}

CaptureRates CapturePixelBudget::RatesOf(const void* capturer) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = rates_.find(capturer);
  return it == rates_.end() ? CaptureRates() : it->second;
}

// Takes |rates| as an argument so that Admit can price settings not yet kept; the sharing links
// are read from sources_ itself.
long long CapturePixelBudget::PixelRateOf(
    const void* capturer,
    const std::map<const void*, CaptureRates>& rates) const {
  auto own = rates.find(capturer);
  const CaptureRates kept = own == rates.end() ? CaptureRates() : own->second;
  auto shared = sources_.find(capturer);
  if (shared == sources_.end())
    return kept.PixelRate();
  // The source's frames, already counted with the source, scaled to this
  // capturer's encode size at the source's rate.
  auto source = rates.find(shared->second);
  const int made = source == rates.end() ? kDefaultMadeRate : source->second.MadeRate();
  return static_cast<long long>(kept.encode_width) * kept.encode_height * made;
}

// Prices every capturer again, not just |capturer|, because a new source rate also changes those
// sharing it: going from 15 to 30 doubles each sharer's pixels.
bool CapturePixelBudget::WithinBounds(const void* capturer,
                                      const std::map<const void*, CaptureRates>& rates,
                                      long long* own,
                                      long long* total) const {
  *own = PixelRateOf(capturer, rates);
  *total = 0;
  bool within = true;
  for (const auto& entry : rates) {
    const long long rate = PixelRateOf(entry.first, rates);
    within = within && rate <= kMaxPixelRate;
    *total += rate;
  }
  // Admit has already entered its capturer in |rates|; a sharer may have no settings there yet.
  if (!rates.count(capturer))
    *total += *own;
  return within && *own <= kMaxPixelRate && *total <= kMaxTotalPixelRate;
}

namespace {

void LogRefusal(const std::string& what, long long own, long long total) {
  MediaStreamEngine::GetInstance().Log(
      3, "[CapturePixelBudget] " + what + " not told to the SDK: the capturer would make " +
             std::to_string(own) + " pixels a second (at most " + std::to_string(kMaxPixelRate) +
             "), all of them " + std::to_string(total) + " (at most " +
             std::to_string(kMaxTotalPixelRate) + ")");
}

}  // namespace

bool CapturePixelBudget::Admit(const void* capturer,
                               const char* operation,
                               const CaptureSetting& setting) {
  bool admitted = false;
  long long own = 0, total = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The change is made on a copy, so a refusal leaves rates_ as it was, without even an empty
    // row for a new capturer.
    std::map<const void*, CaptureRates> next = rates_;
    CaptureRates& rates = next[capturer];
    switch (setting.kind) {
      case CaptureSetting::Kind::kEncode:
        rates.encode_width = setting.width;
        rates.encode_height = setting.height;
        rates.encode_rate = setting.rate;
        break;
      case CaptureSetting::Kind::kSource:
        rates.source_width = setting.width;
        rates.source_height = setting.height;
        rates.source_rate = setting.rate;
        break;
      case CaptureSetting::Kind::kSourceRate:
        rates.source_rate = setting.rate;
        break;
    }
    // A source's rate is that of the capturers sharing it too.
    admitted = WithinBounds(capturer, next, &own, &total);
    if (admitted)
      rates_.swap(next);
  }
  // Logging waits until lock_ is released, so other capturers are not held up by it.
  if (!admitted) {
    LogRefusal(std::string(operation) + " " + std::to_string(setting.width) + "x" +
                   std::to_string(setting.height) + " at " + std::to_string(setting.rate),
               own, total);
  }
  return admitted;
}

bool CapturePixelBudget::Share(const void* sharer, const void* source) {
  bool admitted = false;
  long long own = 0, total = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The whole map is saved because the sharer may already have had another source, which a
    // refusal must bring back.
    const auto before = sources_;
    sources_[sharer] = source;
    admitted = WithinBounds(sharer, rates_, &own, &total);
    if (!admitted)
      sources_ = before;
  }
  if (!admitted)
    LogRefusal("a shared source", own, total);
  return admitted;
}

void CapturePixelBudget::Unshare(const void* sharer) {
  std::lock_guard<std::mutex> lock(lock_);
  sources_.erase(sharer);
}

int CapturePixelBudget::SourceRateOr(const void* capturer, int fallback) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = rates_.find(capturer);
  return it != rates_.end() && it->second.source_rate > 0 ? it->second.source_rate : fallback;
}

// The keys are bare addresses, so a row left behind would pass its settings to a later capturer
// allocated at the same address.
void CapturePixelBudget::Forget(const void* capturer) {
  std::lock_guard<std::mutex> lock(lock_);
  rates_.erase(capturer);
  sources_.erase(capturer);
  // erase returns the next iterator; the erased one can no longer be advanced.
  for (auto it = sources_.begin(); it != sources_.end();)
    it = it->second == capturer ? sources_.erase(it) : std::next(it);
}

// Does not lock: AdmitScaled calls it holding lock_, and std::mutex cannot be taken twice by one
// thread.
long long CapturePixelBudget::CapturersPixelRate() const {
  long long total = 0;
  for (const auto& entry : rates_)
    total += PixelRateOf(entry.first, rates_);
  return total;
}

// The first call only starts the clock, as the bucket begins full. Later calls add the elapsed
// seconds times the rate left now: 0.04 s at 100 million left adds 4 million pixels. When the
// capturers use the whole total nothing is added, and a picture larger than the burst is never
// admitted.
bool CapturePixelBudget::AdmitScaled(long long pixels) {
  std::lock_guard<std::mutex> lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  const long long left = std::max(0LL, kMaxTotalPixelRate - CapturersPixelRate());
  if (scaled_started_) {
    const double seconds = std::chrono::duration<double>(now - scaled_last_).count();
    scaled_tokens_ =
        std::min(kScaledBurst, scaled_tokens_ + std::max(0.0, seconds) * static_cast<double>(left));
  }
  scaled_started_ = true;
  // Moved on even when the picture is refused, since the time up to now has already been credited.
  scaled_last_ = now;
  if (scaled_tokens_ < static_cast<double>(pixels))
    return false;
  scaled_tokens_ -= static_cast<double>(pixels);
  return true;
}

// Has no lock, so calls on one pacer must not overlap. At rate 20 with frames 30 ms apart each gap
// adds 0.6: the first three frames leave 1, 0.6 and 0.2 tokens, the fourth finds 0.8 and is
// dropped, the fifth finds 1.4 and passes.
bool FramePacer::Admit(std::chrono::steady_clock::time_point now, int rate) {
  // Without a rate there is no limit, and the bucket and its clock stay untouched.
  if (rate <= 0)
    return true;
  if (started_) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    // |now| comes from the caller; one earlier than the last adds nothing instead of taking tokens
    // away.
    tokens_ = std::min(kBurst, tokens_ + std::max(0.0, seconds) * rate);
  }
  started_ = true;
  last_ = now;
  if (tokens_ < 1)
    return false;
  tokens_ -= 1;
  return true;
}

}  // namespace lumeth
