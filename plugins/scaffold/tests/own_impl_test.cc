// A plug-in built with zarn_plugin(... OWN_EXTENSION_IMPL) takes the
// scaffold's context and answer helpers but none of its ExtensionImpl.
#include <gtest/gtest.h>

#include "testing/support/fake_extension_host.h"

namespace {

TEST(OwnExtensionImpl, PluginAnswersFromItsOwnObject) {
  zarn_testing::FakeExtensionHost host;
  ASSERT_EQ(host.Load(OWN_IMPL_PLUGIN_PATH), zarn_testing::FakeExtensionHost::kLoaded)
      << host.load_error();
  ASSERT_EQ(host.Initialize(), 0);
  auto answer = host.CallMethod("Ping", "{}")->First();
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.text, "own:Ping");
  bool logged = false;
  for (const auto& line : host.api().log_lines())
    logged = logged || line.text == "own object called: Ping";
  EXPECT_TRUE(logged);
  EXPECT_EQ(host.Unload(), 0);
}

}  // namespace
