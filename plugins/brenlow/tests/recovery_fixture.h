// The fixture of Brenlow's recovery tests: an initialised plug-in over the
// fake host, with helpers to hand it records and read what it reported.
#ifndef PLUGINS_BRENLOW_TESTS_RECOVERY_FIXTURE_H_
#define PLUGINS_BRENLOW_TESTS_RECOVERY_FIXTURE_H_

#include <cstring>
#include <memory>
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
  // A new plug-in object over the same host, as a new process would load,
  // its store emptied first when |clear_store|.
  void Reload(bool clear_store) {
    impl_->Uninitialize();
    impl_ = std::make_unique<brenlow::ExtensionImpl>();
    if (clear_store)
      host_.recovery().store("zego_ext")->Clear();
    ASSERT_EQ(Initialize(), 0);
  }
  // The records that start the SDK: the engine's start and the page's
  // InitSDK.
  static RowList SdkStarts() {
    return {{"zego_StartEngine", StartEngineParams()},
            {"zego_InitSDK", R"({"uiAppID":9876,"pBufAppSignature":")" + Signature32() +
                                 R"(","nSignatureSize":32})"}};
  }
  // Saves a row straight into the store |name|, as a process before did.
  bool SaveRow(const std::string& name, const std::string& key, const std::string& data) {
    return host_.recovery().store(name)->Save(key.c_str(), static_cast<int>(key.size()),
                                              data.c_str(), static_cast<int>(data.size()));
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
