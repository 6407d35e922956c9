// The fixture of the tests of Brenlow's page methods against the simulated
// SDK in this process: a started engine over the SDK's default device
// tables, and a table runner that checks each call's answer, the SDK calls
// it made and its log line.
#ifndef PLUGINS_BRENLOW_TESTS_MEDIA_METHODS_FIXTURE_H_
#define PLUGINS_BRENLOW_TESTS_MEDIA_METHODS_FIXTURE_H_

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "zego/zego_script.h"

namespace brenlow_testing {

Json::Value Parse(const std::string& text);
// The SDK's default tables: one device of each kind.
void DefaultDevices();
// The answer of GetAudioDeviceList over the default microphone table.
extern const char kMicList[];

// One page call of a table: its answer, the SDK calls it made and its log
// line.
struct MethodCase {
  std::string method;
  std::string params;
  std::string rule;  // "name=json" for one call
  std::vector<std::string> calls;
  std::string answer;
  std::string log;  // "" for none checked
};

class MediaMethods : public BrenlowTest {
 protected:
  void SetUp() override {
    DefaultDevices();
    ASSERT_EQ(Initialize(), 0);
    StartEngine();
  }
  void TearDown() override { DefaultDevices(); }

  std::vector<zarn_testing::RecordedLogLine> LogsSince(size_t from) {
    auto all = host_.api().log_lines();
    return std::vector<zarn_testing::RecordedLogLine>(all.begin() + std::min(from, all.size()),
                                                      all.end());
  }

  void Run(const std::vector<MethodCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method + " " + c.params);
      platform::zego::script::ClearCalls();
      if (!c.rule.empty()) {
        const size_t equals = c.rule.find('=');
        platform::zego::script::SetRule(c.rule.substr(0, equals), Parse(c.rule.substr(equals + 1)),
                                        1);
      }
      const size_t logs = host_.api().log_lines().size();
      EXPECT_EQ(Answer(c.method, c.params), c.answer);
      EXPECT_EQ(CallsSeen(), c.calls);
      if (!c.log.empty()) {
        bool found = false;
        for (const auto& line : LogsSince(logs))
          found = found || line.text == c.log;
        EXPECT_TRUE(found) << c.log;
      }
    }
  }
};

}  // namespace brenlow_testing

#endif  // PLUGINS_BRENLOW_TESTS_MEDIA_METHODS_FIXTURE_H_
