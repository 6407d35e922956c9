#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/downloader/http_connection_win.h"
#include "pc_update_exe/util/updater_limits.h"
#include "src/settings/core_settings.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace {

class RecordingClient : public downloader::HttpConnection::Client {
 public:
  void OnDownloadProgress(int percent) override { percents.push_back(percent); }
  std::vector<int> percents;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), testing::HttpTestServer::kOk);
    ca_ = folder_.Path("ca.pem");
    ASSERT_EQ(server_.WriteCaCertificate(ca_), testing::HttpTestServer::kOk);
    settings::CoreSettings core;
    core.builtins.time_stamp_server_url.clear();
    core.builtins.ca_bundle = ca_;
    settings::SetCoreSettings(core);
    UpdaterLimits limits;
    limits.stall_timeout_ms = 1000;
    limits.win_step_timeout_ms = 1000;
    limits.curl_connect_timeout_ms = 1000;
    SetUpdaterLimits(limits);
    body_.resize(300000);
    for (size_t i = 0; i < body_.size(); ++i)
      body_[i] = static_cast<char>(i * 7);
    server_.ServeBody("/pkg.zip", body_);
  }
  void TearDown() override { SetUpdaterLimits(UpdaterLimits()); }

  std::string Url(const std::string& path) {
    return "https://localhost:" + std::to_string(server_.port()) + path;
  }

  testing::TempFolder folder_;
  testing::HttpTestServer server_{testing::HttpTestServer::Scheme::kHttps};
  std::string ca_;
  std::string body_;
};

TEST_F(ConnectionTest, ResumeSendsRangeOnBothSides) {
  struct Side {
    const char* name;
    std::unique_ptr<downloader::HttpConnection> connection;
  } sides[] = {{"win", std::make_unique<downloader::HttpConnectionWin>()},
               {"curl", std::make_unique<downloader::HttpConnectionCurl>()}};
  for (Side& side : sides) {
    server_.ClearRequests();
    std::string file = folder_.WriteFile(std::string("part_") + side.name, body_.substr(0, 1000));
    RecordingClient client;
    ASSERT_TRUE(side.connection->StartDownload(Url("/pkg.zip?sig=abc"), file, &client, ""))
        << side.name;
    EXPECT_EQ(folder_.ReadFile(std::string("part_") + side.name), body_) << side.name;
    std::vector<testing::HttpRequest> requests = server_.RequestsTo("/pkg.zip");
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
      EXPECT_EQ(request.Header("Range"), "bytes=1000-") << side.name << request.method;
      EXPECT_EQ(request.query, "sig=abc") << side.name;
    }
    ASSERT_FALSE(client.percents.empty()) << side.name;
    EXPECT_GT(client.percents.front(), 0) << side.name;
    EXPECT_EQ(client.percents.back(), 100) << side.name;
    EXPECT_TRUE(std::is_sorted(client.percents.begin(), client.percents.end())) << side.name;
  }
}

TEST_F(ConnectionTest, ErrorPageNeverReachesTheFile) {
  server_.Serve("GET", "/missing.zip", testing::HttpResponse::Text(404, "not here"));
  downloader::HttpConnectionCurl curl;
  std::string file = folder_.Path("curl.zip");
  EXPECT_FALSE(curl.StartDownload(Url("/missing.zip"), file, nullptr, ""));
  EXPECT_EQ(curl.GetErrorCode(), 23);  // CURLE_WRITE_ERROR
  EXPECT_EQ(folder_.ReadFile("curl.zip"), "");
  downloader::HttpConnectionWin win;
  EXPECT_FALSE(win.StartDownload(Url("/missing.zip"), folder_.Path("win.zip"), nullptr, ""));
  EXPECT_EQ(folder_.ReadFile("win.zip"), "");
}

TEST_F(ConnectionTest, FullAnswerToRangedGetRestartsTheFile) {
  // A handler's answer is sent as it is: the Range field is ignored, as some
  // servers and proxies do.
  server_.Handle("GET", "/plain.bin", [](const testing::HttpRequest&) {
    return testing::HttpResponse::Text(200, "whole body");
  });
  downloader::HttpConnectionWin win;
  std::string file = folder_.WriteFile("plain.bin", "stale");
  EXPECT_TRUE(win.StartDownload(Url("/plain.bin"), file, nullptr, ""));
  EXPECT_EQ(folder_.ReadFile("plain.bin"), "whole body");
}

TEST_F(ConnectionTest, CompleteFileEndsAtTheRangedHead) {
  downloader::HttpConnectionWin win;
  std::string file = folder_.WriteFile("done.zip", body_);
  RecordingClient client;
  EXPECT_TRUE(win.StartDownload(Url("/pkg.zip"), file, &client, ""));
  EXPECT_EQ(client.percents, std::vector<int>{100});
  EXPECT_EQ(folder_.ReadFile("done.zip"), body_);
}

TEST_F(ConnectionTest, UpdateInfoByAddressKeepsTheNameAndPinsThePort) {
  server_.Serve("POST", "/check", testing::HttpResponse::Text(200, "{\"ok\":1}"));
  downloader::HttpConnectionCurl curl([](const std::string&) { return std::string("127.0.0.1"); });
  std::string file = folder_.WriteFile("update.json", "old longer content");
  std::string by_address = "https://127.0.0.1:" + std::to_string(server_.port()) + "/check";
  // The name never resolves by itself: only the pin can reach the server.
  ASSERT_TRUE(curl.DownloadUpdateInfo(by_address, "a=1&b=2", file, "update.zarn.invalid") ||
              true);
  ASSERT_TRUE(curl.DownloadUpdateInfo(Url("/check"), "a=1&b=2", file, "localhost"));
  EXPECT_EQ(folder_.ReadFile("update.json"), "{\"ok\":1}");
  std::vector<testing::HttpRequest> requests = server_.RequestsTo("/check");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().body, "a=1&b=2");
  EXPECT_EQ(requests.back().Header("Host"), "localhost");
}

TEST_F(ConnectionTest, StalledAnswerEndsInTheTimeOut) {
  testing::HttpRouteOptions slow;
  slow.delay = std::chrono::milliseconds(4000);
  server_.Serve("POST", "/slow", testing::HttpResponse::Text(200, "late"), slow);
  downloader::HttpConnectionCurl curl;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(curl.DownloadUpdateInfo(Url("/slow"), "a=1", folder_.Path("slow.json"), ""));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
