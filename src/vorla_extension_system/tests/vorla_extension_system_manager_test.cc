/*
 * Checks how the extension system manager picks between multi-process and single-process mode, and
 * what follows from that choice. The first test builds a manager from each pairing of app config
 * and command line and compares the mode it reports. The others cover forwarding and repeated
 * shutdown in single-process mode, and the shared instance under a race for its first use.
 */
#include "src/vorla_extension_system/vorla_extension_system_manager.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/browser/client_context.h"
#include "testing/support/temp_folder.h"

namespace vorla_extension {
namespace {

TEST(VorlaExtensionSystemManager, ModeTable) {
  const std::string required =
      "\"server_url\":\"s\",\"tn\":\"edu\",\"pn\":\"p\",\"share_memory\":\"m\"";
  struct Config {
    const char* name;
    std::string framework;  // members after the required ones
    bool disables;
  };
  // Each fragment brings its own leading comma, so the empty one still leaves valid JSON. A value
  // of the wrong type must count as not disabled.
  const Config configs[] = {
      {"disable true", ",\"vorla_framework_config\":{\"disable_multi_process_mode\":true}", true},
      {"disable false", ",\"vorla_framework_config\":{\"disable_multi_process_mode\":false}",
       false},
      {"missing", "", false},
      {"wrong type", ",\"vorla_framework_config\":{\"disable_multi_process_mode\":\"true\"}",
       false},
      {"framework config of the wrong type", ",\"vorla_framework_config\":[true]", false},
  };
  ::zarn_testing::TempFolder folder;
  for (const Config& config : configs) {
    for (bool with_switch : {false, true}) {
      SCOPED_TRACE(std::string(config.name) + (with_switch ? ", with switch" : ", no switch"));
      Corvane::ClientContext context;
      ASSERT_TRUE(context.LoadAppConfig(
          folder.WriteFile("app.json", "{" + required + config.framework + "}")));
      std::vector<std::string> argv = {"zarnclient", "--other"};
      if (with_switch)
        argv.push_back("--vorla-extension-single-process-mode");
      platform::cef::RefPtr<VorlaExtensionSystemManager> manager(
          new VorlaExtensionSystemManager(argv, &context));
      // Either source alone forces single-process mode. Of the ten combinations four expect true:
      // the rows that do not disable, without the switch.
      EXPECT_EQ(manager->IsMultiProcessMode(), !with_switch && !config.disables);
    }
  }
}

// No context is needed here: the switch alone decides the mode.
TEST(VorlaExtensionSystemManager, ForwardingDoesNothingInSingleProcessMode) {
  platform::cef::RefPtr<VorlaExtensionSystemManager> manager(new VorlaExtensionSystemManager(
      {"zarnclient", "--vorla-extension-single-process-mode"}, nullptr));
  ASSERT_FALSE(manager->IsMultiProcessMode());
  Json::Value arguments(Json::arrayValue);
  arguments.append(1);
  arguments.append("echo");
  manager->LoadExtension("Load", arguments, nullptr);
  manager->CallMethod("CallMethod", arguments, nullptr);
  EXPECT_FALSE(manager->Send("echo", ipc::IPCMessage()));
  manager->Shutdown();
  // A repeated shutdown must be harmless and leave the mode as it was.
  manager->Shutdown();
  EXPECT_FALSE(manager->IsMultiProcessMode());
}

TEST(VorlaExtensionSystemManager, TwoThreadsAtFirstUseBuildOneManager) {
  VorlaExtensionSystemManager* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = VorlaExtensionSystemManager::GetInstance(); });
  std::thread b([&] { seen[1] = VorlaExtensionSystemManager::GetInstance(); });
  a.join();
  b.join();
  // Checked separately because two null results would also compare equal.
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace vorla_extension
