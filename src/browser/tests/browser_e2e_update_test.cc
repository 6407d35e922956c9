// The client end to end: the updater hand-off, the cloud configuration and
// the shipped pages.
#include "src/browser/tests/browser_e2e_fixture.h"

namespace browser_e2e {
namespace {

// The updater hand-off: each check starts the updater, whose notice answers
// the page (so a later check is not refused as still running); the update
// dialog follows only an update, and its upgrade button starts the upgrade
// run with the updater's trace id and closes the client.
TEST_F(BrowserEndToEnd, UpdaterNoticesAnswerChecksAndTheDialogStartsTheUpgrade) {
  InstallUpdater();
  WritePage("index.html", LoadPage("upgrade.html"));
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"false","targetVersion":"9.9.9.9"})");
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_1.json",
                    R"({"need_update":"true","targetVersion":"9.9.9.9","tid":"123",)"
                    R"("content":"notes","is_force_update":"false"})");
  ASSERT_EQ(0, RunClient(90, LoadPage("press_upgrade.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:check1=0 {\"ret\":false}", "seen:check2=0 {\"ret\":true}"});
  EXPECT_EQ("1\n", ReadAll(fs::path(folder_.path()) / "dialogs.txt"));
  EXPECT_EQ("0\n0\n", ReadAll(data_ / "prandel_answers.txt"));
  const std::string path = "--path=" + data_.string();
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos, runs.find("--mode=manual --action=checkupdate " + path + "\n" +
                                         "--mode=manual --action=checkupdate " + path + "\n"))
      << runs;
  EXPECT_NE(std::string::npos,
            runs.find("--mode=auto --action=upgrade --tid=123 " + path + "\n"))
      << runs;
}

// Only one updater runs at a time, so a page's check asked while the start-up
// check's updater runs is started once that one has ended, and answered by
// its notice; a check whose updater ends without a notice is answered 1016.
TEST_F(BrowserEndToEnd, AChecksAnswerComesWhenAnotherUpdaterRunsOrNoNoticeCame) {
  InstallUpdater();
  WritePage("index.html", LoadPage("check_during_startup_check.html"));
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_hold_auto", "");
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"false","targetVersion":"9.9.9.9"})");
  ASSERT_EQ(0, RunClient(90, LoadPage("release_startup_check.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:auto-running=true", "seen:check1=0 {\"ret\":false}",
              "seen:check2=1016 {\"ret\":false}"});
  const std::string path = "--path=" + data_.string();
  EXPECT_EQ("--mode=auto --action=checkupdate " + path + "\n" +
                "--mode=manual --action=checkupdate " + path + "\n" +
                "--mode=manual --action=checkupdate " + path + "\n",
            ReadAll(data_ / "prandel_runs.txt"));
  EXPECT_EQ("0\n", ReadAll(data_ / "prandel_answers.txt"));
}

// A forced update's dialog cancelled and the quit confirmed: the page has its
// answer, the client closes, and no upgrade run starts.
TEST_F(BrowserEndToEnd, AForcedUpdateCancelledAndQuitConfirmedClosesWithoutUpgrading) {
  InstallUpdater();
  WritePage("index.html", LoadPage("forced_upgrade.html"));
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"true","targetVersion":"9.9.9.9","tid":"123",)"
                    R"("content":"notes","is_force_update":"true"})");
  ASSERT_EQ(0, RunClient(90, LoadPage("confirm_quit.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:check=0 {\"ret\":true}"});
  EXPECT_EQ("confirmation\n", ReadAll(fs::path(folder_.path()) / "confirmation.txt"));
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos, runs.find("--mode=manual --action=checkupdate")) << runs;
  EXPECT_EQ(std::string::npos, runs.find("--action=upgrade")) << runs;
}

TEST_F(BrowserEndToEnd, DirectUpdateStartsTheUpdaterAndClosesTheClient) {
  InstallUpdater();
  WritePage("index.html", LoadPage("direct_upgrade.html"));
  // The client closes before the page can note the answer.
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos,
            runs.find("--mode=manual --action=autoupgrade --path=" + data_.string() + "\n"))
      << runs;
}

// Start 1 posts the signed form and stores the answer; start 2 applies it
// (its online_address opens the service's page) and sends the applied
// version; start 3, of another client version, drops it and runs on app.json.
TEST_F(BrowserEndToEnd, CloudConfigurationIsFetchedThenAppliedUntilTheClientChanges) {
  InstallUpdater();
  zarn_testing::HttpTestServer cloud(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, cloud.Start());
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, cloud.WriteCaCertificate(folder_.Path("ca.pem")));
  // The log service, trusted through the same bundle as the cloud service.
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_EQ(0, sink.Start());
  ASSERT_EQ(0, sink.WriteCaCertificate(folder_.Path("sink.pem")));
  std::ofstream(folder_.Path("ca.pem"), std::ios::app) << ReadAll(folder_.Path("sink.pem"));
  zarn_testing::HttpTestServer pages;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, pages.Start());
  const std::string seen_file = folder_.Path("page_seen.txt");
  pages.Handle("GET", "/cloud_page.html", [seen_file](const zarn_testing::HttpRequest&) {
    std::ofstream(seen_file) << "seen";
    return zarn_testing::HttpResponse::Text(200, LoadPage("cloud_page.html"), "text/html");
  });
  const std::string common =
      R"("server_url":"http://127.0.0.1:9/","pn":"e2e","share_memory":"e2e",)"
      R"("tn":"e2e","environment":"test","sls_log_end_point":")" + sink.Endpoint() + R"(",)"
      R"("time_stamp_server_url":"https://127.0.0.1:9/t","time_service_trusted_host":"127.0.0.1",)"
      R"("httpdns_production_config_host":"127.0.0.1:9",)"
      R"("httpdns_development_config_host":"127.0.0.1:9",)"
      R"("httpdns_config_fallback_ips":["127.0.0.1"],"httpdns_default_service_ip":"127.0.0.1:9",)"
      R"("httpdns_client_ip_lookup_host":"127.0.0.1:9",)"
      R"("vorla_framework_config":{"disable_multi_process_mode":true},)"
      R"("ca_bundle":")" + folder_.Path("ca.pem") + R"(","cloud_config_url":")" +
      cloud.BaseUrl() + "\"";
  folder_.WriteFile("program/app.json", "{" + common + "}");
  cloud.Serve("POST", "/live-cloud-control/vorla/init",
              zarn_testing::HttpResponse::Text(
                  200,
                  R"({"code":0,"data":{)" + common + R"(,"cloud_config_version":"cv1",)"
                      R"("online_address":")" + pages.Url("/cloud_page.html") + R"("}})",
                  "application/json"));
  WritePage("index.html", LoadPage("cloud_first.html"));
  const fs::path stored = data_ / "cloud_config" / "e2e";

  std::fprintf(stderr, "start 1: fetch\n");
  // The page closes the client once the request's record has reached the log
  // service (a stop that came first would end the request without it).
  Json::Value result;
  std::thread marker([&] {
    result = WaitForEventContent(sink, "cloud_config_request_result", [](const Json::Value& content) {
      return content["result"].asString() == "success";
    });
    std::ofstream(data_ / "localpages" / "e2e" / "cloud_done.txt") << "found";
  });
  const int first_exit = RunClient(90);
  marker.join();
  ASSERT_EQ(0, first_exit) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:stored=true"});
  EXPECT_EQ("cv1", result["strategy_version"].asString());
  EXPECT_EQ(0, result["response_code"].asInt());
  const std::string head = result["request_head"].asString();
  const std::string body = result["request_body"].asString();
  EXPECT_NE(std::string::npos, head.find("Authorization:******\r\n")) << head;
  EXPECT_NE(std::string::npos, body.find("&Authorization=******")) << body;
  EXPECT_EQ(std::string::npos, (head + body).find(builtins.cloud_config_signing_key));
  // The classroom page's load ended: reported once per run.
  EXPECT_EQ("zarn://classroom/index.html",
            WaitForEventContent(sink, "homepage_load_end", [](const Json::Value&) { return true; })["url"]
                .asString());
  auto requests = cloud.RequestsTo("/live-cloud-control/vorla/init");
  ASSERT_EQ(1u, requests.size());
  EXPECT_NE(std::string::npos, requests[0].body.find("&cloudConfigVersion=&Authorization="))
      << requests[0].body;
  EXPECT_EQ(64u, requests[0].Header("Authorization").size());
  const std::string requested = ReadAll(stored / "requested_cloud_config.json");
  EXPECT_NE(std::string::npos, requested.find("\"client_version\"")) << requested;

  std::fprintf(stderr, "start 2: apply\n");
  ASSERT_EQ(0, RunClient(90, LoadPage("close_when_page_seen.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_EQ(1u, pages.RequestCount("/cloud_page.html"));
  requests = cloud.RequestsTo("/live-cloud-control/vorla/init");
  ASSERT_EQ(2u, requests.size());
  EXPECT_NE(std::string::npos, requests[1].body.find("&cloudConfigVersion=cv1&"))
      << requests[1].body;
  EXPECT_TRUE(fs::exists(stored / "cloud_config.json"));
  // The start that applied it says which version it runs on.
  EXPECT_FALSE(WaitForEventContent(sink, "cloud_config_status", [](const Json::Value& content) {
                 return content["strategy_version"].asString() == "cv1";
               }).isNull());

  std::fprintf(stderr, "start 3: another client version\n");
  std::map<std::string, std::string> metadata;
  ASSERT_EQ(0, platform::os::ReadExecutableMetadata((program_ / "zarnclient").string(),
                                                    &metadata));
  metadata[platform::os::kMetadataFileVersion] = "9.8.7.6";
  ASSERT_EQ(0, platform::os::StampExecutableMetadata((program_ / "zarnclient").string(),
                                                     metadata));
  fs::remove(data_ / "localpages" / "e2e" / "cloud_done.txt");
  ASSERT_EQ(0, RunClient(90, LoadPage("wait_for_stored_config.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_FALSE(fs::exists(stored / "cloud_config.json"));
  // app.json's local page ran: it closed the client once the answer was stored.
  EXPECT_EQ(1u, pages.RequestCount("/cloud_page.html"));
}

// A first run copies the shipped pages into the data folder behind the
// loading page (which has EM and hears only rising progress, at most 99 before
// 100), then opens the classroom from the copy.
TEST_F(BrowserEndToEnd, FirstRunCopiesTheShippedPagesBehindTheLoadingPage) {
  ASSERT_TRUE(zarn_testing::InstallShippedPages(
      program_.string(), "1.0.0.1",
      {{"index.html", LoadPage("shipped_classroom.html")}, {"a/1.js", "1"}, {"a/2.js", "2"}},
      {{"loading.html", LoadPage("loading.html")}, {"error.html", LoadPage("error.html")}}));
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_NO_FATAL_FAILURE(SendReportsTo(sink));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:classroom=zarn://classroom/index.html", "Resource init success!"});
  // The loading page's load began: reported once. (The classroom page here
  // closes before its load ends; the cloud configuration's run sees that
  // report.)
  WaitForEventContent(sink, "homepage_load_begin", [](const Json::Value&) { return true; });
  std::vector<std::string> begins;
  for (const Json::Value& content : EventContents(sink, "homepage_load_begin"))
    begins.push_back(content["url"].asString());
  EXPECT_EQ(std::vector<std::string>{"file://" + (program_ / "resources" / "loading.html").string()},
            begins);
  EXPECT_TRUE(fs::exists(data_ / "localpages" / "e2e" / "default_version.json"));
  EXPECT_TRUE(fs::exists(data_ / "localpages" / "e2e" / "a" / "2.js"));
  // The loading page may be gone before it heard anything; what it heard rises.
  const std::string log = ClientLog();
  for (size_t at = log.find("seen:progress="); at != std::string::npos;
       at = log.find("seen:progress=", at + 1)) {
    std::istringstream values(log.substr(at + 14, log.find_first_of(" \"\n", at + 14) - at - 14));
    int last = -1;
    for (std::string value; std::getline(values, value, ',');) {
      const int progress = std::atoi(value.c_str());
      EXPECT_GT(progress, last) << log.substr(at, 80);
      EXPECT_TRUE(progress <= 99 || progress == 100) << log.substr(at, 80);
      EXPECT_TRUE(last < 100) << "nothing after 100";
      last = progress;
    }
  }
}

// A broken shipped version file fails the check with 1015: the shipped error
// page opens with the code in its query and has EM.
TEST_F(BrowserEndToEnd, ABrokenShippedVersionOpensTheErrorPage) {
  ASSERT_TRUE(zarn_testing::InstallShippedPages(program_.string(), "",
                                           {{"index.html", LoadPage("shipped_classroom.html")},
                                            {"default_version.json", "{\"default_version\": 1}"}},
                                           {{"error.html", LoadPage("error.html")}}));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:error=?error_code=1015", "Resource init failed, error_code = 1015"});
}

}  // namespace
}  // namespace browser_e2e
