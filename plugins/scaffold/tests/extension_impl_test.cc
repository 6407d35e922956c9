#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/scaffold/extension_impl.h"
#include "plugins/scaffold/method_answer.h"
#include "testing/support/fake_extension_host.h"

namespace {

// Counts what the scaffold does to its engine.
struct EngineLog {
  std::atomic<int> created{0};
  std::atomic<int> initialized{0};
  std::atomic<int> uninitialized{0};
  std::atomic<int> dispatched{0};
  std::atomic<ems::ExtensionEngine*> last_engine{nullptr};
  std::mutex mutex;  // guards the two texts, written from every calling thread
  std::string last_method;
  std::string last_params;
};
EngineLog g_log;

class CountingEngine : public ems::ExtensionEngine {
 public:
  int Initialize(ExtensionContext* context) override {
    ++g_log.initialized;
    g_log.last_engine = this;
    // Logging from inside Initialize must not dead-lock on the context lock.
    context->WriteLog(1, "initialising");
    return 0;
  }
  int UnInitialize() override {
    ++g_log.uninitialized;
    return 0;
  }
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override {
    ++g_log.dispatched;
    {
      std::lock_guard<std::mutex> lock(g_log.mutex);
      g_log.last_method = method;
      g_log.last_params = params;
    }
    scaffold::AnswerSuccess(callback, params);
  }
};

// The scaffold keeps one static ExtensionImpl per library, so every test here
// shares it; each test returns it to the not-initialised state.
class ExtensionImplTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (impl()->Uninitialize() == 0) {
    }
  }
  static zarn::extension::IExtension* impl() {
    zarn::extension::IExtension* out = nullptr;
    GetIExtension(&out);
    return out;
  }
  zarn_testing::FakeExtensionHost host_;
  zarn_testing::RecordingEventNotify events_;
};

// Runs first by name order within the binary only if the engine is still
// absent; it is the only test that may see the scaffold without an engine.
TEST_F(ExtensionImplTest, AAA_BeforeFirstInitialize) {
  ASSERT_EQ(g_log.created.load(), 0) << "must run before any Initialize";
  zarn_testing::RecordingMethodCallback callback;
  EXPECT_EQ(impl()->CallMethod("Any", 3, "{}", 2, &callback), 0);
  auto answers = callback.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].success);
  EXPECT_EQ(answers[0].code, 4);
  EXPECT_EQ(answers[0].text, "");
  // Uninitialize on a never-initialised plug-in touches no engine.
  EXPECT_EQ(impl()->Uninitialize(), -1);
  EXPECT_EQ(g_log.uninitialized.load(), 0);
}

TEST_F(ExtensionImplTest, GetIExtensionAnswersTheSameObject) {
  zarn::extension::IExtension* first = nullptr;
  zarn::extension::IExtension* second = nullptr;
  EXPECT_EQ(GetIExtension(&first), 0);
  EXPECT_EQ(GetIExtension(&second), 0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
}

TEST_F(ExtensionImplTest, SecondInitializeFailsWithoutTouchingEngine) {
  int before = g_log.initialized;
  EXPECT_EQ(impl()->Initialize(&host_, &events_), 0);
  zarn_testing::FakeExtensionHost other_host;
  EXPECT_EQ(impl()->Initialize(&other_host, &events_), -1);
  EXPECT_EQ(g_log.initialized - before, 1);
  // The first host is kept.
  EXPECT_EQ(ExtensionImpl::Instance()->context()->host(), &host_);
}

TEST_F(ExtensionImplTest, EngineSurvivesUninitializeAndIsReused) {
  int init_before = g_log.initialized;
  int uninit_before = g_log.uninitialized;
  EXPECT_EQ(impl()->Initialize(&host_, &events_), 0);
  ems::ExtensionEngine* engine = g_log.last_engine;
  EXPECT_EQ(impl()->Uninitialize(), 0);
  EXPECT_EQ(impl()->Initialize(&host_, &events_), 0);
  EXPECT_EQ(g_log.last_engine.load(), engine);
  EXPECT_EQ(g_log.initialized - init_before, 2);
  EXPECT_EQ(g_log.uninitialized - uninit_before, 1);
  EXPECT_EQ(g_log.created.load(), 1);
  // A second Uninitialize still lets the engine release, then answers -1.
  EXPECT_EQ(impl()->Uninitialize(), 0);
  int after = g_log.uninitialized;
  EXPECT_EQ(impl()->Uninitialize(), -1);
  EXPECT_EQ(g_log.uninitialized - after, 1);
}

TEST_F(ExtensionImplTest, CallMethodReadsTextsToTheirNul) {
  ASSERT_EQ(impl()->Initialize(&host_, &events_), 0);
  struct Case {
    int method_length;
    int params_length;
  };
  const Case kCases[] = {{6, 9}, {0, 0}, {2, 100}};
  for (const auto& c : kCases) {
    zarn_testing::RecordingMethodCallback callback;
    EXPECT_EQ(impl()->CallMethod("Method", c.method_length, "{\"a\":1.5}", c.params_length,
                                 &callback),
              0);
    EXPECT_EQ(g_log.last_method, "Method");
    EXPECT_EQ(g_log.last_params, "{\"a\":1.5}");
  }
}

TEST_F(ExtensionImplTest, ContextDropsLogsAndEventsWhileNotInitialised) {
  ExtensionContext* context = ExtensionImpl::Instance()->context();
  EXPECT_FALSE(context->NotifyEvent("e", "{}"));
  ASSERT_EQ(impl()->Initialize(&host_, &events_), 0);
  EXPECT_TRUE(context->NotifyNamedEvent("say \"hi\"", "{}"));
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].event, "{\"event_name\":\"say \\\"hi\\\"\"}");
  ASSERT_EQ(impl()->Uninitialize(), 0);
  context->WriteLog(1, "dropped");
  for (const auto& line : host_.api().log_lines())
    EXPECT_NE(line.text, "dropped");
}

// A host of another build may hand out no delegate at all: the context's log
// lines are then dropped, never a crash.
class HostWithoutDelegates : public zarn::extension::IExtensionManager {
 public:
  zarn::extension::IExtensionNetworkDelegate* GetNetworkDelegate() override { return nullptr; }
  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override {
    return nullptr;
  }
  zarn::extension::IExtensionThreadDelegate* GetThreadDelegate() override { return nullptr; }
  void* GetReservedDelegate() override { return nullptr; }
  zarn::extension::IExtensionReportDelegate* GetReportDelegate() override { return nullptr; }
  zarn::extension::IExtensionApiDelegate* GetApiDelegate() override { return nullptr; }
  bool Query(int, void**) override { return false; }
  zarn::extension::IExtensionMediaApplyDelegate* GetMediaApplyDelegate() override {
    return nullptr;
  }
  zarn::extension::IExtensionCrashRecoveryDelegate* GetCrashRecoveryDelegate() override {
    return nullptr;
  }
};

TEST_F(ExtensionImplTest, ContextDropsLogsOfAHostWithoutDelegates) {
  HostWithoutDelegates host;
  ASSERT_EQ(impl()->Initialize(&host, &events_), 0);
  ExtensionContext* context = ExtensionImpl::Instance()->context();
  context->WriteLog(1, "dropped");
  context->WriteLogTo(1, "dropped", "own");
  EXPECT_TRUE(context->NotifyEvent("e", "{}"));
  ASSERT_EQ(impl()->Uninitialize(), 0);
}

// Whatever text a plug-in puts into a line, a page's or a peer's, the line
// reaching the host is cut and names its size, in the main log and a named one.
TEST_F(ExtensionImplTest, ContextCutsLongLinesNamingTheirSize) {
  ASSERT_EQ(impl()->Initialize(&host_, &events_), 0);
  ExtensionContext* context = ExtensionImpl::Instance()->context();
  const std::string page_text(1 << 20, 'p');
  for (int i = 0; i < 100; ++i) {
    context->WriteLog(1, "params:" + page_text);
    context->WriteLogTo(1, "params:" + page_text, "own");
  }
  context->WriteLog(1, "short line");
  size_t bytes = 0;
  size_t cut = 0;
  for (const auto& line : host_.api().log_lines()) {
    bytes += line.text.size();
    cut += line.text.find(" ... (1048583 bytes, rest not shown)") != std::string::npos;
  }
  EXPECT_EQ(cut, 200u);
  EXPECT_LE(bytes, 200u * 9000);
  EXPECT_EQ(host_.api().log_lines().back().text, "short line");
  ASSERT_EQ(impl()->Uninitialize(), 0);
}

TEST_F(ExtensionImplTest, ConcurrentCallsWhileInitialising) {
  // CallMethod runs on several host threads at once; it must see either no
  // engine (answer 4) or the engine, never a torn pointer.
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  std::vector<std::unique_ptr<zarn_testing::RecordingMethodCallback>> callbacks(4);
  for (int i = 0; i < 4; ++i) {
    callbacks[i] = std::make_unique<zarn_testing::RecordingMethodCallback>();
    callers.emplace_back([&, i] {
      while (!go) {
      }
      for (int n = 0; n < 200; ++n)
        impl()->CallMethod("M", 1, "{}", 2, callbacks[i].get());
    });
  }
  go = true;
  EXPECT_EQ(impl()->Initialize(&host_, &events_), 0);
  for (auto& t : callers)
    t.join();
  for (auto& callback : callbacks)
    EXPECT_EQ(callback->answers().size(), 200u);
}

}  // namespace

std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  ++g_log.created;
  return std::make_unique<CountingEngine>();
}
