#include "plugins/lumeth/capture_pixel_budget.h"

#include <algorithm>
#include <string>

#include "plugins/lumeth/media_stream_engine.h"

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

bool CapturePixelBudget::Admit(const void* capturer,
                               const char* operation,
                               const CaptureSetting& setting) {
  bool admitted = false;
  long long own = 0, total = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto kept = rates_.find(capturer);
    CaptureRates next = kept == rates_.end() ? CaptureRates() : kept->second;
    switch (setting.kind) {
      case CaptureSetting::Kind::kEncode:
        next.encode_width = setting.width;
        next.encode_height = setting.height;
        next.encode_rate = setting.rate;
        break;
      case CaptureSetting::Kind::kSource:
        next.source_width = setting.width;
        next.source_height = setting.height;
        next.source_rate = setting.rate;
        break;
      case CaptureSetting::Kind::kSourceRate:
        next.source_rate = setting.rate;
        break;
    }
    own = next.PixelRate();
    total = own + CapturersPixelRate() - (kept == rates_.end() ? 0 : kept->second.PixelRate());
    admitted = own <= kMaxPixelRate && total <= kMaxTotalPixelRate;
    if (admitted)
      rates_[capturer] = next;
  }
  if (!admitted) {
    MediaStreamEngine::GetInstance().Log(
        3, std::string("[CapturePixelBudget] ") + operation + " " +
               std::to_string(setting.width) + "x" + std::to_string(setting.height) + " at " +
               std::to_string(setting.rate) + " not told to the SDK: the capturer would make " +
               std::to_string(own) + " pixels a second (at most " + std::to_string(kMaxPixelRate) +
               "), all of them " + std::to_string(total) + " (at most " +
               std::to_string(kMaxTotalPixelRate) + ")");
  }
  return admitted;
}

int CapturePixelBudget::SourceRateOr(const void* capturer, int fallback) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = rates_.find(capturer);
  return it != rates_.end() && it->second.source_rate > 0 ? it->second.source_rate : fallback;
}

void CapturePixelBudget::Forget(const void* capturer) {
  std::lock_guard<std::mutex> lock(lock_);
  rates_.erase(capturer);
}

long long CapturePixelBudget::CapturersPixelRate() const {
  long long total = 0;
  for (const auto& entry : rates_)
    total += entry.second.PixelRate();
  return total;
}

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
  scaled_last_ = now;
  if (scaled_tokens_ < static_cast<double>(pixels))
    return false;
  scaled_tokens_ -= static_cast<double>(pixels);
  return true;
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
