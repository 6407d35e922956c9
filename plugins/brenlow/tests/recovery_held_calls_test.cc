// Brenlow's held calls: what the page calls while a recovery is pending is
// held, bounded, and answered once the replay and the window have ended,
// whatever thread could or could not start.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/brenlow/recovery_records.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "plugins/brenlow/tests/recovery_fixture.h"
#include "testing/support/wait_until.h"

namespace brenlow_testing {
namespace {

TEST_F(Recovery, CallsDuringTheReplayAndTheWindowAreHeldThenAnsweredInOrderAndSaved) {
  // A window long enough to outlast the replay even on a slow machine.
  impl_->Uninitialize();
  impl_ = std::make_unique<brenlow::ExtensionImpl>(std::chrono::milliseconds(2000));
  ASSERT_EQ(Initialize(), 0);
  RowList records = {{"zego_StartEngine", StartEngineParams()}};
  for (int i = 0; i < 300; ++i)
    records.push_back({"zego_SetViewMode_" + std::to_string(i), R"({"mode":1,"uiChnIndex":0})"});
  Recover(RecordText(records));
  auto first = Call("SetView", R"({"uiChnIndex":10})");
  auto second = Call("SetView", R"({"uiChnIndex":11})");
  EXPECT_TRUE(first->answers().empty());
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return impl_->recovery_done(); }));
  // The replay has ended; the window is still open, and a call now is held
  // until it closes.
  ASSERT_TRUE(impl_->hold_window());
  auto third = Call("SetView", R"({"uiChnIndex":12})");
  for (auto* callback : {first.get(), second.get(), third.get()})
    ASSERT_TRUE(callback->WaitForAnswers(1, std::chrono::seconds(20)));
  EXPECT_FALSE(impl_->hold_window());
  std::vector<std::string> views = CallArgs("SetView");
  EXPECT_EQ(views, (std::vector<std::string>{"[null,10]", "[null,11]", "[null,12]"}));
  // Answered once each: a later call's answer proves no second one follows.
  ASSERT_EQ(Answer("GetMaxPlayChannelCount", "").substr(0, 2), "S:");
  for (auto* callback : {first.get(), second.get(), third.get()})
    EXPECT_EQ(callback->answers().size(), 1u);
  // Held calls reach the store, so they survive a further crash; the last
  // of the key is the one kept.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    return !Rows().empty() && Rows().back().first == "zego_GetMaxPlayChannelCount";
  }));
  RowList views_saved;
  for (const auto& row : Rows()) {
    if (row.first == "zego_SetView")
      views_saved.push_back(row);
  }
  EXPECT_EQ(views_saved, (RowList{{"zego_SetView", R"({"uiChnIndex":12})"}}));
}

// A window shorter than the replay: a stop the page sends during the replay
// still reaches the SDK after the replayed start of the same stream, so the
// stream ends stopped, as the page left it.
TEST_F(Recovery, AHeldStopRunsAfterTheReplayThatOutlastsTheWindow) {
  impl_->Uninitialize();
  impl_ = std::make_unique<brenlow::ExtensionImpl>(std::chrono::milliseconds(150));
  ASSERT_EQ(Initialize(), 0);
  RowList records = {{"zego_StartEngine", StartEngineParams()}};
  for (size_t i = 0; i + 2 < brenlow::kMaxRecoveryKeys; ++i)
    records.push_back({"zego_SetViewMode_" + std::to_string(i), R"({"mode":1,"uiChnIndex":0})"});
  records.push_back({"zego_PlayStream_0", R"({"pszStreamID":"s1","uiChnIndex":0})"});
  Recover(RecordText(records));
  auto stop = Call("StopPlayStream", R"({"pszStreamID":"s1"})");
  ASSERT_TRUE(stop->WaitForAnswers(1, std::chrono::seconds(60)));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return impl_->recovery_done(); }));
  std::vector<std::string> order;
  for (const auto& name : CallNames())
    if (name == "PlayStream" || name == "StopPlayStream")
      order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"PlayStream", "StopPlayStream"}));
}

TEST_F(Recovery, UninitializeDuringAReplayJoinsAndAnswersHeldCalls) {
  RowList records = {{"zego_StartEngine", StartEngineParams()}};
  for (int i = 0; i < 2000; ++i)
    records.push_back({"zego_SetView_" + std::to_string(i), R"({"uiChnIndex":0})"});
  Recover(RecordText(records));
  auto held = Call("SetView", R"({"uiChnIndex":9})");
  EXPECT_EQ(impl_->Uninitialize(), 0);
  EXPECT_FALSE(impl_->recovering());
  EXPECT_EQ(held->answers().size(), 1u);
}

TEST_F(Recovery, NothingStartsWithoutRecords) {
  EXPECT_EQ(impl_->InitCrashRecovery(false, new char[3]{'a', 'b', 0}, 2), 0);
  EXPECT_EQ(impl_->InitCrashRecovery(true, new char[1]{0}, 0), 0);
  EXPECT_EQ(impl_->InitCrashRecovery(true, nullptr, 0), 0);
  EXPECT_FALSE(impl_->recovering());
  EXPECT_FALSE(impl_->hold_window());
  // Not held: answered at once.
  EXPECT_EQ(Call("GetMaxPlayChannelCount", "")->answers().size(), 1u);
  EXPECT_TRUE(Events().empty());
}

TEST_F(Recovery, FailuresReportTheirCodesAndRunHeldCalls) {
  Recover("no records here");
  auto held = Call("UploadLog", "");
  ASSERT_TRUE(held->WaitForAnswers(1));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return LiveLogEvents().size() >= 3; }));
  EXPECT_EQ(LiveLogEvents(),
            (std::vector<std::string>{"recovery_start", "recovery_error:1002", "recovery_end"}));
  // Not done: a later recovery may try again.
  EXPECT_FALSE(impl_->recovery_done());
}

// While a recovery is pending, calls are held up to kMaxHeldCalls and
// kMaxHeldBytes; one past either is answered at once, and the held ones once
// the recovery ends.
TEST_F(Recovery, HeldCallsAreBoundedInCountAndBytes) {
  const std::string big(1 << 20, 'x');
  const std::string big_params = R"({"uiChnIndex":1,"pad":")" + big + R"("})";
  struct Case {
    const char* name;
    size_t calls;
    std::string params;
  } const cases[] = {
      {"count", brenlow::ExtensionImpl::kMaxHeldCalls, "{}"},
      {"bytes", brenlow::ExtensionImpl::kMaxHeldBytes / big_params.size(), big_params},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    impl_->Uninitialize();
    impl_ = std::make_unique<brenlow::ExtensionImpl>(std::chrono::seconds(600));
    ASSERT_EQ(Initialize(), 0);
    Recover(RecordText({{"zego_SetView", R"({"uiChnIndex":1})"}}));
    std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> held;
    for (size_t i = 0; i < c.calls; ++i)
      held.push_back(Call("GetMaxPlayChannelCount", c.params));
    auto past = Call("GetMaxPlayChannelCount", c.params);
    ASSERT_EQ(past->answers().size(), 1u);
    EXPECT_EQ(past->answers()[0].code, 3);
    EXPECT_TRUE(held.back()->answers().empty());
    // The window ends with Uninitialize: every held call is answered.
    EXPECT_EQ(impl_->Uninitialize(), 0);
    for (const auto& callback : held)
      ASSERT_EQ(callback->answers().size(), 1u);
  }
}

// A host whose log line announcing the recovery's records makes the page call
// in: the call arrives while the recovery holds calls, before its threads
// start.
class CallingInHost : public BrenlowHost {
 public:
  class Api : public zarn_testing::FakeApiDelegate {
   public:
    explicit Api(std::function<void()> call) : call_(std::move(call)) {}
    void WriteLog(int level, const char* text) override {
      FakeApiDelegate::WriteLog(level, text);
      if (std::string(text).rfind("Zego RecoveryInfos", 0) == 0 && call_)
        std::exchange(call_, nullptr)();
    }

   private:
    std::function<void()> call_;
  };
  explicit CallingInHost(std::function<void()> call) : api_(std::move(call)) {}
  zarn::extension::IExtensionApiDelegate* GetApiDelegate() override { return &api_; }

 private:
  Api api_;
};

// Neither the hold window's thread nor the replay's can start (an ordinary
// user at the limit of its threads): a page call held meanwhile is still
// answered, before InitCrashRecovery returns.
TEST(RecoveryWithoutThreads, ACallHeldWhenNoThreadStartsIsAnswered) {
  zarn_testing::TempFolder folder;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("LOCALAPPDATA", folder.path().c_str(), 1);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(10);
    zarn_testing::RecordingMethodCallback answer;
    int exit_code = 0;
    {
      brenlow::ExtensionImpl impl(std::chrono::seconds(600));
      const std::string method = "GetMaxPlayChannelCount";
      CallingInHost host([&] {
        impl.CallMethod(method.c_str(), static_cast<int>(method.size()), "{}", 2, &answer);
      });
      if (impl.Initialize(&host, host.GetEventNotify()) != 0)
        _exit(11);
      // From here on no thread of this user starts.
      const rlimit none = {1, 1};
      if (setrlimit(RLIMIT_NPROC, &none) != 0)
        _exit(12);
      std::thread probe;
      try {
        probe = std::thread([] {});
        probe.join();
        _exit(13);  // the limit does not hold here
      } catch (const std::system_error&) {
      }
      const std::string text = RecordText({{"zego_SetView", R"({"uiChnIndex":1})"}});
      char* buffer = new char[text.size() + 1];
      std::memcpy(buffer, text.c_str(), text.size() + 1);
      impl.InitCrashRecovery(true, buffer, static_cast<int>(text.size()));
      exit_code = answer.answers().size() == 1 ? 0 : 20;
      impl.Uninitialize();
    }
    _exit(exit_code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brenlow_testing
