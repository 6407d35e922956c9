// The extension object from the static library, with a recovery body that
// waits on a gate: calls made while the recovery runs are held and answered
// exactly once, in arrival order per thread, and recorded when they run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/extension_impl.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"

namespace {

class Gate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Answers of many calls in the order they arrived, across threads.
class AnswerLog {
 public:
  class Callback : public zarn::extension::IExtensionMethodCallback {
   public:
    Callback(AnswerLog* log, int thread, int index) : log_(log), thread_(thread), index_(index) {}
    void OnFailed(int, const char*, int) override { log_->Add(thread_, index_); }
    void OnSucceed(const char*, int) override { log_->Add(thread_, index_); }

   private:
    AnswerLog* log_;
    int thread_;
    int index_;
  };
  void Add(int thread, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.emplace_back(thread, index);
  }
  std::vector<std::pair<int, int>> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, int>> answers_;
};

class HoldQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::media_sdk::script::Reset();
    environment_.Set("HOME", home_.path());
    environment_.Set("TMPDIR", home_.path());
  }
  void TearDown() override { platform::media_sdk::script::Reset(); }
  zarn_testing::TempFolder home_;
  zarn_testing::ScopedEnvironment environment_;
};

unsigned Seed() {
  const char* text = std::getenv("LUMETH_HOLD_SEED");
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
              : static_cast<unsigned>(std::time(nullptr));
}

TEST_F(HoldQueueTest, CallsDuringARecoveryAreAnsweredOnceInArrivalOrderAndRecorded) {
  const unsigned seed = Seed();
  std::printf("seed %u (set LUMETH_HOLD_SEED to repeat)\n", seed);
  std::mt19937 random(seed);
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 5;
  for (int round = 0; round < 3; ++round) {
    std::printf("round %d\n", round);
    std::fflush(stdout);
    SCOPED_TRACE(round);
    Gate gate;
    lumeth::ExtensionImpl extension([&](lumeth::ExtensionImpl* self, const std::string&) {
      gate.Enter();
      self->ReplayDelayedCalls();
    });
    zarn_testing::FakeExtensionHost host;
    zarn_testing::RecordingEventNotify events;
    ASSERT_EQ(extension.Initialize(&host, &events), 0);
    extension.InitCrashRecovery(true, new char[4]{'a', 'b', 'c', '\0'}, 3);
    ASSERT_TRUE(gate.WaitEntered());
    // A second start during the recovery only logs.
    extension.InitCrashRecovery(true, new char[2]{'x', '\0'}, 1);

    AnswerLog log;
    std::vector<std::unique_ptr<AnswerLog::Callback>> callbacks;
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kCallsPerThread; ++i)
        callbacks.push_back(std::make_unique<AnswerLog::Callback>(&log, t, i));
    // At least one call arrives while the recovery holds calls.
    const int open_after = 1 + static_cast<int>(random() % (kThreads * kCallsPerThread - 1));
    // Calls made so far; the gate opens once |open_after| of them are made.
    std::mutex made_lock;
    std::condition_variable made_changed;
    int made = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCallsPerThread; ++i) {
          // Each call its own key (a renderid: an id names no object here,
          // so it keys nothing): a newer call of a waiting key takes its
          // place in the writer's queue.
          const std::string params =
              "{\"renderid\": \"r" + std::to_string(t * kCallsPerThread + i) + "\"}";
          extension.CallMethod("GetCameraDeviceCount", 20, params.c_str(),
                               static_cast<int>(params.size()),
                               callbacks[t * kCallsPerThread + i].get());
          std::lock_guard<std::mutex> lock(made_lock);
          ++made;
          made_changed.notify_all();
        }
      });
    }
    {
      // Bounded: a call that never returned must fail the test, not hang it.
      std::unique_lock<std::mutex> lock(made_lock);
      EXPECT_TRUE(made_changed.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return made >= open_after; }))
          << made << " of " << open_after << " calls made";
    }
    gate.Open();
    for (std::thread& thread : threads)
      thread.join();
    // The recovery ends once nothing is held; then every call is answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (extension.recovering() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(extension.recovering());
    const auto answers = log.answers();
    ASSERT_EQ(answers.size(), static_cast<size_t>(kThreads * kCallsPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& answer : answers) {
      EXPECT_EQ(answer.second, next[answer.first]) << "thread " << answer.first;
      next[answer.first] = answer.second + 1;
    }
    // Every call, held or not, is recorded for the store.
    const auto rows_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.recovery().store("live")->rows().size() < answers.size() &&
           std::chrono::steady_clock::now() < rows_deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(host.recovery().store("live")->rows().size(), answers.size());
    bool logged_busy = false;
    for (const auto& line : host.api().log_lines())
      logged_busy |= line.text == "vmExt Recovery thread has working ";
    EXPECT_TRUE(logged_busy);
    EXPECT_EQ(extension.Uninitialize(), 0);
  }
}

// The held calls are bounded in count and bytes: a call past either bound is
// answered at once with the failure of a call not done, the held ones after
// the recovery, each once.
TEST_F(HoldQueueTest, CallsPastTheHoldBoundsAreAnsweredAtOnce) {
  Gate gate;
  lumeth::ExtensionImpl extension([&](lumeth::ExtensionImpl* self, const std::string&) {
    gate.Enter();
    self->ReplayDelayedCalls();
  });
  zarn_testing::FakeExtensionHost host;
  zarn_testing::RecordingEventNotify events;
  ASSERT_EQ(extension.Initialize(&host, &events), 0);
  extension.InitCrashRecovery(true, new char[4]{'a', 'b', 'c', '\0'}, 3);
  ASSERT_TRUE(gate.WaitEntered());
  std::vector<std::unique_ptr<zarn_testing::RecordingMethodCallback>> held;
  for (size_t i = 0; i < lumeth::kMaxHeldCalls; ++i) {
    held.push_back(std::make_unique<zarn_testing::RecordingMethodCallback>());
    extension.CallMethod("GetSDKVersion", 13, "{}", 2, held.back().get());
  }
  struct Case {
    const char* name;
    std::string params;
  } const kCases[] = {
      {"one call past the count", "{}"},
      {"one call past the bytes", std::string(lumeth::kMaxHeldBytes, ' ') + "{}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zarn_testing::RecordingMethodCallback past;
    extension.CallMethod("GetSDKVersion", 13, c.params.c_str(), static_cast<int>(c.params.size()),
                         &past);
    ASSERT_EQ(past.answers().size(), 1u);
    EXPECT_EQ(past.answers()[0].code, 3);
  }
  EXPECT_TRUE(held.front()->answers().empty());
  gate.Open();
  for (const auto& answer : held) {
    ASSERT_TRUE(answer->WaitForAnswers(1));
    EXPECT_EQ(answer->answers().size(), 1u);
  }
  EXPECT_EQ(extension.Uninitialize(), 0);
}

TEST_F(HoldQueueTest, StartEngineWithoutAHostAndLogsWithoutAContext) {
  lumeth::ExtensionImpl extension;
  ASSERT_EQ(extension.Initialize(nullptr, nullptr), 0);
  zarn_testing::RecordingMethodCallback answer;
  extension.CallMethod("StartEngine", 11, "{\"appId\": \"a\"}", 14, &answer);
  ASSERT_TRUE(answer.WaitForAnswers(1));
  EXPECT_EQ(answer.answers()[0].code, 3);
  EXPECT_EQ(answer.answers()[0].text, "");
  extension.Uninitialize();
  // No host context: dropped, no crash.
  lumeth::MediaStreamEngine::GetInstance().Log(0, "nobody hears this");
  lumeth::MediaStreamEngine::GetInstance().NotifyEvent("e", "d");
  EXPECT_EQ(lumeth::PushAudioToLiveCapturers(1, 16000, 1, 320, 0), 0);
  EXPECT_EQ(lumeth::PushAudioToLiveCapturers(1, 0, 1, 320, 0), 0);
}

TEST(ExternalFrames, OnlyFramesThatCanBeReadWholeAreTaken) {
  uint8_t plane[16] = {};
  struct Case {
    const char* name;
    bool planes;
    int y_stride, u_stride, v_stride, width, height;
    bool readable;
  } const kCases[] = {
      {"ordinary", true, 4, 2, 2, 4, 2, true},
      {"odd width", true, 5, 3, 3, 5, 3, true},
      {"null plane", false, 4, 2, 2, 4, 2, false},
      {"zero width", true, 4, 2, 2, 0, 2, false},
      {"negative height", true, 4, 2, 2, 4, -1, false},
      {"too wide", true, 16385, 8193, 8193, 16385, 1, false},
      {"too tall", true, 4, 2, 2, 4, 16385, false},
      {"short Y stride", true, 3, 2, 2, 4, 2, false},
      {"short U stride", true, 5, 2, 3, 5, 2, false},
      {"short V stride", true, 5, 3, 2, 5, 2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint8_t* y = c.planes ? plane : nullptr;
    EXPECT_EQ(lumeth::IsReadableExternalFrame(y, plane, plane, c.y_stride, c.u_stride, c.v_stride,
                                              c.width, c.height),
              c.readable);
  }
}

}  // namespace
