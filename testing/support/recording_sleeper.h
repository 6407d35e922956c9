// A sleeper for tests: it records every asked wait and returns at once, so no
// test waits out a real back-off.
#ifndef TESTING_SUPPORT_RECORDING_SLEEPER_H_
#define TESTING_SUPPORT_RECORDING_SLEEPER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/sleeper.h"

namespace zarn_testing {

class RecordingSleeper : public platform::base::Sleeper {
 public:
  void Sleep(int64_t ms, const std::function<bool()>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.push_back(ms);
  }
  std::vector<int64_t> waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> waits_;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_RECORDING_SLEEPER_H_
