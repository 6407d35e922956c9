// The plug-in with headless capture in stepped frame mode, for the live and
// the RTC capturer tests: creation, the events of a name and the log lines.
#ifndef PLUGINS_LUMETH_TESTS_CAPTURE_TEST_FIXTURE_H_
#define PLUGINS_LUMETH_TESTS_CAPTURE_TEST_FIXTURE_H_

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "platform/base/json.h"

// Readies the plug-in for capture without a display and gives tests ways to create captures and
// look at what came of them. Setup runs the base fixture's first, then clears the display
// variables, writes the capture config and sets the simulated SDK's modes. Event lookups read the
// host's recorded events afresh on every call, and the waiting form polls them.
class CaptureTestFixture : public LumethPluginFixture {
 protected:
  void SetUp() override {
    LumethPluginFixture::SetUp();
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    WriteConfig("{\"logPath\": \"" + home_.path() +
                "/\", \"cameraCapWidth\": 640, \"cameraCapHeight\": 360, \"cameraWidth\": 640, "
                "\"cameraHeight\": 360, \"cameraFps\": 15, \"screenWidth\": 320, "
                "\"screenHeight\": 180, \"screenFps\": 15}");
    platform::media_sdk::script::SetFrameMode(platform::media_sdk::script::FrameMode::kStepped);
    platform::media_sdk::script::SetAutomaticStatuses(false);
  }

  // The answer object of a creation through |method|, or a null value; its
  // failure code in last_code_.
  Json::Value CreateWith(const std::string& method, const std::string& params) {
    const zarn_testing::RecordedAnswer answer = Call(method, params);
    Json::Value value;
    platform::base::ParseJson(answer.text, &value);
    // Each call overwrites the code, so read it before the next creation; success stores 0
    // whatever code the answer carries.
    last_code_ = answer.success ? 0 : answer.code;
    return value;
  }

  std::vector<Json::Value> Events(const std::string& name) {
    std::vector<Json::Value> found;
    for (const zarn_testing::RecordedEvent& event : host_->events().events()) {
      Json::Value head, data;
      // Head and data must both parse: an event of the right name with malformed data is left out,
      // and so never counts towards a wait.
      if (platform::base::ParseJson(event.event, &head) && head["event_name"] == name &&
          platform::base::ParseJson(event.data, &data)) {
        found.push_back(data);
      }
    }
    return found;
  }
  // |count| is a total that includes events recorded before the call: with one already there, wait
  // for 2 to see the next.
  std::vector<Json::Value> WaitForEvents(const std::string& name, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto found = Events(name);
      // The deadline is checked after a lookup, so a timeout returns the events found so far,
      // possibly fewer than |count|; callers must check the size.
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Looks once, without waiting, and matches |text| only within a single line.
  bool Logged(const std::string& text) {
    for (const std::string& line : LogTexts()) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

  int last_code_ = 0;
};

#endif  // PLUGINS_LUMETH_TESTS_CAPTURE_TEST_FIXTURE_H_
