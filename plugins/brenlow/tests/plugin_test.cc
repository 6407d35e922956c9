// The real libBrenlow.so loaded the way the client loads it. The test links
// the same libzegoavkit.so, so the loader hands the plug-in this very SDK.
#include <dlfcn.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/base64.h"
#include "testing/support/exported_symbols.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"
#include "zego/zego_avkit.h"
#include "zego/zego_script.h"

namespace {

namespace script = platform::zego::script;

// The signature is 32 raw bytes of value 5, sent as Base64 because the parameters travel as JSON
// text.
std::string StartEngineParams() {
  return R"({"appId": 7, "businessType": 2, "appSignature": ")" +
         platform::base::Base64Encode(std::string(32, '\x05')) + "\"}";
}

TEST(BrenlowPlugin, ExportsGetIExtensionOnly) {
  // Comparing whole sets fails on an extra export as well as on a missing one.
  EXPECT_EQ(zarn_testing::ExportedSymbols(BRENLOW_PLUGIN_PATH),
            std::set<std::string>{"GetIExtension"});
  void* handle = dlopen(BRENLOW_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // A lookup through the handle also searches the libraries the plug-in depends on, so these names
  // must be absent there too.
  for (const char* name : {"install_zego_video_data_callback", "get_external_video_data_callback",
                           "install_zego_audio_data_callback"})
    EXPECT_EQ(dlsym(handle, name), nullptr) << name;
  dlclose(handle);
}

TEST(BrenlowPlugin, LoadedPluginDrivesTheTestsSdk) {
  zarn_testing::TempFolder app_data;
  zarn_testing::ScopedEnvironment env;
  // Set before the plug-in loads, so whatever it reads from this variable already points into the
  // temporary folder.
  env.Set("LOCALAPPDATA", app_data.path());
  // The call record belongs to the SDK this process shares with the plug-in; clearing it makes the
  // single InitSDK below this test's own.
  script::ClearCalls();
  {
    zarn_testing::FakeExtensionHost host;
    ASSERT_EQ(host.Load(BRENLOW_PLUGIN_PATH), zarn_testing::FakeExtensionHost::kLoaded)
        << host.load_error();
    ASSERT_EQ(host.Initialize(), 0);
    auto answer = host.CallMethod("StartEngine", StartEngineParams())->First();
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(script::Calls("InitSDK").size(), 1u);
    EXPECT_EQ(host.recovery().registered_heartbeats(), std::vector<std::string>{"zego_ext"});
    auto login = host.CallMethod(
        "LoginChannel", R"({"pszUserID":"u","pszUserName":"n","pszChannelID":"c","nNetType":0})");
    EXPECT_EQ(login->First().text, "{\n\t\"ret\" : true\n}\n");
    ASSERT_TRUE(host.events().WaitForEvents(2));
    EXPECT_EQ(host.Unload(), 0);
  }
  // The test sends no UninitSDK, so unloading alone has to end the SDK that StartEngine started.
  EXPECT_FALSE(script::IsInitialized());
}

}  // namespace
