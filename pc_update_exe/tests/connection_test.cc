/*
 * Drives the curl and the win connections against an HTTPS test server on localhost and checks
 * both ends of each exchange: the file or text the connection leaves behind, and the requests the
 * server recorded. The fixture starts the server, names its CA certificate in the core settings
 * and shortens the time limits, all before a test makes its first call. Tests that compare the two
 * hold both behind the HttpConnection interface and run one loop over them. A resume is set up by
 * putting a file on disk beforehand, since its length decides the offset that is asked for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <unistd.h>

#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/downloader/http_connection_win.h"
#include "pc_update_exe/util/updater_limits.h"
#include "src/settings/core_settings.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace {

// Keeps the percentages in the order they arrive, so a test can look at the first, the last and
// whether they ever fall. An empty list means that no progress was reported at all.
class RecordingClient : public downloader::HttpConnection::Client {
 public:
  void OnDownloadProgress(int percent) override { percents.push_back(percent); }
  std::vector<int> percents;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against a server that
    // did not start. The start also has to come before the first use of Url(), which reads the
    // port.
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    ca_ = folder_.Path("ca.pem");
    ASSERT_EQ(server_.WriteCaCertificate(ca_), zarn_testing::HttpTestServer::kOk);
    settings::CoreSettings core;
    core.builtins.time_stamp_server_url.clear();
    core.builtins.ca_bundle = ca_;
    settings::SetCoreSettings(core);
    UpdaterLimits limits;
    // StalledAnswerEndsInTheTimeOut delays its answers by 4000 ms and wants each call over before
    // that, so these limits have to stay well below it.
    limits.stall_timeout_ms = 1000;
    limits.win_step_timeout_ms = 1000;
    limits.curl_connect_timeout_ms = 1000;
    SetUpdaterLimits(limits);
    // The pattern i * 7 repeats only every 256 bytes, as 7 is odd. Bytes put at a wrong offset
    // therefore show up in a comparison unless the shift is a multiple of 256; a resume at 1000 (3
    // * 256 + 232) that got the body from its start again would not match.
    body_.resize(300000);
    for (size_t i = 0; i < body_.size(); ++i)
      body_[i] = static_cast<char>(i * 7);
    server_.ServeBody("/pkg.zip", body_);
  }
  // The limits are set through a free function and outlive the fixture, so the defaults go back
  // for whatever test runs next in this process.
  void TearDown() override { SetUpdaterLimits(UpdaterLimits()); }

  std::string Url(const std::string& path) {
    return "https://localhost:" + std::to_string(server_.port()) + path;
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::HttpTestServer server_{zarn_testing::HttpTestServer::Scheme::kHttps};
  std::string ca_;
  std::string body_;
};

// Each side finds the first 1000 bytes on disk, has to ask for the rest with "bytes=1000-", and
// must end with a file equal to the whole body.
TEST_F(ConnectionTest, ResumeSendsRangeOnBothSides) {
  struct Side {
    const char* name;
    std::unique_ptr<downloader::HttpConnection> connection;
  } sides[] = {{"win", std::make_unique<downloader::HttpConnectionWin>()},
               {"curl", std::make_unique<downloader::HttpConnectionCurl>()}};
  for (Side& side : sides) {
    // Both sides ask for the same path, so the record is emptied to keep the first side's requests
    // out of the second side's checks.
    server_.ClearRequests();
    std::string file = folder_.WriteFile(std::string("part_") + side.name, body_.substr(0, 1000));
    RecordingClient client;
    ASSERT_TRUE(side.connection->StartDownload(Url("/pkg.zip?sig=abc"), file, &client, ""))
        << side.name;
    EXPECT_EQ(folder_.ReadFile(std::string("part_") + side.name), body_) << side.name;
    std::vector<zarn_testing::HttpRequest> requests = server_.RequestsTo("/pkg.zip");
    ASSERT_FALSE(requests.empty());
    // One start may send more than one request, as the win side asks with HEAD before its GET.
    // Each of them has to carry the range and the unchanged query.
    for (const auto& request : requests) {
      EXPECT_EQ(request.Header("Range"), "bytes=1000-") << side.name << request.method;
      EXPECT_EQ(request.query, "sig=abc") << side.name;
    }
    ASSERT_FALSE(client.percents.empty()) << side.name;
    // The 1000 bytes already there are about 0.3 percent of 300000, which cuts down to 0. A first
    // report above 0 thus rules out a truncated figure given before new bytes came in.
    EXPECT_GT(client.percents.front(), 0) << side.name;
    EXPECT_EQ(client.percents.back(), 100) << side.name;
    EXPECT_TRUE(std::is_sorted(client.percents.begin(), client.percents.end())) << side.name;
  }
}

TEST_F(ConnectionTest, ErrorPageNeverReachesTheFile) {
  server_.Serve("GET", "/missing.zip", zarn_testing::HttpResponse::Text(404, "not here"));
  downloader::HttpConnectionCurl curl;
  std::string file = folder_.Path("curl.zip");
  EXPECT_FALSE(curl.StartDownload(Url("/missing.zip"), file, nullptr, ""));
  // libcurl gives this code when the write callback does not take all the bytes it was handed, so
  // it tells that the page's text was turned away on its way to the file.
  EXPECT_EQ(curl.GetErrorCode(), 23);  // CURLE_WRITE_ERROR
  EXPECT_EQ(folder_.ReadFile("curl.zip"), "");
  downloader::HttpConnectionWin win;
  EXPECT_FALSE(win.StartDownload(Url("/missing.zip"), folder_.Path("win.zip"), nullptr, ""));
  EXPECT_EQ(folder_.ReadFile("win.zip"), "");
}

// A device that takes no byte: whether the write fails at once or only when
// the last buffered bytes go out as the file closes, the download fails.
TEST_F(ConnectionTest, BytesThatNeverReachTheFileFailTheDownload) {
  server_.ServeBody("/small.zip", std::string(100, 's'));
  // 100 bytes can sit in a write buffer until the flush or close, while the 300000 of /pkg.zip are
  // more than a usual stdio buffer holds. The two sizes are there to reach both places where the
  // write can fail.
  for (const char* path : {"/small.zip", "/pkg.zip"}) {
    downloader::HttpConnectionWin win;
    // On Linux /dev/full opens like any other file and then fails each write with ENOSPC, so it is
    // the writing and not the opening that goes wrong.
    EXPECT_FALSE(win.StartDownload(Url(path), "/dev/full", nullptr, "")) << path;
  }
}

TEST_F(ConnectionTest, FullAnswerToRangedGetRestartsTheFile) {
  // A handler's answer is sent as it is: the Range field is ignored, as some
  // servers and proxies do.
  server_.Handle("GET", "/plain.bin", [](const zarn_testing::HttpRequest&) {
    return zarn_testing::HttpResponse::Text(200, "whole body");
  });
  struct Side {
    const char* name;
    std::unique_ptr<downloader::HttpConnection> connection;
  } sides[] = {{"curl", std::make_unique<downloader::HttpConnectionCurl>()},
               {"win", std::make_unique<downloader::HttpConnectionWin>()}};
  for (Side& side : sides) {
    // Written anew for each side, because both use the same name and the second would otherwise
    // start from the first one's finished file. The 5 stale bytes make the connection resume;
    // appending the full answer to them would give "stalewhole body".
    std::string file = folder_.WriteFile("plain.bin", "stale");
    RecordingClient client;
    EXPECT_TRUE(side.connection->StartDownload(Url("/plain.bin"), file, &client, ""))
        << side.name;
    EXPECT_EQ(folder_.ReadFile("plain.bin"), "whole body") << side.name;
    ASSERT_FALSE(client.percents.empty()) << side.name;
    EXPECT_EQ(client.percents.back(), 100) << side.name;
  }
}

// An answer without a Content-Length: the curl connection keeps the whole body and gives no
// share it cannot know; the other connection's size query finds no length and fails untouched.
TEST_F(ConnectionTest, AnswerWithoutContentLength) {
  zarn_testing::HttpRouteOptions no_length;
  no_length.omit_content_length = true;
  no_length.throttle_chunk_bytes = 65536;
  server_.ServeBody("/nolength.zip", body_, no_length);

  downloader::HttpConnectionCurl curl;
  RecordingClient curl_client;
  EXPECT_TRUE(curl.StartDownload(Url("/nolength.zip"), folder_.Path("curl.zip"), &curl_client, ""));
  EXPECT_EQ(folder_.ReadFile("curl.zip"), body_);
  // Without a total there is nothing to divide by, so even the finished download reports no 100.
  EXPECT_TRUE(curl_client.percents.empty());
  // The record is not cleared between the two connections. This makes sure it holds something
  // before back() is called on it below.
  ASSERT_FALSE(server_.RequestsTo("/nolength.zip").empty());

  downloader::HttpConnectionWin win;
  RecordingClient win_client;
  EXPECT_FALSE(win.StartDownload(Url("/nolength.zip"), folder_.Path("win.zip"), &win_client, ""));
  EXPECT_EQ(folder_.ReadFile("win.zip"), "");
  EXPECT_TRUE(win_client.percents.empty());
  // The record still holds the curl request, so only the last entry speaks for the win side. Had
  // that side gone on to a GET after the size query, the GET would stand here.
  EXPECT_EQ(server_.RequestsTo("/nolength.zip").back().method, "HEAD");
}

// The file is already as long as the resource. A range from byte 300000 names nothing in a body
// whose last byte is 299999, and the connection has to take that as a finished download, not as an
// error.
TEST_F(ConnectionTest, CompleteFileEndsAtTheRangedHead) {
  downloader::HttpConnectionWin win;
  std::string file = folder_.WriteFile("done.zip", body_);
  RecordingClient client;
  EXPECT_TRUE(win.StartDownload(Url("/pkg.zip"), file, &client, ""));
  // Compared as a whole list: exactly one report, with no smaller figure before it and no second
  // 100 after it.
  EXPECT_EQ(client.percents, std::vector<int>{100});
  EXPECT_EQ(folder_.ReadFile("done.zip"), body_);
}

TEST_F(ConnectionTest, UpdateInfoByAddressKeepsTheNameAndPinsThePort) {
  server_.Serve("POST", "/check", zarn_testing::HttpResponse::Text(200, "{\"ok\":1}"));
  // A second server on 127.0.0.2: a name that resolved by itself (to 127.0.0.1) would miss
  // it, so only the pin to the address in the URL reaches it.
  zarn_testing::HttpTestServer by_address_server(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(by_address_server.Start(0, "127.0.0.2"), zarn_testing::HttpTestServer::kOk);
  by_address_server.Serve("POST", "/check", zarn_testing::HttpResponse::Text(200, "{\"by\":2}"));
  // Each server has a CA of its own, so the bundle has to list both. The file is rewritten under
  // its old path, which the core settings already name, and before the connection below is first
  // used.
  folder_.WriteFile("ca.pem", folder_.ReadFile("ca.pem") + by_address_server.CaCertificatePem());
  downloader::HttpConnectionCurl curl([](const std::string&) { return std::string("127.0.0.1"); });
  // The old text has 18 characters and the first answer 8. Writing over it without cutting the
  // file would leave 10 old characters at the end, and appending would keep them all.
  std::string file = folder_.WriteFile("update.json", "old longer content");
  std::string by_address = by_address_server.Url("/check");
  ASSERT_TRUE(curl.DownloadUpdateInfo(by_address, "a=1&b=2", file, "update.zarn.localhost"));
  EXPECT_EQ(folder_.ReadFile("update.json"), "{\"by\":2}");
  std::vector<zarn_testing::HttpRequest> pinned = by_address_server.RequestsTo("/check");
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(pinned[0].Header("Host"), "update.zarn.localhost");
  EXPECT_EQ(pinned[0].body, "a=1&b=2");
  // The same connection object is used again with a name in the URL and another port, so nothing
  // of the earlier pin may carry over into this call.
  ASSERT_TRUE(curl.DownloadUpdateInfo(Url("/check"), "a=1&b=2", file, "localhost"));
  EXPECT_EQ(folder_.ReadFile("update.json"), "{\"ok\":1}");
  std::vector<zarn_testing::HttpRequest> requests = server_.RequestsTo("/check");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().body, "a=1&b=2");
  // The field holds the bare name passed as the last argument, without the port that Url() puts
  // into the address.
  EXPECT_EQ(requests.back().Header("Host"), "localhost");
}

TEST_F(ConnectionTest, StalledAnswerEndsInTheTimeOut) {
  zarn_testing::HttpRouteOptions slow;
  slow.delay = std::chrono::milliseconds(4000);
  server_.Serve("POST", "/slow", zarn_testing::HttpResponse::Text(200, "late"), slow);
  server_.ServeBody("/slow.zip", "late body", slow);
  downloader::HttpConnectionCurl curl;
  downloader::HttpConnectionWin win;
  struct Case {
    const char* name;
    // Answers true for success. The form POST gives back text instead, so its entry counts a
    // non-empty answer as success and an empty one as the expected failure.
    std::function<bool()> call;
  } const kCases[] = {
      {"curl post",
       [&] { return curl.DownloadUpdateInfo(Url("/slow"), "a=1", folder_.Path("c.json"), ""); }},
      {"curl get",
       [&] { return curl.StartDownload(Url("/slow.zip"), folder_.Path("c.zip"), nullptr, ""); }},
      {"win post",
       [&] { return win.DownloadUpdateInfo(Url("/slow"), "a=1", folder_.Path("w.json"), ""); }},
      {"win head",
       [&] { return win.StartDownload(Url("/slow.zip"), folder_.Path("w.zip"), nullptr, ""); }},
      {"win form post", [&] { return !win.GetPostResponse(Url("/slow"), "a=1").empty(); }},
  };
  for (const Case& c : kCases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.call()) << c.name;
    // The answer is held back for 4 seconds, so a call that ends sooner gave up on its own limit
    // and did not sit out the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.name;
  }
  EXPECT_EQ(curl.GetErrorCode(), 28);  // CURLE_OPERATION_TIMEDOUT
  // The win side reports a time-out with the same number as libcurl. Both checks run after the
  // loop, so they see the code of the last call each connection made.
  EXPECT_EQ(win.GetErrorCode(), 28);
}

TEST_F(ConnectionTest, PostSendsPathQueryAndBodyOnBothSides) {
  server_.Serve("POST", "/check", zarn_testing::HttpResponse::Text(200, "{}"));
  downloader::HttpConnectionCurl curl;
  downloader::HttpConnectionWin win;
  ASSERT_TRUE(curl.DownloadUpdateInfo(Url("/check?sig=a%2Bb&t=1"), "x=1", folder_.Path("c"), ""));
  ASSERT_TRUE(win.DownloadUpdateInfo(Url("/check?sig=a%2Bb&t=1"), "x=1", folder_.Path("w"), ""));
  // The query has to arrive byte for byte. If "%2B" were decoded on the way it would become "+",
  // which a form decoder reads as a space, and a signature over the query would no longer match.
  EXPECT_EQ(win.GetPostResponse(Url("/check?sig=a%2Bb&t=1"), "x=1"), "{}");
  std::vector<zarn_testing::HttpRequest> requests = server_.RequestsTo("/check");
  // One request for each of the three calls above. The fixed count also keeps the loop below from
  // passing on an empty list.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.query, "sig=a%2Bb&t=1");
    EXPECT_EQ(request.body, "x=1");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
  // An error page is no answer to the form POST.
  server_.Serve("POST", "/gone", zarn_testing::HttpResponse::Text(500, "{\"data\":{\"t\":\"1\"}}"));
  EXPECT_EQ(win.GetPostResponse(Url("/gone"), "x=1"), "");
  // The body is well-formed JSON, so only the status can have turned it away. GetErrorCode() here
  // holds the HTTP status, where after a time-out it holds 28.
  EXPECT_EQ(win.GetErrorCode(), 500);
  // Nor is it update information, on either side: no file holds it.
  EXPECT_FALSE(curl.DownloadUpdateInfo(Url("/gone"), "x=1", folder_.Path("gone_c.json"), ""));
  EXPECT_FALSE(win.DownloadUpdateInfo(Url("/gone"), "x=1", folder_.Path("gone_w.json"), ""));
  EXPECT_EQ(win.GetErrorCode(), 500);
  EXPECT_EQ(folder_.ReadFile("gone_c.json"), "");
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("gone_w.json")));
}

TEST_F(ConnectionTest, ShortBodyFailsAndTheNextStartResumesIt) {
  zarn_testing::HttpRouteOptions cut;
  cut.close_after_body_bytes = 1000;
  cut.faults_for_first_requests = 2;  // the win side's HEAD counts as one
  server_.ServeBody("/cut.zip", body_, cut);
  struct Side {
    const char* name;
    std::unique_ptr<downloader::HttpConnection> connection;
  } sides[] = {{"curl", std::make_unique<downloader::HttpConnectionCurl>()},
               {"win", std::make_unique<downloader::HttpConnectionWin>()}};
  for (Side& side : sides) {
    server_.ServeBody("/cut.zip", body_, cut);  // restarts the route's request count
    std::string file = folder_.Path(std::string("cut_") + side.name);
    bool first = side.connection->StartDownload(Url("/cut.zip"), file, nullptr, "");
    EXPECT_FALSE(first) << side.name;
    // What arrived stays, and is a true prefix.
    std::string partial = folder_.ReadFile(std::string("cut_") + side.name);
    // The comparison takes as many bytes as the file has, so it also holds for an empty file. What
    // it forbids is a wrong or misplaced byte, which a later resume would build on.
    EXPECT_EQ(partial, body_.substr(0, partial.size())) << side.name;
    EXPECT_LT(partial.size(), body_.size()) << side.name;
    // Each retry goes to the same file and so starts from what is there. Two requests are answered
    // badly, which can use up the first start and a retry, so three retries leave room to finish.
    for (int attempt = 0; attempt < 3 && !first; ++attempt)
      first = side.connection->StartDownload(Url("/cut.zip"), file, nullptr, "");
    EXPECT_TRUE(first) << side.name;
    EXPECT_EQ(folder_.ReadFile(std::string("cut_") + side.name), body_) << side.name;
  }
}

// Sizes and offsets stay 64-bit: a resume past 4 GiB on a sparse file asks for
// the right range and appends at the right place.
TEST_F(ConnectionTest, ResumeOffsetAboveFourGigabytes) {
  // This is 5368709127. Cut to 32 bits it would be 1073741831, a different range that the handler
  // below answers with 400.
  const int64_t kOffset = (int64_t{5} << 30) + 7;
  const std::string kTail = "tail bytes";
  const std::string total = std::to_string(kOffset + static_cast<int64_t>(kTail.size()));
  server_.Handle("GET", "/huge.bin", [&](const zarn_testing::HttpRequest& request) {
    if (request.Header("Range") != "bytes=" + std::to_string(kOffset) + "-")
      return zarn_testing::HttpResponse::Text(400, "bad range " + request.Header("Range"));
    zarn_testing::HttpResponse response = zarn_testing::HttpResponse::Text(206, kTail);
    // The end of a Content-Range is inclusive: 10 bytes from the offset end at offset + 9, and the
    // total is one more than that. The 9 has to change along with the length of kTail.
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(kOffset) + "-" +
                                                       std::to_string(kOffset + 9) + "/" + total);
    return response;
  });
  struct Side {
    const char* name;
    std::unique_ptr<downloader::HttpConnection> connection;
  } sides[] = {{"curl", std::make_unique<downloader::HttpConnectionCurl>()},
               {"win", std::make_unique<downloader::HttpConnectionWin>()}};
  for (Side& side : sides) {
    std::string file = folder_.Path(std::string("huge_") + side.name);
    {
      FILE* sparse = fopen(file.c_str(), "wb");
      ASSERT_NE(sparse, nullptr);
      // Gives the file its length without writing data, so on a file system with sparse files it
      // takes up next to no room.
      ASSERT_EQ(ftruncate(fileno(sparse), kOffset), 0);
      fclose(sparse);
    }
    RecordingClient client;
    EXPECT_TRUE(side.connection->StartDownload(Url("/huge.bin"), file, &client, "")) << side.name;
    FILE* check = fopen(file.c_str(), "rb");
    ASSERT_NE(check, nullptr);
    ASSERT_EQ(fseeko(check, 0, SEEK_END), 0);
    EXPECT_EQ(ftello(check), kOffset + static_cast<off_t>(kTail.size())) << side.name;
    char tail[16] = {0};
    ASSERT_EQ(fseeko(check, kOffset, SEEK_SET), 0);
    // The buffer holds 16 bytes and the tail has 10, so a read of exactly 10 also shows that
    // nothing follows the tail.
    EXPECT_EQ(fread(tail, 1, sizeof(tail), check), kTail.size());
    fclose(check);
    EXPECT_EQ(std::string(tail, kTail.size()), kTail) << side.name;
    ASSERT_FALSE(client.percents.empty()) << side.name;
    EXPECT_EQ(client.percents.back(), 100) << side.name;
    unlink(file.c_str());
  }
}

}  // namespace
