// The transfer handles against the loopback HTTP server.
#include "CURLHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace jw_chat {
namespace {

using Headers = std::map<std::string, std::string>;

class CurlHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl takes proxies from these variables; one set on the machine would send the loopback
    // requests elsewhere.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      environment_.Unset(name);
    ASSERT_EQ(server_.Start(), ::zarn_testing::HttpTestServer::kOk);
    // The handler sends the received X-Long value back in the body, so a test can see what was
    // really transmitted.
    server_.Handle("GET", "/echo", [](const ::zarn_testing::HttpRequest& request) {
      return ::zarn_testing::HttpResponse::Text(200, "got " + request.Header("X-Long"));
    });
  }
  // These settings are static and outlive the fixture. Without the reset, the 200 ms limit of the
  // time-out test would carry over into later tests.
  void TearDown() override {
    CurlSettings::getTimeoutMs = 10000;
    CurlSettings::postTimeoutMs = 30000;
    CurlSettings::SetCaBundle("");
  }

  // Runs one whole GET on a fresh easy handle and returns the result of StartGET. A failed
  // preparation gives -2, which differs from the -1 that StartGET gives when no handle was added.
  int Get(CURLMHandle& multi, const std::string& url, Headers headers, std::string& body) {
    CURLHandle easy;
    if (easy.GetData(body, url, headers) != 0)
      return -2;
    multi.AddHandle(easy.Easy());
    double lookup = -1;
    const int result = multi.StartGET(lookup);
    // The easy handle is a local, so it has to leave the multi handle before it is destroyed on
    // return.
    multi.RemoveHandle(easy.Easy());
    return result;
  }

  ::zarn_testing::ScopedEnvironment environment_;
  ::zarn_testing::HttpTestServer server_;
};

// The 400 character value makes the header line too long. No space follows the colon, so 255 - 7 =
// 248 of the v's arrive and the echoed body is 4 + 248 = 252 characters.
TEST_F(CurlHandleTest, GetCollectsTheBodyAndCutsHeaderLinesTo255) {
  CURLMHandle multi;
  std::string body;
  const std::string longValue(400, 'v');
  ASSERT_EQ(Get(multi, server_.Url("/echo"), {{"X-Long", longValue}}, body), 0);
  // "X-Long:" is 7 characters; the line is cut to 255.
  EXPECT_EQ(body, "got " + longValue.substr(0, 255 - 7));
  const auto requests = server_.RequestsTo("/echo");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Type"),
            "application/x-www-form-urlencoded;charset=UTF-8");
  // The easy handle inside Get was destroyed when Get returned, so a count above 0 would mean a
  // leaked handle.
  EXPECT_EQ(CURLHandle::LiveCount(), 0);
}

// One easy handle is prepared for a POST and then for a GET before any transfer runs. Method, URL
// and header list must all come from the second call, so /post sees no request and X-First does
// not show up at /echo.
TEST_F(CurlHandleTest, ASecondPrepareLeavesOnlyItsOwnRequest) {
  server_.Serve("POST", "/post", ::zarn_testing::HttpResponse::Text(200, "posted"));
  CURLMHandle multi;
  CURLHandle easy;
  std::string body;
  Headers first{{"X-First", "1"}};
  ASSERT_EQ(easy.PostData(body, server_.Url("/post"), "a=1", first), 0);
  Headers second{{"X-Second", "2"}};
  ASSERT_EQ(easy.GetData(body, server_.Url("/echo"), second), 0);
  multi.AddHandle(easy.Easy());
  double lookup = 0;
  EXPECT_EQ(multi.StartGET(lookup), 0);
  multi.RemoveHandle(easy.Easy());
  EXPECT_EQ(server_.RequestCount("/post"), 0u);
  const auto requests = server_.RequestsTo("/echo");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_FALSE(requests[0].HasHeader("X-First"));
  EXPECT_EQ(requests[0].Header("X-Second"), "2");
}

// A row pairs the server's status with the transfer result and the delivered flag. 22 is libcurl's
// CURLE_HTTP_RETURNED_ERROR, which it reports for statuses of 400 and above when told to fail on
// them.
TEST_F(CurlHandleTest, PostIsDeliveredOnlyBy2xx) {
  struct Row {
    int status;
    int result;
    bool ok;
  };
  for (const Row& row : {Row{200, 0, true}, Row{204, 0, true}, Row{500, 22, false},
                         Row{404, 22, false}}) {
    server_.Serve("POST", "/log", ::zarn_testing::HttpResponse::Text(row.status, "x"));
    CURLMHandle multi;
    CURLHandle easy;
    std::string body;
    Headers headers;
    ASSERT_EQ(easy.PostData(body, server_.Url("/log"), "k=v", headers), 0);
    multi.AddHandle(easy.Easy());
    // The flag starts as the opposite of the expected value, so a StartPOST that left it untouched
    // would fail the row.
    bool ok = !row.ok;
    EXPECT_EQ(multi.StartPOST(ok), row.result) << row.status;
    EXPECT_EQ(ok, row.ok) << row.status;
    multi.RemoveHandle(easy.Easy());
  }
  // The four rows post to the same route; back() is the request of the last one, and its body
  // shows that the form data was sent unchanged.
  EXPECT_EQ(server_.RequestsTo("/log").back().body, "k=v");
}

TEST_F(CurlHandleTest, AHandleNeverAddedGivesMinusOne) {
  CURLMHandle multi;
  double lookup = 0;
  EXPECT_EQ(multi.StartGET(lookup), -1);
  // Starts as true so that the check below proves StartPOST clears the flag even when there was
  // nothing to transfer.
  bool ok = true;
  EXPECT_EQ(multi.StartPOST(ok), -1);
  EXPECT_FALSE(ok);
}

TEST_F(CurlHandleTest, ATransferPastItsTimeOutGives28) {
  ::zarn_testing::HttpRouteOptions held;
  // The server keeps the answer back until ReleaseHeld, so the client's own limit is what ends the
  // transfer.
  held.hold_until_released = true;
  server_.Serve("GET", "/slow", ::zarn_testing::HttpResponse::Text(200, "late"), held);
  // Set before Get prepares its handle. 28 is libcurl's CURLE_OPERATION_TIMEDOUT.
  CurlSettings::getTimeoutMs = 200;
  CURLMHandle multi;
  std::string body;
  EXPECT_EQ(Get(multi, server_.Url("/slow"), {}, body), 28);
  server_.ReleaseHeld("/slow");
}

// A stop is a lasting state, not a single event: it ends the wait in progress and makes later
// starts return kStopped until ClearStop. The handle can then be used again, as the last Get
// shows.
TEST_F(CurlHandleTest, StopEndsARunningWaitAndRefusesLaterOnesUntilCleared) {
  CURLMHandle idle;
  idle.Stop();  // no wait runs: returns at once
  EXPECT_TRUE(idle.IsStopped());

  ::zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  server_.Serve("GET", "/hang", ::zarn_testing::HttpResponse::Text(200, "late"), held);
  CURLMHandle multi;
  std::string body;
  // The transfer blocks its caller, so it runs on a second thread while this one calls Stop. Both
  // use body, which is not touched here again until running.get() has returned.
  auto running = std::async(std::launch::async,
                            [&] { return Get(multi, server_.Url("/hang"), {}, body); });
  // Once the server has seen the request, the transfer is under way; stopping earlier would test
  // only the refusal at the start.
  ASSERT_TRUE(server_.WaitForRequests("/hang", 1, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  multi.Stop();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(running.get(), CURLMHandle::kStopped);
  // The route is still held, so a quick end can come only from Stop and not from an answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // Refused at once, nothing sent, until ClearStop.
  EXPECT_EQ(Get(multi, server_.Url("/echo"), {}, body), CURLMHandle::kStopped);
  EXPECT_EQ(server_.RequestCount("/echo"), 0u);
  multi.ClearStop();
  EXPECT_EQ(Get(multi, server_.Url("/echo"), {}, body), 0);
  server_.ReleaseHeld("/hang");
}

TEST(CurlHandleTlsTest, VerificationIsOnAndABackupAddressIsCheckedAgainstTheHostName) {
  ::zarn_testing::ScopedEnvironment environment;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    environment.Unset(name);
  ::zarn_testing::TempFolder folder;
  ::zarn_testing::HttpTestServer server(::zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(server.Start(), ::zarn_testing::HttpTestServer::kOk);
  // The test authority is written to a file because the setting takes a path; the folder object
  // must live as long as the rows use it.
  const std::string ca = folder.path() + "/ca.pem";
  ASSERT_EQ(server.WriteCaCertificate(ca), ::zarn_testing::HttpTestServer::kOk);
  server.Handle("GET", "/q", [](const ::zarn_testing::HttpRequest& request) {
    return ::zarn_testing::HttpResponse::Text(200, "host " + request.Header("Host"));
  });
  struct Row {
    const char* caBundle;
    const char* host;  // Host header, empty for none
    int result;
  };
  const std::string url = server.Url("/q");  // https://127.0.0.1:port/q
  for (const Row& row : {Row{"", "", 60},  // the system store does not know the test authority
                         Row{"ca", "", 0},
                         Row{"ca", "svc.zarn.localhost", 0},
                         // The address is in the certificate, but the pin checks the name.
                         Row{"ca", "other.example.invalid", 60}}) {
    // "ca" in a row is a mark for the path, which is known only at run time. An empty bundle
    // leaves the system store in use.
    CurlSettings::SetCaBundle(std::string(row.caBundle) == "ca" ? ca : "");
    CURLMHandle multi;
    CURLHandle easy;
    std::string body;
    Headers headers;
    if (*row.host)
      headers["Host"] = row.host;
    ASSERT_EQ(easy.GetData(body, url, headers), 0);
    multi.AddHandle(easy.Easy());
    double lookup = 0;
    EXPECT_EQ(multi.StartGET(lookup), row.result) << row.host;
    multi.RemoveHandle(easy.Easy());
    // A body exists only after a successful handshake; it shows that the server received the name
    // from the row and not the address in the URL.
    if (row.result == 0 && *row.host) {
      EXPECT_EQ(body, std::string("host ") + row.host);
    }
  }
  // This test has no fixture to reset the static setting, and the folder with the file is about to
  // be removed.
  CurlSettings::SetCaBundle("");
}

}  // namespace
}  // namespace jw_chat
