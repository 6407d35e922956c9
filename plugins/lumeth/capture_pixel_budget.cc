#include "plugins/lumeth/capture_pixel_budget.h"

#include <algorithm>

namespace lumeth {

int CaptureRates::MadeRate() const {
  return source_rate > 0 ? source_rate : kDefaultMadeRate;
}

int CaptureRates::PushedRate() const {
  return encode_rate > 0 ? std::min(encode_rate, MadeRate()) : MadeRate();
}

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

bool CapturePixelBudget::Apply(const void* capturer, const CaptureRates& next) {
  const long long own = next.PixelRate();
  if (own > kMaxPixelRate)
    return false;
  std::lock_guard<std::mutex> lock(lock_);
  long long total = own;
  for (const auto& entry : rates_) {
    if (entry.first != capturer)
      total += entry.second.PixelRate();
  }
  if (total > kMaxTotalPixelRate)
    return false;
  rates_[capturer] = next;
  return true;
}

void CapturePixelBudget::Forget(const void* capturer) {
  std::lock_guard<std::mutex> lock(lock_);
  rates_.erase(capturer);
}

bool FramePacer::Admit(std::chrono::steady_clock::time_point now, int rate) {
  if (rate <= 0)
    return true;
  if (started_) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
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
