/*
 * Sends requests through CurlRequest::Get to an HTTPS test server and checks which callback
 * answers, and with what. Fetch folds the two callbacks of a request into one Outcome, so that a
 * test compares plain values. The fixture starts the server and writes its CA certificate; the
 * tests then vary the address, the trusted CA, the time-out or the abort flag.
 */
#include "src/httpdns/curl_request.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace vorla {
namespace network {
namespace {

// The code stays -1 unless the failure callback runs, so -1 in the case table means that no
// failure was reported.
struct Outcome {
  bool succeeded = false;
  int code = -1;
  std::string body;
  bool body_terminated = false;
};

// Reads the outcome as soon as Get returns, so it relies on Get making its one callback before
// that.
Outcome Fetch(const std::string& url, const CurlRequest::Options& options) {
  Outcome outcome;
  CurlRequest request(options);
  int calls = 0;
  request.Get(
      url,
      [&](const char* data, unsigned size) {
        ++calls;
        outcome.succeeded = true;
        outcome.body.assign(data, size);
        // Looks one byte past the reported size, so the buffer must hold a terminator there:
        // "hello" has size 5 and its zero at index 5.
        outcome.body_terminated = data[size] == '\0';
      },
      [&](int code) {
        ++calls;
        outcome.code = code;
      });
  EXPECT_EQ(calls, 1) << url;
  return outcome;
}

class CurlRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    ca_path_ = temp_.Path("ca.pem");
    ASSERT_EQ(server_.WriteCaCertificate(ca_path_), zarn_testing::HttpTestServer::kOk);
    server_.Serve("GET", "/ok", zarn_testing::HttpResponse::Text(200, "hello"));
    server_.Serve("GET", "/not-modified", zarn_testing::HttpResponse{304, {}, ""});
    zarn_testing::HttpResponse redirect{302, {{"Location", "/ok"}}, "moved"};
    server_.Serve("GET", "/moved", redirect);
    zarn_testing::HttpRouteOptions slow;
    slow.delay = std::chrono::milliseconds(3000);
    server_.Serve("GET", "/slow", zarn_testing::HttpResponse::Text(200, "late"), slow);
  }

  CurlRequest::Options Trusting() const {
    CurlRequest::Options options;
    options.ca_file = ca_path_;
    return options;
  }

  zarn_testing::TempFolder temp_;
  zarn_testing::HttpTestServer server_{zarn_testing::HttpTestServer::Scheme::kHttps};
  std::string ca_path_;
};

TEST_F(CurlRequestTest, AnswersAndFailures) {
  // A second authority that signed nothing the server presents.
  zarn_testing::HttpTestServer stranger(zarn_testing::HttpTestServer::Scheme::kHttps);
  // Started only to obtain a CA file and a port number. Both are used after Stop: the file by the
  // unknown-CA rows, the port by the closed-port row.
  ASSERT_EQ(stranger.Start(), zarn_testing::HttpTestServer::kOk);
  std::string stranger_ca = temp_.Path("stranger.pem");
  ASSERT_EQ(stranger.WriteCaCertificate(stranger_ca), zarn_testing::HttpTestServer::kOk);
  stranger.Stop();  // its port is now closed

  CurlRequest::Options short_timeout = Trusting();
  short_timeout.total_timeout_ms = 300;
  CurlRequest::Options unknown_ca = Trusting();
  unknown_ca.ca_file = stranger_ca;
  std::string port = std::to_string(server_.port());

  struct Case {
    const char* label;
    std::string url;
    CurlRequest::Options options;
    bool succeeded;
    int code;
    std::string body;
  } cases[] = {
      {"200 hands over the body", server_.Url("/ok"), Trusting(), true, -1, "hello"},
      {"304 is success with an empty body", server_.Url("/not-modified"), Trusting(), true, -1,
       ""},
      {"302 is not followed", server_.Url("/moved"), Trusting(), false, 302, ""},
      {"404", server_.Url("/missing"), Trusting(), false, 404, ""},
      {"slow answer past the time-out", server_.Url("/slow"), short_timeout, false,
       CURLE_OPERATION_TIMEDOUT, ""},
      {"closed port", stranger.Url("/ok"), Trusting(), false, CURLE_COULDNT_CONNECT, ""},
      {"capital HTTPS is verified", "HTTPS://localhost:" + port + "/ok", Trusting(), true, -1,
       "hello"},
      {"capital HTTPS with an unknown CA", "HTTPS://127.0.0.1:" + port + "/ok", unknown_ca, false,
       CURLE_PEER_FAILED_VERIFICATION, ""},
      {"unknown CA", server_.Url("/ok"), unknown_ca, false, CURLE_PEER_FAILED_VERIFICATION, ""},
  };
  for (const Case& c : cases) {
    Outcome outcome = Fetch(c.url, c.options);
    EXPECT_EQ(outcome.succeeded, c.succeeded) << c.label;
    EXPECT_EQ(outcome.code, c.code) << c.label;
    EXPECT_EQ(outcome.body, c.body) << c.label;
    if (outcome.succeeded) {
      EXPECT_TRUE(outcome.body_terminated) << c.label;
    }
  }
  // Two rows reach /ok: the plain 200 and the first capital HTTPS one. The unknown-CA rows fail in
  // the handshake, before a request is sent, so following /moved would make the count 3.
  EXPECT_EQ(server_.RequestCount("/ok"), 2u) << "the 302 must not have been followed";
}

TEST_F(CurlRequestTest, AbortEndsATransferInFlight) {
  zarn_testing::HttpRouteOptions stuck;
  stuck.delay = std::chrono::milliseconds(20000);
  server_.Serve("GET", "/stuck", zarn_testing::HttpResponse::Text(200, "never"), stuck);
  std::atomic<bool> abort{false};
  CurlRequest::Options options = Trusting();
  options.abort = &abort;
  // Waits for the request to reach the server, so that the flag is raised during the transfer and
  // not before it. The 20-second delay outlasts this 10-second wait, so the answer cannot come
  // first.
  std::thread stopper([&] {
    server_.WaitForRequests("/stuck", 1, std::chrono::seconds(10));
    abort = true;
  });
  Outcome outcome = Fetch(server_.Url("/stuck"), options);
  // The thread uses abort and server_ by reference, and destroying a std::thread that was not
  // joined ends the process.
  stopper.join();
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.code, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace
}  // namespace network
}  // namespace vorla
