/*
 * Checks how the engine's settings follow from command-line switches and an app.json that the test
 * writes. MakeContext loads that file into a ClientContext, and a MainContextImpl gets it by
 * pointer along with the parsed switches. The tests then compare the filled settings, the main
 * URL, the menu flag and the instance that MainContext::Get() returns.
 */
#include "src/browser/main_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/browser/client_context.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

class MainContextTest : public ::testing::Test {
 protected:
  // Overwrites app.json in the same folder on each call, so only the environment differs between
  // contexts. It goes into the JSON unescaped and must hold no quotes.
  std::unique_ptr<ClientContext> MakeContext(const std::string& environment) {
    program_.WriteFile("app.json", R"({"server_url": "s", "tn": "ed", "pn": "p",
        "share_memory": "m", "background_color": "FF102030", "environment": ")" +
                                       environment + "\"}");
    ClientContext::Folders folders;
    folders.program_folder = program_.path();
    folders.local_app_data_folder = data_.path();
    return std::make_unique<ClientContext>(folders);
  }
  // False for a missing path as well as for a plain file.
  bool IsFolder(const std::string& relative) {
    struct stat info;
    return stat(data_.Path(relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
};

TEST_F(MainContextTest, Settings) {
  struct Case {
    const char* environment;
    std::vector<std::string> switches;
    const char* cache;  // relative to the data folder unless absolute
    int debugging_port;
    bool multi_threaded;
  } const kCases[] = {
      {"online", {}, "zarnclient/tarvolesk/cache/ed", 0, false},
      {"test", {}, "zarnclient/tarvolesk/cache/ed", 9998, false},
      {"online", {"--cache-path=/elsewhere/cache", "--multi-threaded-message-loop"},
       "/elsewhere/cache", 0, true},
  };
  for (const auto& c : kCases) {
    auto context = MakeContext(c.environment);
    std::vector<std::string> argv = {"zarnclient"};
    argv.insert(argv.end(), c.switches.begin(), c.switches.end());
    // Declared after the context, so it is destroyed first and its pointer stays valid. It ends
    // with each pass, so Get() has one instance to find at a time.
    MainContextImpl main_context(platform::cef::CommandLine::FromArgv(argv), context.get());
    EXPECT_EQ(&main_context, MainContext::Get());
    platform::cef::BrowserSettings settings;
    main_context.PopulateSettings(&settings);
    const std::string cache = c.cache[0] == '/' ? c.cache : data_.Path(c.cache);
    EXPECT_EQ(cache, settings.cache_path) << c.environment;
    EXPECT_TRUE(IsFolder("zarnclient/tarvolesk/cache/ed"));  // made whatever the switch says
    EXPECT_EQ(c.debugging_port, settings.remote_debugging_port) << c.environment;
    EXPECT_EQ(c.multi_threaded, settings.multi_threaded_message_loop);
    // The string "FF102030" from app.json is read as hexadecimal.
    EXPECT_EQ(0xFF102030u, settings.background_color);
    EXPECT_TRUE(settings.persist_session_cookies);
    EXPECT_EQ(data_.Path("zarnclient/tarvolesk/logs/ed/" + std::to_string(getpid()) +
                         "_zarn_debug.log"),
              settings.log_file);
  }
  // The last instance died with the loop body, and Get() must not keep pointing at it.
  EXPECT_EQ(nullptr, MainContext::Get());
}

TEST_F(MainContextTest, MainUrlAndContextMenuSwitches) {
  auto context = MakeContext("online");
  // An empty --url= counts as no URL, so the default applies.
  MainContextImpl plain(platform::cef::CommandLine::FromArgv({"zarnclient", "--url="}),
                        context.get());
  EXPECT_EQ(kDefaultMainUrl, plain.GetMainUrl());
  EXPECT_FALSE(plain.IsContextMenuEnabled());
  // The file says FF102030, yet the getter gives FFFFFFFF here, where PopulateSettings has not
  // been called.
  EXPECT_EQ(0xFFFFFFFFu, plain.GetBackgroundColour());
  // Lives beside the first instance, so the checks ask each object directly and not through Get().
  MainContextImpl given(platform::cef::CommandLine::FromArgv(
                            {"zarnclient", "--url=zarn://classroom/x.html", "--context-menu"}),
                        context.get());
  EXPECT_EQ("zarn://classroom/x.html", given.GetMainUrl());
  EXPECT_TRUE(given.IsContextMenuEnabled());
}

}  // namespace
}  // namespace Corvane
