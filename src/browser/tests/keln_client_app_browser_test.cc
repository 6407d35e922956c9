/*
 * Checks three duties of the browser application object: the switches it adds to the command line,
 * the watch that reports late runs on the UI thread, and the start type it gives for a renderer.
 * The switch tests write an app.json to a temporary folder, build a ClientContext on it and
 * compare the added switches. The watch is run by hand through hooks that replace the clock, the
 * delayed posting and the report.
 */
#include "src/browser/keln_client_app_browser.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/command_line.h"
#include "src/browser/client_context.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

// The expected lists are compared in order, so these must stand in the order in which they are
// added, ahead of the switches that depend on the configuration.
const std::vector<std::string> kAlways = {
    "--enable-media-stream=enable-media-stream",
    "--allow-running-insecure-content",
    "--user-data-dir",
    "--site-per-process",
    "--disable-features=CrossSiteDocumentBlockingIfIsolating",
    "--autoplay-policy=no-user-gesture-required",
};

class KelnClientAppBrowserTest : public ::testing::Test {
 protected:
  // Returns only the switches added by the application. The text in members goes straight after
  // the last fixed member of app.json, so it must begin with a comma.
  std::vector<std::string> Switches(const std::string& members,
                                    std::vector<std::string> given = {}) {
    program_.WriteFile("app.json", R"({"server_url": "s", "pn": "p", "share_memory": "m")" +
                                       members + "}");
    ClientContext::Folders folders;
    folders.program_folder = program_.path();
    folders.local_app_data_folder = data_.path();
    ClientContext context(folders);
    // Stands for the device scale. It shows up as 1.250000, with six decimals, only in the case
    // that sets enable_force_device_scale.
    KelnClientAppBrowser app(&context, [] { return 1.25f; });
    given.insert(given.begin(), "zarnclient");
    auto command_line = platform::cef::CommandLine::FromArgv(given);
    app.OnBeforeCommandLineProcessing("", &command_line);
    // By now given includes the program name, so skipping given.size() entries leaves just what
    // was appended. With one given switch, the first two entries are skipped.
    std::vector<std::string> added(command_line.argv().begin() + static_cast<long>(given.size()),
                                   command_line.argv().end());
    return added;
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
};

std::vector<std::string> With(std::vector<std::string> middle) {
  std::vector<std::string> all = kAlways;
  all.insert(all.end(), middle.begin(), middle.end());
  return all;
}

// Configured switches are filtered: of the four plain entries only disable-gpu-vsync is added, and
// a number as value is written as text, as in num-raster-threads=4. Plain ones land before
// --js-flags and those with a value after it. A configured autoplay-policy is added behind the
// fixed one, which stays in the list. For the last "tn", --disable-gpu-compositing is added unless
// --enable-gpu-compositing was given.
TEST_F(KelnClientAppBrowserTest, SwitchTable) {
  struct Case {
    const char* members;
    std::vector<std::string> given;
    std::vector<std::string> added;
  } const kCases[] = {
      {R"(, "tn": "ed")", {},
       With({"--disable-extensions", "--js-flags=--max_old_space_size=2000"})},
      {R"(, "tn": "ed", "environment": "test", "disable_gpu": true,
          "enable_force_device_scale": true)",
       {},
       With({"--force-renderer-accessibility", "--disable-gpu",
             "--force-device-scale-factor=1.250000", "--disable-extensions",
             "--js-flags=--max_old_space_size=2000"})},
      {R"(, "tn": "ed", "vorla_framework_config": {
            "command_line_switch": ["disable-gpu-vsync", "no-sandbox", 5, "remote-debugging-port"],
            "command_line_switch_with_value": [{"b": 2, "use-gl": "swiftshader"},
                                               {"renderer-cmd-prefix": "/bin/sh"},
                                               {"num-raster-threads": 4}, "x", {}]})",
       {},
       With({"--disable-extensions", "--disable-gpu-vsync", "--js-flags=--max_old_space_size=2000",
             "--num-raster-threads=4"})},
      {R"(, "tn": "ed", "vorla_framework_config": {
            "command_line_switch_with_value": [{"b": "2", "autoplay-policy": "x"}]})",
       {},
       With({"--disable-extensions", "--js-flags=--max_old_space_size=2000",
             "--autoplay-policy=x"})},
      {R"(, "tn": "x_derezarodo")", {},
       With({"--disable-extensions", "--js-flags=--max_old_space_size=2000",
             "--disable-gpu-compositing"})},
      {R"(, "tn": "x_derezarodo")", {"--enable-gpu-compositing"},
       With({"--disable-extensions", "--js-flags=--max_old_space_size=2000"})},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.added, Switches(c.members, c.given)) << c.members;
}

// The watch the browser starts once its context is up: every run re-posts
// itself 2000 ms later and reports the runs that came late, with the posting
// time and the run's time.
TEST_F(KelnClientAppBrowserTest, UIResponseDelays) {
  // What counts is the time beyond the 2000 ms delay, measured against ui_response_interval. In
  // "online" 3900 is 1900 late, within 2000, while 4500 is 2500 late and is reported. In "test"
  // the limit is 10, so 2005 passes and 2100 does not. Very long gaps, such as 62000 or 70000, and
  // a clock that went back are not reported.
  struct Case {
    const char* environment;
    int64_t elapsed_ms;
    bool reported;
  } const kCases[] = {
      {"online", 3900, false}, {"online", 4500, true},  {"test", 2100, true},
      {"test", 2005, false},   {"online", 70000, false}, {"test", 62000, false},
      {"test", -5, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.environment) + " " + std::to_string(c.elapsed_ms));
    zarn_testing::TempFolder program;
    program.WriteFile("app.json", std::string(R"({"server_url": "s", "pn": "p",)") +
                                      R"( "share_memory": "m", "tn": "ed", "environment": ")" +
                                      c.environment + "\"}");
    ClientContext::Folders folders;
    folders.program_folder = program.path();
    folders.local_app_data_folder = data_.path();
    ClientContext context(folders);
    zarn_testing::FakeClock clock(1000000);
    std::vector<std::pair<std::function<void()>, int64_t>> posted;
    std::vector<std::pair<std::string, std::string>> reports;
    // Held by pointer so that the test can destroy it while a posted task is left. No command line
    // is processed here, so the scale function may be null.
    auto app = std::make_unique<KelnClientAppBrowser>(&context, nullptr);
    KelnClientAppBrowser::UIResponseHooks hooks;
    hooks.clock = &clock;
    // Keeps the tasks instead of running them, so the test decides when each one runs and what the
    // clock shows then.
    hooks.post_delayed = [&posted](std::function<void()> task, int64_t delay_ms) {
      posted.emplace_back(std::move(task), delay_ms);
    };
    hooks.report = [&reports](const std::string& pretime, const std::string& curtime) {
      reports.emplace_back(pretime, curtime);
    };
    app->set_ui_response_hooks(hooks);
    app->OnContextInitialized();
    EXPECT_EQ(std::string(c.environment) == "online" ? 2000 : 10, app->ui_response_interval());
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(2000, posted[0].second);

    clock.Set(1000000 + c.elapsed_ms);
    posted[0].first();
    if (c.reported) {
      ASSERT_EQ(1u, reports.size());
      EXPECT_EQ("1000000", reports[0].first);
      EXPECT_EQ(std::to_string(1000000 + c.elapsed_ms), reports[0].second);
    } else {
      EXPECT_TRUE(reports.empty());
    }
    // The watch goes on from the run's time, late or not.
    ASSERT_EQ(2u, posted.size());
    EXPECT_EQ(2000, posted[1].second);
    // Exactly on time when counted from the last run: after 4500 the clock shows 1006500, 2000
    // past 1004500. Counted from the first posting it would be 6500, so an unchanged number of
    // reports shows that the base moved.
    clock.Advance(2000);
    posted[1].first();
    EXPECT_EQ(c.reported ? 1u : 0u, reports.size());
    ASSERT_EQ(3u, posted.size());
    // Once the application has gone its tasks stop.
    app.reset();
    // The posted task outlives the application, so it must notice that the application is gone and
    // neither use it nor post again.
    posted[2].first();
    EXPECT_EQ(3u, posted.size());
  }
}

// Taking the start type also clears the context's restart flag, so one crash gives "restart" once
// and the next renderer is a plain "start" again.
TEST(KelnClientAppBrowser, RendererStartTypeAfterACrash) {
  zarn_testing::TempFolder program;
  ClientContext::Folders folders;
  folders.program_folder = program.path();
  ClientContext context(folders);
  KelnClientAppBrowser app(&context, nullptr);
  EXPECT_EQ("start", app.TakeRendererStartType());
  context.renderer_restart_flag = true;
  EXPECT_EQ("restart", app.TakeRendererStartType());
  EXPECT_EQ("start", app.TakeRendererStartType());
}

}  // namespace
}  // namespace Corvane
