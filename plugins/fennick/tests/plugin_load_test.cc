// libFennick.so itself, loaded the way the client loads it: its one export,
// the provider registration, and a stop during running jobs after which the
// library unloads.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "testing/support/exported_symbols.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace fennick_test {
namespace {

bool LibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libFennick.so") != std::string::npos)
      return true;
  }
  return false;
}

TEST(FennickLibrary, StopsItsJobsAndUnloads) {
  zarn_testing::TempFolder data;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("LOCALAPPDATA", data.path());
  environment.Unset("DISPLAY");
  {
    zarn_testing::FakeExtensionHost host;
    ASSERT_EQ(host.Load(FENNICK_PATH), zarn_testing::FakeExtensionHost::kLoaded)
        << host.load_error();
    ASSERT_EQ(host.Initialize(), 0);
    EXPECT_TRUE(host.CallMethod("StartEngine", R"({"appId": "a"})")->First().success);
    ASSERT_EQ(host.media().providers().size(), 1u);
    EXPECT_EQ(host.media().providers()[0].name, "TOOL");
    // A pull measurement over real ICMP (one echo a second), the sampler and
    // a report ticker run when the engine is destroyed.
    EXPECT_TRUE(host.CallMethod("GetLossDelayInfo",
                                R"({"pullUrl": "rtmp://127.0.0.1/live/x", "lineid": "l",
                                    "uid": "u", "duration": 600000})")
                    ->First()
                    .success);
    EXPECT_TRUE(host.CallMethod("GetSysBaseInformation", R"({"status": true})")->First().success);
    EXPECT_TRUE(
        host.CallMethod("SetDataReportInfo", R"({"uid": "u", "pid": "p"})")->First().success);
    EXPECT_TRUE(host.CallMethod("DestroyEngine", "")->First().success);
    EXPECT_EQ(host.CallMethod("GetNetworkType", "")->First().code, 4);
    ASSERT_EQ(host.Unload(), 0);
  }
  EXPECT_FALSE(LibraryMapped());
}

TEST(FennickLibrary, ExportsOnlyItsEntryPoint) {
  EXPECT_EQ(zarn_testing::ExportedSymbols(FENNICK_PATH), std::set<std::string>{"GetIExtension"});
}

}  // namespace
}  // namespace fennick_test
