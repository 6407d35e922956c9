// The chat SDK's two test seams in scoped form: a fake chat clock whose moves
// wake the chat timer, and a report recorder on the report log.
#ifndef QUILLET_TESTS_API_QUILLET_SEAMS_H_
#define QUILLET_TESTS_API_QUILLET_SEAMS_H_

#include <cstdint>

#include "ChatUtils.h"
#include "NetworkService.h"
#include "task/ReportRecorder.h"
#include "testing/support/fake_clock.h"

namespace jw_chat {
namespace testing_support {

// Installs a fake clock behind GetCurrentTimeMs for the scope; every Advance
// or Set wakes whoever waits for a chat-clock time.
class ScopedChatClock {
 public:
  explicit ScopedChatClock(int64_t startMs = 1700000000000) : clock_(startMs) {
    clock_.SetMovedHook([] { NotifyChatClockMoved(); });
    SetChatClockForTesting(&clock_);
  }
  ~ScopedChatClock() {
    SetChatClockForTesting(nullptr);
    clock_.SetMovedHook(nullptr);
  }
  ScopedChatClock(const ScopedChatClock&) = delete;
  ScopedChatClock& operator=(const ScopedChatClock&) = delete;

  void Advance(int64_t ms) { clock_.Advance(ms); }
  void Set(int64_t nowMs) { clock_.Set(nowMs); }
  int64_t NowMs() { return clock_.NowMs(); }

 private:
  zarn_testing::FakeClock clock_;
};

// Records every report of the network service's report log for the scope.
class ScopedReportRecorder : public ReportRecorder {
 public:
  ScopedReportRecorder() { NetworkService::GetInstance()->GetLogHandle().SetRecorderForTesting(this); }
  ~ScopedReportRecorder() {
    NetworkService::GetInstance()->GetLogHandle().SetRecorderForTesting(nullptr);
  }
  ScopedReportRecorder(const ScopedReportRecorder&) = delete;
  ScopedReportRecorder& operator=(const ScopedReportRecorder&) = delete;
};

}  // namespace testing_support
}  // namespace jw_chat

#endif  // QUILLET_TESTS_API_QUILLET_SEAMS_H_
