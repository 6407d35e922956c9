// The fixture of Brenlow's recovery tests: an initialised plug-in over the
// fake host, with helpers to hand it records and read what it reported.
#ifndef PLUGINS_BRENLOW_TESTS_RECOVERY_FIXTURE_H_
#define PLUGINS_BRENLOW_TESTS_RECOVERY_FIXTURE_H_

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"

namespace brenlow_testing {

using RowList = std::vector<std::pair<std::string, std::string>>;

class Recovery : public BrenlowTest {
 protected:
  void SetUp() override { ASSERT_EQ(Initialize(), 0); }

  void Recover(const std::string& text) {
    char* buffer = new char[text.size() + 1];
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    EXPECT_EQ(impl_->InitCrashRecovery(true, buffer, static_cast<int>(text.size())), 0);
  }
  std::vector<std::string> LiveLogEvents() {
    std::vector<std::string> names;
    for (const auto& report : host_.reports().reports()) {
      Json::Value record;
      if (report.logstore == "live_log" && platform::base::ParseJson(report.json, &record)) {
        std::string name = record["lc"]["event_name"].asString();
        if (record["lc"].isMember("event_content"))
          name += ":" + record["lc"]["event_content"]["code"].asString();
        names.push_back(name);
      }
    }
    return names;
  }
  bool RowsHaveKey(const std::string& key) {
    for (const auto& row : Rows())
      if (row.first == key)
        return true;
    return false;
  }
};


}  // namespace brenlow_testing

#endif  // PLUGINS_BRENLOW_TESTS_RECOVERY_FIXTURE_H_
