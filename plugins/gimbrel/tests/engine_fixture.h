// An engine from gimbrel_core over the real chat client, with a fake host and
// a temp module folder (the chat SDK writes its logs below it).
#ifndef PLUGINS_GIMBREL_TESTS_ENGINE_FIXTURE_H_
#define PLUGINS_GIMBREL_TESTS_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "plugins/gimbrel/zari_extension_engine.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

namespace gimbrel_test {

// One "zari_log" record, parsed.
struct ZariRecord {
  std::string logstore;
  Json::Value object;
  std::string event_name() const { return object["lc"]["event_name"].asString(); }
  const Json::Value& content() const { return object["lc"]["event_content"]; }
  int64_t lid() const { return std::stoll(object["lid"].asString()); }
};

// The reporter numbers the records of the whole library from 1; tests that
// share a process see where the earlier ones left off, so they check that the
// numbers run on by one.
void ExpectConsecutiveLids(const std::vector<ZariRecord>& records);

Json::Value ParseJsonText(const std::string& text);

class EngineTest : public ::testing::Test {
 protected:
  EngineTest();
  ~EngineTest() override;

  // Attaches the context to the host and runs the engine's Init.
  void StartEngine();
  // The one answer of a call (the engine answers synchronously).
  zarn_testing::RecordedAnswer Call(const std::string& method, const std::string& params);
  // chat_result_code of a successful answer; -1000 for a failure answer.
  int ResultCode(const std::string& method, const std::string& params);
  std::vector<ZariRecord> Records();
  std::vector<std::string> LogTexts();

  // The module folder, ending in '/'.
  std::string folder() const { return folder_.path() + "/"; }

  zarn_testing::TempFolder folder_;
  zarn_testing::FakeExtensionHost host_;
  ExtensionContext context_;
  std::unique_ptr<ems::ZariExtensionEngine> engine_;
};

}  // namespace gimbrel_test

#endif  // PLUGINS_GIMBREL_TESTS_ENGINE_FIXTURE_H_
