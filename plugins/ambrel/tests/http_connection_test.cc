// The plug-in's own HTTP connection against the loopback server: status
// handling of resumed downloads, time-outs, redirects, TLS and cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugins/ambrel/http_connection_win.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace ambrel_test {
namespace {

// Records each progress report and can cancel the transfer from inside one. OnProgress only sets
// the flag; the connection learns of it when it next asks IsCancelled, so some bytes beyond the
// threshold may still be written.
class RecordingClient : public lib_http::HttpConnection::Client {
 public:
  void OnProgress(int percent) override {
    percents.push_back(percent);
    if (cancel_at >= 0 && percent >= cancel_at)
      cancelled = true;
  }
  bool IsCancelled() override { return cancelled; }
  std::vector<int> percents;
  // A negative value means the client never cancels by itself.
  int cancel_at = -1;
  bool cancelled = false;
};

// The 26-letter cycle makes a wrong resume offset visible. Byte 5000 is 'i', since 5000 % 26 = 8,
// so a body restarted from its first byte and appended there would put 'a' in that place.
const std::string kBody = [] {
  std::string body;
  for (int i = 0; i < 20000; ++i)
    body.push_back(static_cast<char>('a' + i % 26));
  return body;
}();

// Short bounds keep the time-out case quick; that case relies on its server delay being longer
// than these.
lib_http::ConnectionSettings FastSettings() {
  lib_http::ConnectionSettings settings;
  settings.connect_timeout_ms = 2000;
  settings.low_speed_timeout_ms = 1000;
  return settings;
}

TEST(HttpConnectionWin, ServerBehaviourAgainstResultAndFileBytes) {
  struct Case {
    const char* name;
    std::string present;  // bytes in the file before the call
    zarn_testing::HttpRouteOptions options;
    int status;  // 0: serve kBody with ranges; below 0: that status with an empty body
    bool expected_result;
    std::string expected_file;
  };
  zarn_testing::HttpRouteOptions truncated;
  // The server closes after 1000 of the 20000 bytes. The download must report failure, yet keep
  // what arrived so that a later call can resume from it.
  truncated.close_after_body_bytes = 1000;
  zarn_testing::HttpRouteOptions slow;
  // Longer than both the 2000 ms connect bound and the 1000 ms low-speed bound of FastSettings.
  slow.delay = std::chrono::milliseconds(2500);
  zarn_testing::HttpRouteOptions closing;
  // With no length announced, only the close marks the end of the answer, and the error status
  // must still decide the result.
  closing.omit_content_length = true;
  // Every error status leaves an empty file: neither the old partial bytes nor the text "error
  // page" may pass for content. That holds for 416 even when the file already has the whole body.
  std::vector<Case> cases = {
      {"resume with 206", kBody.substr(0, 5000), {}, 0, true, kBody},
      {"fresh download", "", {}, 0, true, kBody},
      {"404 empties the partial file", "partial", {}, 404, false, ""},
      {"416 empties the partial file", kBody, {}, 416, false, ""},
      {"503 without a body", "partial", {}, -503, false, ""},
      {"302 without a body", "partial", {}, -302, false, ""},
      {"500 without a length, then a close", "partial", closing, -500, false, ""},
      {"truncated body fails, keeps bytes", "", truncated, 0, false, kBody.substr(0, 1000)},
      {"slow beyond the time-out", "", slow, 0, false, ""},
  };
  for (const Case& c : cases) {
    // Each case gets its own server and folder, so no route or file carries over to the next.
    zarn_testing::HttpTestServer server;
    ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
    if (c.status == 0)
      server.ServeBody("/f.bin", kBody, c.options);
    else if (c.status < 0)  // an error answer with no body at all
      server.Serve("GET", "/f.bin", zarn_testing::HttpResponse::Text(-c.status, ""), c.options);
    else
      server.Serve("GET", "/f.bin", zarn_testing::HttpResponse::Text(c.status, "error page"), c.options);
    zarn_testing::TempFolder temp;
    std::string path = temp.WriteFile("f.bin", c.present);
    lib_http::HttpConnectionWin connection(FastSettings());
    RecordingClient client;
    EXPECT_EQ(connection.Download(server.Url("/f.bin"), path, &client), c.expected_result)
        << c.name;
    EXPECT_EQ(temp.ReadFile("f.bin"), c.expected_file) << c.name;
  }
}

TEST(HttpConnectionWin, A200ThatIgnoresTheRangeRewritesTheFile) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  // The handler ignores the request, Range included, and sends the whole body with 200. Appending
  // it would leave "stale bytes" in front, so the file has to be rewritten from the start.
  server.Handle("GET", "/whole", [](const zarn_testing::HttpRequest&) {
    return zarn_testing::HttpResponse::Text(200, kBody, "application/octet-stream");
  });
  zarn_testing::TempFolder temp;
  std::string path = temp.WriteFile("f.bin", "stale bytes");
  lib_http::HttpConnectionWin connection(FastSettings());
  // The client is optional: a null one means no progress reports and no cancel.
  EXPECT_TRUE(connection.Download(server.Url("/whole"), path, nullptr));
  EXPECT_EQ(temp.ReadFile("f.bin"), kBody);
}

TEST(HttpConnectionWin, ResumeAsksForTheRestAndStartsProgressAtTheSharePresent) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  server.ServeBody("/f.bin", kBody);
  zarn_testing::TempFolder temp;
  std::string path = temp.WriteFile("f.bin", kBody.substr(0, 10000));
  lib_http::HttpConnectionWin connection(FastSettings());
  RecordingClient client;
  // The query is there to show that resuming does not alter the URL; the server's routes and
  // RequestsTo go by the path alone.
  ASSERT_TRUE(connection.Download(server.Url("/f.bin?x=1&y=2"), path, &client));
  EXPECT_EQ(connection.resume_offset(), 10000u);
  auto requests = server.RequestsTo("/f.bin");
  ASSERT_EQ(requests.size(), 1u);
  // The range is open-ended and starts at the first missing byte, which is the size of the file.
  EXPECT_EQ(requests[0].Header("Range"), "bytes=10000-");
  EXPECT_EQ(requests[0].query, "x=1&y=2");
  ASSERT_FALSE(client.percents.empty());
  // 10000 of 20000 bytes are already present, so even the first report has to be at least 50, not
  // a share of the remaining half.
  EXPECT_GE(client.percents.front(), 50);
  EXPECT_EQ(client.percents.back(), 100);
}

TEST(HttpConnectionWin, CancelKeepsTheBytesWrittenSoFar) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::HttpRouteOptions throttled;
  // Ten chunks of 2000 bytes with pauses between them leave the client time to cancel before the
  // whole body has arrived.
  throttled.throttle_chunk_bytes = 2000;
  throttled.throttle_pause = std::chrono::milliseconds(20);
  server.ServeBody("/f.bin", kBody, throttled);
  zarn_testing::TempFolder temp;
  std::string path = temp.Path("f.bin");
  lib_http::HttpConnectionWin connection(FastSettings());
  RecordingClient client;
  client.cancel_at = 20;
  EXPECT_FALSE(connection.Download(server.Url("/f.bin"), path, &client));
  std::string kept = temp.ReadFile("f.bin");
  // Progress reaches 20 percent at 4000 of the 20000 bytes, so at least that much was written
  // before the cancel. The upper bound is loose because the exact stopping point depends on
  // timing.
  EXPECT_GE(kept.size(), 4000u);
  EXPECT_LT(kept.size(), kBody.size());
  // What is kept must be an exact prefix, or a later resume would build a corrupt file.
  EXPECT_EQ(kept, kBody.substr(0, kept.size()));
}

TEST(HttpConnectionWin, RedirectIsFollowedAndAnHttpsPathStaysPlain) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  server.ServeBody("/https/f.bin", kBody);
  zarn_testing::HttpResponse moved;
  moved.status = 302;
  // The target is relative and has "https" in its path. Choosing TLS by searching the URL for that
  // word, instead of looking at its scheme, would fail against this plain server.
  moved.headers = {{"Location", "/https/f.bin"}};
  server.Serve("GET", "/moved", moved);
  zarn_testing::TempFolder temp;
  lib_http::HttpConnectionWin connection(FastSettings());
  EXPECT_TRUE(connection.Download(server.Url("/moved"), temp.Path("f.bin"), nullptr));
  EXPECT_EQ(temp.ReadFile("f.bin"), kBody);
}

TEST(HttpConnectionWin, HttpsDownloadAndPostWithTheTrustedAuthority) {
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  server.ServeBody("/f.bin", kBody);
  // Echoing the body lets one comparison cover both the request sent and the answer returned.
  server.Handle("POST", "/form", [](const zarn_testing::HttpRequest& request) {
    return zarn_testing::HttpResponse::Text(200, "got " + request.body);
  });
  zarn_testing::TempFolder temp;
  lib_http::ConnectionSettings settings = FastSettings();
  // Trust in the test server comes from this file alone, so it is written before the connection is
  // made.
  settings.ca_file = temp.Path("ca.pem");
  ASSERT_EQ(server.WriteCaCertificate(settings.ca_file), zarn_testing::HttpTestServer::kOk);
  lib_http::HttpConnectionWin connection(settings);
  RecordingClient client;
  EXPECT_TRUE(connection.Download(server.Url("/f.bin"), temp.Path("f.bin"), &client));
  EXPECT_EQ(temp.ReadFile("f.bin"), kBody);
  EXPECT_EQ(client.percents.back(), 100);
  EXPECT_EQ(connection.Post(server.Url("/form"), "a=1"), "got a=1");
}

// The peer is always verified: a server whose authority is not trusted gets
// no request through.
TEST(HttpConnectionWin, HttpsRefusesAnUntrustedPeer) {
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  server.ServeBody("/f.bin", kBody);
  zarn_testing::TempFolder temp;
  // No ca_file is set, so the server's certificate chains to an authority this connection does not
  // know.
  lib_http::HttpConnectionWin untrusting(FastSettings());
  EXPECT_FALSE(untrusting.Download(server.Url("/f.bin"), temp.Path("g.bin"), nullptr));
  EXPECT_EQ(untrusting.Post(server.Url("/form"), "a=1"), "");
  // The failure has to come during the handshake: neither path nor headers may reach a peer that
  // was not verified.
  EXPECT_TRUE(server.RequestsTo("/f.bin").empty());
}

TEST(HttpConnectionWin, PostSendsTheFormBody) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  server.Handle("POST", "/form", [](const zarn_testing::HttpRequest& request) {
    // Body, content type and query come back in one line, so the comparison below checks all
    // three.
    return zarn_testing::HttpResponse::Text(200, "got " + request.body + " " +
                                                request.Header("Content-Type") + " " +
                                                request.query);
  });
  lib_http::HttpConnectionWin connection(FastSettings());
  EXPECT_EQ(connection.Post(server.Url("/form?q=1"), "a=1"),
            "got a=1 application/x-www-form-urlencoded q=1");
}

TEST(HttpConnectionWin, PostWithAnEmptyBodySendsNothing) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  lib_http::HttpConnectionWin connection(FastSettings());
  EXPECT_EQ(connection.Post(server.Url("/form"), ""), "");
  EXPECT_EQ(connection.Post("", "a=1"), "");
  // A failed POST returns an empty string too, so only the server's own record shows that nothing
  // was sent.
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace ambrel_test
