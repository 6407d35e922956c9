// The CDN quality probe through the client: codes per attempt, rates that
// stay shares, the argument checks, a run loop that never spins, and a
// release that ends a running probe.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CDNQulityTest.h"
#include "jw_chat/PMChatClient.h"
#include "quillet_test_support.h"
#include "testing/http/http_test_server.h"
#include "testing/support/process_probe.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace jw_chat {
namespace {

using testing_support::LogCapture;
using testing_support::RecordingListener;
using zarn_testing::HttpResponse;
using zarn_testing::HttpRouteOptions;
using zarn_testing::HttpTestServer;

const char kBodyMarker[] = "probe-body-that-must-not-print";

PMArray<std::string> Urls(const std::vector<std::string>& urls) {
  PMArray<std::string> array;
  for (const std::string& url : urls)
    array.append(url);
  return array;
}

std::vector<int32_t> Codes(const PMChatClientListener::PMCDNQulityTestResult& result) {
  return std::vector<int32_t>(result.errorCodes.items,
                              result.errorCodes.items + result.errorCodes.count);
}

class CdnProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "no_proxy", "NO_PROXY"})
      environment_.Unset(name);
    ASSERT_EQ(server_.Start(), HttpTestServer::kOk);
    server_.Serve("OPTIONS", "/ok", HttpResponse::Text(200, kBodyMarker));
    HttpRouteOptions late;
    late.delay = std::chrono::milliseconds(300);
    server_.Serve("OPTIONS", "/late", HttpResponse::Text(200, kBodyMarker), late);
    HttpRouteOptions held;
    held.hold_until_released = true;
    server_.Serve("OPTIONS", "/never", HttpResponse::Text(200, kBodyMarker), held);
    client_ = PMChatClientFactory::GetInstance();
    client_->SetListener(&listener_);
  }
  void TearDown() override {
    PMChatClientFactory::ReleaseInstance();
    server_.ReleaseHeld("/never");
  }
  std::string ClosedUrl() {
    HttpTestServer closed;
    EXPECT_EQ(closed.Start(), HttpTestServer::kOk);
    const std::string url = closed.Url("/closed");
    closed.Stop();
    return url;
  }

  zarn_testing::ScopedEnvironment environment_;
  LogCapture log_;
  RecordingListener listener_;
  HttpTestServer server_;
  PMChatClient* client_ = nullptr;
};

// Refused requests start nothing: the one answer that arrives is the
// accepted empty request's, and its map is empty.
TEST_F(CdnProbe, ArgumentChecks) {
  struct Case {
    size_t urls;
    uint32_t times;
    int32_t result;
  } cases[] = {{51, 1, 1}, {1, 0, 1}, {1, 51, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.urls) + " urls, times " + std::to_string(c.times));
    EXPECT_EQ(client_->StartCDNQulityTest(
                  Urls(std::vector<std::string>(c.urls, server_.Url("/ok"))), c.times, 100),
              c.result);
  }
  EXPECT_EQ(client_->StartCDNQulityTest(Urls({}), 1, 100), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnCDNQulityTestResult", 1));
  EXPECT_TRUE(listener_.cdn.empty());
  // A later accepted request proves the refused ones sent no answer.
  EXPECT_EQ(client_->StartCDNQulityTest(Urls({server_.Url("/ok")}), 1, 1000), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnCDNQulityTestResult", 2));
  EXPECT_EQ(listener_.Count("OnCDNQulityTestResult"), 2u);
  EXPECT_EQ(server_.RequestCount("/ok"), 1u);
  // times 1: the rate is 0 or 1.
  EXPECT_EQ(listener_.cdn[server_.Url("/ok")].successRate, 1.0f);
}

TEST_F(CdnProbe, CodesPerAttemptAndRatesThatStayShares) {
  const std::string ok = server_.Url("/ok");
  const std::string closed = ClosedUrl();
  const std::string never = server_.Url("/never");
  const std::vector<std::string> urls{ok, closed, never, "file:///etc/hostname", "", ok};
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(client_->StartCDNQulityTest(Urls(urls), 3, 300), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnCDNQulityTestResult", 1));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find(kBodyMarker), std::string::npos);

  struct Expected {
    std::string url;
    std::vector<int32_t> codes;
    float rate;
  } expected[] = {
      {ok, {}, 1.0f},
      {closed, {2, 2, 2}, 0.0f},
      {never, {3, 3, 3}, 0.0f},
      {"file:///etc/hostname", {999, 999, 999}, 0.0f},
      {"", {999, 999, 999}, 0.0f},
  };
  ASSERT_EQ(listener_.cdn.size(), 5u);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.url);
    const auto& result = listener_.cdn[e.url];
    EXPECT_EQ(Codes(result), e.codes);
    EXPECT_EQ(result.successRate, e.rate);
  }
  EXPECT_EQ(server_.RequestCount("/ok"), 6u);
  EXPECT_EQ(listener_.cdn[ok].ip, "127.0.0.1");
  EXPECT_GT(listener_.cdn[ok].totalTimeMs + 1, 0u);
}

// With no limit per attempt the run loop still waits for activity: an
// answer 300 ms away costs a handful of turns, not thousands.
TEST_F(CdnProbe, ZeroTimeoutWaitsWithoutSpinning) {
  const int64_t turns = CDNQulityTestTask::runLoopTurnsForTesting.load();
  ASSERT_EQ(client_->StartCDNQulityTest(Urls({server_.Url("/late")}), 1, 0), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnCDNQulityTestResult", 1));
  const auto& result = listener_.cdn[server_.Url("/late")];
  EXPECT_TRUE(Codes(result).empty());
  EXPECT_EQ(result.successRate, 1.0f);
  EXPECT_LT(CDNQulityTestTask::runLoopTurnsForTesting.load() - turns, 30);
}

// A probe without an end (-1 read unsigned is no practical limit) is ended
// by the release, which leaves no thread behind.
TEST_F(CdnProbe, AReleaseEndsARunningProbe) {
  const int threadsBefore = zarn_testing::ThreadCount();
  ASSERT_EQ(client_->StartCDNQulityTest(Urls({server_.Url("/never")}), 2, -1), 0);
  ASSERT_TRUE(server_.WaitForRequests("/never", 2, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  PMChatClientFactory::ReleaseInstance();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(
      zarn_testing::WaitUntil([&] { return zarn_testing::ThreadCount() <= threadsBefore; }));
  // Released before its answer could be delivered: none reached the host.
  EXPECT_EQ(listener_.Count("OnCDNQulityTestResult"), 0u);
}

}  // namespace
}  // namespace jw_chat
