// DestroyEngine while a creation is between making its SDK object and
// entering it in its manager's table. The SDK frees every object it still has
// when it goes, so such a creation must destroy its object before that, never
// after (under AddressSanitizer a late Destroy is a use after free).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/tests/capture_test_fixture.h"

namespace {

namespace script = platform::media_sdk::script;

class EngineShutdownTest : public CaptureTestFixture {
 protected:
  size_t CountCalls(const std::string& operation) {
    size_t count = 0;
    for (const script::Call& call : script::Calls())
      count += call.operation == operation;
    return count;
  }
  size_t CountLogged(const std::string& text) {
    size_t count = 0;
    for (const std::string& line : LogTexts())
      count += line.find(text) != std::string::npos;
    return count;
  }
};

TEST_F(EngineShutdownTest, ACreationRacingDestroyEngineDestroysItsObjectBeforeTheSdkGoes) {
  // Each creation is held inside an SDK call made on its new object.
  struct Case {
    const char* method;
    const char* params;
    const char* held;
  };
  const Case kCases[] = {
      {"CreateLiveCapture", R"({"source": "camera", "renderid": "c1"})", "EnableExternalInput"},
      {"CreateLivePlayer", R"({"x": 0, "y": 0, "width": 2, "height": 2, "renderid": "p1"})",
       "SetBufferTime"},
      {"CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t1"})",
       "SetPageMediaCallback"},
      {"CreateRtcPlayer", R"({"renderid": "r1", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})",
       "SetupOptionB"},
  };
  Start();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    const size_t held_before = CountCalls(c.held);
    const size_t uninit_before = CountCalls("UnInitMediaSdk");
    const char* kWaits = "waits for the creations in flight";
    const size_t waits_before = CountLogged(kWaits);
    script::HoldCalls(c.held);
    zarn_testing::RecordedAnswer created;
    std::thread creation([&] { created = Call(c.method, c.params); });
    ASSERT_TRUE(script::WaitForCall(c.held, held_before));
    std::thread page([&] { Call("DestroyEngine", ""); });
    // DestroyEngine either waits for the creation (and says so) or, as it
    // did, lets the SDK go under it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountLogged(kWaits) == waits_before && CountCalls("UnInitMediaSdk") == uninit_before &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    script::ReleaseHeldCalls();
    creation.join();
    page.join();
    EXPECT_FALSE(created.success);
    EXPECT_EQ(created.code, 4);
    // Every object was destroyed before the SDK went.
    const std::vector<script::Call> calls = script::Calls();
    size_t uninit = calls.size(), last_destroy = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].operation == "UnInitMediaSdk")
        uninit = i;
      if (calls[i].operation == "Destroy")
        last_destroy = i;
    }
    ASSERT_LT(uninit, calls.size());
    EXPECT_LT(last_destroy, uninit);
    ASSERT_EQ(host_->Uninitialize(), 0);
    ASSERT_EQ(host_->Initialize(), 0);
  }
}

}  // namespace
