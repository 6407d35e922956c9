// Access queries the engine tests install in place of the configuration and
// dispatch queries.
#ifndef QUILLET_TESTS_API_TEST_ACCESS_QUERIES_H_
#define QUILLET_TESTS_API_TEST_ACCESS_QUERIES_H_

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZariWrapper.h"

namespace jw_chat {
namespace testing_support {

// Answers only when stopped, as a query stuck on an unreachable server would.
class BlockingAccessQuery : public AccessQuery {
 public:
  int32_t Query(const std::atomic<bool>& stop,
                std::vector<AccessAddr>&,
                std::string&,
                std::string&) override {
    // Counted before running rises, so a test that has waited for running to reach 1 can rely on
    // this call being in calls.
    ++calls;
    ++running;
    // The loop has no time limit of its own: unless stop is set, the thread stays here for good. A
    // millisecond of sleep keeps it from spinning.
    while (!stop)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --running;
    ++stopped;
    return kStopped;
  }
  // The counters are atomic because the engine calls Query from a thread of its own while the test
  // reads them.
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> stopped{0};
};

class FixedAccessQuery : public AccessQuery {
 public:
  FixedAccessQuery(int32_t result,
                   std::string errText,
                   std::vector<AccessAddr> addrs = {},
                   std::string token = {})
      : result_(result),
        errText_(std::move(errText)),
        addrs_(std::move(addrs)),
        token_(std::move(token)) {}
  int32_t Query(const std::atomic<bool>&,
                std::vector<AccessAddr>& normalList,
                std::string& accessToken,
                std::string& errText) override {
    ++calls;
    // The outputs are assigned whatever result_ is: a failing query still hands over its text, and
    // an empty addrs_ empties the caller's list.
    normalList = addrs_;
    accessToken = token_;
    errText = errText_;
    return result_;
  }
  std::atomic<int> calls{0};

 private:
  int32_t result_;
  std::string errText_;
  std::vector<AccessAddr> addrs_;
  std::string token_;
};

}  // namespace testing_support
}  // namespace jw_chat

#endif  // QUILLET_TESTS_API_TEST_ACCESS_QUERIES_H_
