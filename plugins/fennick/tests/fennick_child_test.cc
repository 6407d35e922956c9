// Fennick as extension "tool" in its own extension child, through the real
// child host: its events reach both fake browsers, and the late answers of
// its jobs arrive, each once.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "testing/extension_child/extension_child_fixture.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;

ExtensionChildFixture::Options ToolOptions() {
  ExtensionChildFixture::Options options;
  options.plugins = {{"tool", FENNICK_PATH, {GUI_THREAD_PATH}}};
  options.process_config = R"({"extension_process_id": "tool",
      "extension_config": [{"extension_id": "tool"}]})";
  options.watch_period_ms = 100;
  return options;
}

TEST(FennickChild, EventsReachBothBrowsersAndLateAnswersArriveOnce) {
  ExtensionChildFixture f(ToolOptions());
  ASSERT_TRUE(f.installed);
  // Short sampling, and every service on a closed loopback port.
  Json::Value app;
  ASSERT_TRUE(platform::base::ParseJsonObject(f.program.ReadFile("app.json"), &app));
  app["fennick_sample_period_ms"] = 200;
  app["fennick_sample_wait_ms"] = 1;
  app["fennick_sts_host"] = "127.0.0.1:1";
  app["fennick_download_host"] = "127.0.0.1:1";
  app["httpdns_client_ip_lookup_host"] = "127.0.0.1:1";
  f.program.WriteFile("app.json", platform::base::WriteCompactJson(app));

  f.Load(1, "tool", f.harness.browser1);
  f.Load(2, "tool", f.harness.browser2);
  ASSERT_EQ(0, f.harness.browser1->AnswersFor(1, 1).at(0).code);
  ASSERT_EQ(0, f.harness.browser2->AnswersFor(2, 1).at(0).code);
  f.harness.RunOnUi([&]() {
    f.manager->AddBrowser(f.harness.browser1);
    f.manager->AddBrowser(f.harness.browser2);
  });

  const std::vector<std::pair<std::string, std::string>> calls = {
      {"StartEngine", R"({"appId": "a"})"},
      {"GetSysBaseInformation", R"({"status": true})"},
      {"GetNetworkStatus", ""},
      {"GetCurCpuMemInfo", ""},
      {"NoSuchMethod", "{}"},
      {"StartEngine", "{"},
  };
  int id = 10;
  for (const auto& call : calls)
    f.Call(id++, "tool", call.first, call.second, f.harness.browser1);

  auto events = [](const std::vector<PageMessage>& all) {
    size_t count = 0;
    for (const PageMessage& m : all)
      count += m.name == "AddListener" && m.text.find("sysBaseInformation") != std::string::npos;
    return count;
  };
  for (auto* browser : {f.harness.browser1.get(), f.harness.browser2.get()}) {
    ASSERT_TRUE(browser->WaitFor(
        [&](const std::vector<PageMessage>& all) { return events(all) >= 2; }, 20000));
  }
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& all) {
        int answered = 0;
        for (const PageMessage& m : all)
          answered += m.name != "AddListener" && m.request_id >= 10;
        return answered >= static_cast<int>(calls.size());
      },
      30000));
  std::map<int, std::vector<PageMessage>> answers;
  for (const PageMessage& m : f.harness.browser1->Messages()) {
    if (m.name != "AddListener" && m.request_id >= 10)
      answers[m.request_id].push_back(m);
  }
  ASSERT_EQ(calls.size(), answers.size());
  for (const auto& answer : answers)
    EXPECT_EQ(1u, answer.second.size()) << answer.first;
  EXPECT_EQ(0, answers[10][0].code);
  EXPECT_EQ(0, answers[12][0].code);
  Json::Value status = testing_support::ParseJson(answers[12][0].text);
  EXPECT_EQ("0.00", status["uploadSpeed"].asString()) << answers[12][0].text;
  EXPECT_EQ("", status["ip"].asString());
  EXPECT_EQ(1, answers[14][0].code);
  EXPECT_EQ(2, answers[15][0].code);
}

}  // namespace
}  // namespace vorla_extension
