/*
 * Calls the engine's handler functions directly, not through a host's method call, and checks what
 * each leaves in a recording callback, in the scripted SDK's state or among the host's events. One
 * test follows the SDK version from a module's metadata to the configuration; the other runs
 * several small handlers in sequence. Both work on shared singletons, so the order of steps
 * counts: the fake device query must be made once before the media service starts and again after.
 */
#include "plugins/lumeth/engine_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/media_sdk/media_sdk_script.h"
#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "platform/base/whole_file.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/tests/lumeth_host_fixture.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"

namespace {

namespace script = platform::media_sdk::script;

class EngineHandlersTest : public LumethHostFixture {
 protected:
  // A new recorder for each call keeps answers() to that call alone, so a size of 1 proves exactly
  // one answer.
  std::shared_ptr<zarn_testing::RecordingMethodCallback> NewCallback() {
    return std::make_shared<zarn_testing::RecordingMethodCallback>();
  }

};

TEST_F(EngineHandlersTest, VersionFromTheStampedFileElseTheConfiguration) {
  // A copy of this test program, stamped with a version.
  std::string program;
  ASSERT_TRUE(platform::base::ReadWholeFile(lumeth::GetExePathAnsi(), &program));
  const std::string stamped = folder_.WriteFile("stamped", program);
  ASSERT_EQ(platform::os::StampExecutableMetadata(stamped, {{"file_version", "3.2.10.7"}}), 0);
  const std::string plain = folder_.WriteFile("plain", "no metadata here");

  struct Case {
    const char* name;
    std::string module;
    const char* config;  // null: no config.json
    std::string version;
  } const kCases[] = {
      {"stamped file", stamped, R"({"version": "9.9"})", "3.2.10.7"},
      {"file without metadata", plain, R"({"version": "9.9"})", "9.9"},
      {"neither", plain, nullptr, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The configuration object outlives each pass, so the third case, whose new folder has no
    // config.json, also shows that reading drops the "9.9" of the second.
    zarn_testing::TempFolder config;
    if (c.config)
      config.WriteFile("config.json", c.config);
    lumeth::MediaConfig::Instance().ReadConfigFile(config.path() + "/");
    EXPECT_EQ(lumeth::LiveSdkVersion(c.module), c.version);
  }
  // The handler reads the plug-in's own module: here this test program.
  auto callback = NewCallback();
  lumeth::OnCallMethod_GetLiveSdkVersion("", callback.get());
  ASSERT_EQ(callback->answers().size(), 1u);
  // The last case left the configuration without a version, so this one cannot come from there.
  EXPECT_EQ(Parsed(callback->answers()[0].text), Parsed(R"({"sdk_version": "0.0.0.1"})"));
}

TEST_F(EngineHandlersTest, StatisticsIntervalFakeDeviceAndJsNotify) {
  auto good = NewCallback();
  lumeth::OnCallMethod_SetStatisticsInterval(R"({"interval": 2500})", good.get());
  ASSERT_EQ(good->answers().size(), 1u);
  EXPECT_TRUE(good->answers()[0].success);
  // The handler divides by 1000: 2500 from the page reaches the SDK as 2.5.
  EXPECT_FLOAT_EQ(script::CurrentState().statistics_interval, 2.5f);
  auto bad = NewCallback();
  // A number in quotes is refused with code 2, not converted.
  lumeth::OnCallMethod_SetStatisticsInterval(R"({"interval": "2500"})", bad.get());
  ASSERT_EQ(bad->answers().size(), 1u);
  EXPECT_EQ(bad->answers()[0].code, 2);
  EXPECT_EQ(bad->answers()[0].text, "[MediaStreamEngine::SetStatisticsInterval] param error");

  // Before the media service has started nothing is answered; after, the
  // SDK's flag decides.
  auto before = NewCallback();
  lumeth::OnCallMethod_IsEnableFackeDevice("", before.get());
  EXPECT_TRUE(before->answers().empty());
  lumeth::MediaConfig::Instance().ReadConfigFile(folder_.path() + "/");
  lumeth::MediaWrap::GetInstance().initMediaService();
  auto off = NewCallback();
  lumeth::OnCallMethod_IsEnableFackeDevice("", off.get());
  ASSERT_EQ(off->answers().size(), 1u);
  EXPECT_EQ(off->answers()[0].code, 3);
  // Set while the service runs: the next answer changes only if the handler asks the SDK at each
  // call.
  VantorMediaSdk::EnableFakeDevice(true);
  auto on = NewCallback();
  lumeth::OnCallMethod_IsEnableFackeDevice("", on.get());
  ASSERT_EQ(on->answers().size(), 1u);
  EXPECT_TRUE(on->answers()[0].success);

  auto notify = NewCallback();
  // Text that is not JSON must reach the pages unchanged, as the string in "params", and the
  // caller gets no answer.
  lumeth::OnCallMethod_JsNotify("not {json", notify.get());
  EXPECT_TRUE(notify->answers().empty());
  auto events = events_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(Parsed(events.back().event)["event_name"], "jsNotify");
  EXPECT_EQ(Parsed(events.back().data)["params"], "not {json");
}

}  // namespace
