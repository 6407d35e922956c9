/*
 * Checks HttpTestServer from outside, by sending real requests over loopback with libcurl and
 * comparing both the answers and the server's own request log. Most tests start a server through a
 * fixture, register routes with fault or timing options, and then look at what the client got.
 * Tests of held or pending answers run the client on a second thread and use the server's wait
 * calls to learn that a request is in, rather than sleeping. Time-outs are mostly generous upper
 * bounds, except where running into one is the point of the test.
 */
#include "testing/http/http_test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/http/tests/curl_client.h"
#include "testing/support/process_probe.h"

namespace zarn_testing {
namespace {

using std::chrono::milliseconds;
using Scheme = HttpTestServer::Scheme;

// The letters repeat every 26 bytes, so a piece that is missing, doubled or out of place shows up
// in a comparison unless the shift is a multiple of 26.
std::string Pattern(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    body[i] = static_cast<char>('a' + i % 26);
  return body;
}

// A started server and, for HTTPS, its authority written where curl can read it.
class ServerFixture {
 public:
  explicit ServerFixture(Scheme scheme) : server(scheme) {
    // Starting comes first because the port, which the file name and the URLs contain, is known
    // only afterwards.
    EXPECT_EQ(server.Start(), HttpTestServer::kOk);
    if (scheme == Scheme::kHttps) {
      // Process id and port together keep the files of fixtures that are alive at the same time
      // apart, also across test processes.
      ca_file = ::testing::TempDir() + "zarn_http_ca_" + std::to_string(getpid()) + "_" +
                std::to_string(server.port()) + ".pem";
      EXPECT_EQ(server.WriteCaCertificate(ca_file), HttpTestServer::kOk);
    }
  }
  ~ServerFixture() {
    if (!ca_file.empty())
      std::remove(ca_file.c_str());
  }

  // For plain HTTP `ca_file` is empty, and the client then leaves its trust settings alone. The
  // URL is built at each call, so it follows a server that was restarted on another port.
  CurlRequest Get(const std::string& path) const {
    CurlRequest request;
    request.url = server.Url(path);
    request.ca_file = ca_file;
    return request;
  }

  HttpTestServer server;
  std::string ca_file;
};

const char* SchemeName(Scheme scheme) {
  return scheme == Scheme::kHttps ? "https" : "http";
}

TEST(HttpTestServer, ListensOnLoopbackAndAnswers404ForUnknownPaths) {
  ServerFixture fixture(Scheme::kHttp);
  HttpTestServer& server = fixture.server;
  ASSERT_TRUE(server.running());
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(server.port()));
  server.Serve("GET", "/hello", HttpResponse::Text(200, "hi"));

  const CurlResult found = CurlPerform(fixture.Get("/hello"));
  EXPECT_EQ(found.code, CURLE_OK);
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, "hi");
  EXPECT_EQ(found.Header("Content-Type"), "text/plain");

  const CurlResult missing = CurlPerform(fixture.Get("/nothing"));
  EXPECT_EQ(missing.code, CURLE_OK);
  EXPECT_EQ(missing.status, 404);

  // A route for GET does not answer another method.
  CurlRequest post = fixture.Get("/hello");
  // Setting a body is enough to make the client send POST; `method` is still GET here.
  post.body = "x";
  EXPECT_EQ(CurlPerform(post).status, 404);
}

TEST(HttpTestServer, HttpsPeerIsVerifiedAgainstTheGeneratedAuthority) {
  ServerFixture fixture(Scheme::kHttps);
  HttpTestServer& server = fixture.server;
  EXPECT_EQ(server.BaseUrl(), "https://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.CaCertificatePem().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  server.Serve("GET", "/secure", HttpResponse::Text(200, "sealed"));

  const std::string port = std::to_string(server.port());
  struct Case {
    // Both URLs lead to the same server, but the certificate has to match once as an IP address
    // and once as a DNS name.
    const char* name;
    std::string url;
  } const kCases[] = {
      {"by address", "https://127.0.0.1:" + port + "/secure"},
      {"by name", "https://localhost:" + port + "/secure"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CurlRequest request = fixture.Get("/secure");
    request.url = c.url;
    request.resolve = {"localhost:" + port + ":127.0.0.1"};
    const CurlResult result = CurlPerform(request);
    EXPECT_EQ(result.code, CURLE_OK) << curl_easy_strerror(result.code);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "sealed");
  }
  // Checked before the request with the wrong authority below, so exactly the two cases count. The
  // assertion also guards the index on the next line.
  ASSERT_EQ(server.RequestCount("/secure"), 2u);
  EXPECT_EQ(server.RequestsTo("/secure")[0].scheme, "https");

  // Another server's authority does not vouch for this one.
  ServerFixture stranger(Scheme::kHttps);
  CurlRequest untrusted = fixture.Get("/secure");
  untrusted.ca_file = stranger.ca_file;
  EXPECT_EQ(CurlPerform(untrusted).code, CURLE_PEER_FAILED_VERIFICATION);

  // Default-constructed and not started, this server has no certificate to write, and the call
  // must say so.
  HttpTestServer plain;
  EXPECT_EQ(plain.WriteCaCertificate(fixture.ca_file + ".plain"), HttpTestServer::kNoCertificate);
}

TEST(HttpTestServer, SecondLoopbackAddressSharesThePortAndTheCertificateNames) {
  ServerFixture by_name(Scheme::kHttps);
  // Not a fixture, because a fixture starts its server by itself, while this one must take the
  // first server's port on another address. Its authority file is therefore written and removed by
  // hand.
  HttpTestServer by_address(Scheme::kHttps);
  ASSERT_EQ(by_address.Start(by_name.server.port(), "127.0.0.2"), HttpTestServer::kOk);
  const std::string port = std::to_string(by_name.server.port());
  EXPECT_EQ(by_address.BaseUrl(), "https://127.0.0.2:" + port);
  const std::string ca_file = by_name.ca_file + ".address";
  ASSERT_EQ(by_address.WriteCaCertificate(ca_file), HttpTestServer::kOk);
  by_name.server.Serve("GET", "/who", HttpResponse::Text(200, "name"));
  by_address.Serve("GET", "/who", HttpResponse::Text(200, "address"));

  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> resolve;
    // Tells which server must answer. It picks the authority file as well as the expected body, so
    // reaching the wrong server fails verification before the body is even compared.
    bool address_server;
  } const kCases[] = {
      // libcurl answers *.localhost with loopback by itself; no DNS query is made.
      {"name", "https://update.zarn.localhost:" + port + "/who", {}, false},
      {"pinned name", "https://update.zarn.localhost:" + port + "/who",
       {"update.zarn.localhost:" + port + ":127.0.0.2"}, true},
      {"second address", "https://127.0.0.2:" + port + "/who", {}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CurlRequest request;
    request.url = c.url;
    request.resolve = c.resolve;
    request.ca_file = c.address_server ? ca_file : by_name.ca_file;
    const CurlResult result = CurlPerform(request);
    EXPECT_EQ(result.code, CURLE_OK) << curl_easy_strerror(result.code);
    EXPECT_EQ(result.body, c.address_server ? "address" : "name");
  }
  // One case goes to the first server and two go to the second, so the counts confirm from the
  // server side what the bodies showed.
  EXPECT_EQ(by_name.server.RequestCount("/who"), 1u);
  EXPECT_EQ(by_address.RequestCount("/who"), 2u);
  std::remove(ca_file.c_str());

  // An address outside loopback must end in kListenFailed and leave the server not running.
  HttpTestServer outside;
  EXPECT_EQ(outside.Start(0, "10.0.0.1"), HttpTestServer::kListenFailed);
  EXPECT_FALSE(outside.running());
}

TEST(HttpTestServer, StaticBodiesAreServedWithByteRanges) {
  ServerFixture fixture(Scheme::kHttp);
  fixture.server.ServeBody("/file", "0123456789");
  // The body has 10 bytes at positions 0 to 9. "bytes=-3" asks for the last three, so 10 - 3 = 7
  // gives 7-9. An end past the body is cut to 9, and a suffix longer than the body means all of
  // it. A start at 10 or beyond, or a suffix of zero, cannot be satisfied and yields 416 with only
  // the total length in Content-Range.
  struct Case {
    const char* range;  // empty: no Range field
    long status;
    const char* body;
    const char* content_range;
  } const kCases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=0-0", 206, "0", "bytes 0-0/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=10-20", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      // Ranges the server may ignore: it answers with the whole body.
      {"bytes=5-2", 200, "0123456789", ""},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
      {"items=0-1", 200, "0123456789", ""},
      {"bytes=abc", 200, "0123456789", ""},
      {"bytes=99999999999999999999999-", 200, "0123456789", ""},
  };
  // One client for all cases: its connection may be reused, so an answer with stray or missing
  // bytes would also upset the case after it.
  CurlClient client;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.range);
    CurlRequest request = fixture.Get("/file");
    if (*c.range)
      request.headers.push_back(std::string("Range: ") + c.range);
    const CurlResult result = client.Perform(request);
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
    EXPECT_EQ(result.Header("Content-Range"), c.content_range);
    // The field is checked on whole and partial answers only; for 416 the test leaves it open.
    if (c.status != 416) {
      EXPECT_EQ(result.Header("Accept-Ranges"), "bytes");
    }
  }
}

TEST(HttpTestServer, HeadAnswersWithContentLengthAndNoBody) {
  ServerFixture fixture(Scheme::kHttp);
  fixture.server.ServeBody("/static", Pattern(1000));
  // Registered for GET only, like any dynamic route, yet HEAD must reach it as well. The handler
  // produces a body, of which only the length, 7 for "dynamic", may go out.
  fixture.server.Handle("GET", "/dynamic",
                        [](const HttpRequest&) { return HttpResponse::Text(200, "dynamic"); });
  struct Case {
    const char* path;
    curl_off_t length;
  } const kCases[] = {{"/static", 1000}, {"/dynamic", 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    CurlRequest request = fixture.Get(c.path);
    request.method = "HEAD";
    const CurlResult result = CurlPerform(request);
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, 200);
    // The length comes from the header field, since no body follows from which it could be
    // counted.
    EXPECT_EQ(result.content_length, c.length);
    EXPECT_EQ(result.body, "");
  }
  ASSERT_EQ(fixture.server.RequestCount("/static"), 1u);
  // The log must show the method the client sent, not the GET route that answered it.
  EXPECT_EQ(fixture.server.RequestsTo("/static")[0].method, "HEAD");
}

TEST(HttpTestServer, HandlersAreChosenByExactPathThenLongestPrefix) {
  ServerFixture fixture(Scheme::kHttp);
  HttpTestServer& server = fixture.server;
  // Builds a handler that answers with its tag and the path it was given, so the body tells which
  // route was chosen. The tag is captured as a pointer, which is fine for the string literals
  // passed here.
  auto echo = [](const char* tag) {
    return [tag](const HttpRequest& request) {
      return HttpResponse::Text(200, std::string(tag) + " " + request.path);
    };
  };
  // The shorter prefix is registered first and the exact path last, so neither "first match" nor
  // plain prefix matching would pass: /files/deep/b.bin fits both prefixes, and /files/special
  // also fits /files/.
  server.HandlePrefix("GET", "/files/", echo("files"));
  server.HandlePrefix("GET", "/files/deep/", echo("deep"));
  server.Handle("GET", "/files/special", echo("special"));
  server.Handle("GET", "/throws",
                [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("boom"); });
  struct Case {
    const char* target;
    long status;
    const char* body;
  } const kCases[] = {
      {"/files/a.bin?x=1", 200, "files /files/a.bin"},
      {"/files/deep/b.bin", 200, "deep /files/deep/b.bin"},
      {"/files/special", 200, "special /files/special"},
      {"/other", 404, "not found"},
      {"/throws", 500, "handler threw: boom"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    const CurlResult result = CurlPerform(fixture.Get(c.target));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
  }
}

TEST(HttpTestServer, ScriptedStatusesComeFirstThenTheRealAnswer) {
  ServerFixture fixture(Scheme::kHttp);
  HttpRouteOptions options;
  options.status_sequence = {500, 503};
  fixture.server.ServeBody("/flaky", "payload", options);
  CurlClient client;
  // Each scripted status is used up by one request. The fourth request shows that the script does
  // not begin again after its end.
  const long kExpected[] = {500, 503, 200, 200};
  for (long status : kExpected) {
    const CurlResult result = client.Perform(fixture.Get("/flaky"));
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, status);
    if (status == 200) {
      EXPECT_EQ(result.body, "payload");
    }
  }
  // Requests answered from the script are logged like the others: two scripted and two real ones
  // make four.
  EXPECT_EQ(fixture.server.RequestCount("/flaky"), 4u);
}

TEST(HttpTestServer, SlowAnswerRunsIntoTheClientTimeOut) {
  ServerFixture fixture(Scheme::kHttp);
  HttpRouteOptions options;
  options.delay = milliseconds(300);
  fixture.server.ServeBody("/slow", "late", options);

  CurlRequest impatient = fixture.Get("/slow");
  // 80 ms lies well below the route's 300 ms delay, while the second request keeps the default of
  // 5000 ms and so outlasts it.
  impatient.timeout_ms = 80;
  EXPECT_EQ(CurlPerform(impatient).code, CURLE_OPERATION_TIMEDOUT);

  CurlRequest patient = fixture.Get("/slow");
  const CurlResult result = CurlPerform(patient);
  EXPECT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.body, "late");
}

TEST(HttpTestServer, ThrottledBodyArrivesInPacedPieces) {
  ServerFixture fixture(Scheme::kHttp);
  HttpRouteOptions options;
  // 400 bytes in pieces of 100 make four pieces with three pauses between them, hence the lower
  // bound of 3 * 40 = 120 ms below. There is no upper bound, as a loaded machine may take longer.
  options.throttle_chunk_bytes = 100;
  options.throttle_pause = milliseconds(40);
  const std::string body = Pattern(400);
  fixture.server.ServeBody("/paced", body, options);

  const auto start = std::chrono::steady_clock::now();
  const CurlResult whole = CurlPerform(fixture.Get("/paced"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(whole.body, body);
  // At least four, because libcurl may split a piece over several callback calls.
  EXPECT_GE(whole.body_pieces, 4);
  EXPECT_GE(elapsed, milliseconds(3 * 40));

  // A client that gives up mid-body keeps what came so far: the first piece goes out at once,
  // the second long after the client's time-out.
  HttpRouteOptions crawling;
  crawling.throttle_chunk_bytes = 100;
  crawling.throttle_pause = milliseconds(400);
  fixture.server.ServeBody("/crawl", body, crawling);
  CurlRequest impatient = fixture.Get("/crawl");
  // The time-out of 200 ms falls between the first piece and the second, due after 400 ms, so
  // exactly 100 bytes have arrived.
  impatient.timeout_ms = 200;
  const CurlResult cut = CurlPerform(impatient);
  EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(cut.body, body.substr(0, 100));
}

// Counts the bytes without keeping them. The client runs in the same process as the server, so
// storing the body would raise the very peak that the test measures.
size_t Discard(char*, size_t size, size_t count, void* received) {
  *static_cast<std::size_t*>(received) += size * count;
  return size * count;
}

// A stored body goes out from where the route keeps it: a copy made per request before the head
// kept a client waiting seconds for the first byte of half a gigabyte, and on a loaded machine
// longer than its stall bound. Two requests of a 128 MiB body leave the server's peak where
// the stored body put it.
TEST(HttpTestServer, AStoredBodyIsSentWithoutACopyPerRequest) {
  constexpr std::size_t kBodyBytes = 128u << 20;
  // The server's buffers and this test's own: far below one more copy of the body.
  constexpr long kGrowthBoundKib = 32 * 1024;
  ServerFixture fixture(Scheme::kHttp);
  fixture.server.ServeBody("/big", std::string(kBodyBytes, 'b'));
  // VmHWM is the peak resident size, which does not drop when memory is freed, so even a
  // short-lived copy stays visible. The body alone is 131072 KiB; a reading above that shows that
  // the stored body is already counted. One more copy would add another 131072 KiB, four times the
  // allowed growth.
  const long before = StatusKib(0, "VmHWM:");
  ASSERT_GT(before, static_cast<long>(kBodyBytes / 1024));
  for (int request = 0; request < 2; ++request) {
    std::size_t received = 0;
    // Uses libcurl directly, because CurlPerform collects the body in a string. The time limit is
    // also far longer than the 5 seconds a CurlRequest has by default.
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    curl_easy_setopt(easy, CURLOPT_URL, fixture.server.Url("/big").c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 120000L);
    EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
    curl_easy_cleanup(easy);
    EXPECT_EQ(received, kBodyBytes);
  }
  EXPECT_LT(StatusKib(0, "VmHWM:") - before, kGrowthBoundKib) << "the body was copied";
}

TEST(HttpTestServer, TruncatedBodyIsDetectedByTheClient) {
  for (Scheme scheme : {Scheme::kHttp, Scheme::kHttps}) {
    SCOPED_TRACE(SchemeName(scheme));
    ServerFixture fixture(scheme);
    HttpRouteOptions options;
    options.close_after_body_bytes = 100;
    const std::string body = Pattern(1000);
    fixture.server.ServeBody("/cut", body, options);
    const CurlResult result = CurlPerform(fixture.Get("/cut"));
    // The exact code is left open, as a cut connection can surface differently under TLS than
    // under plain HTTP. Only success and a time-out are ruled out: the client must notice the cut
    // itself.
    EXPECT_NE(result.code, CURLE_OK);
    EXPECT_NE(result.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(result.status, 200);
    // The head still announces all 1000 bytes; that gap to the 100 received is what lets the
    // client detect the cut.
    EXPECT_EQ(result.content_length, 1000);
    EXPECT_EQ(result.body, body.substr(0, 100));
  }
}

TEST(HttpTestServer, FaultsLimitedToFirstRequestsLetARetryOrResumeSucceed) {
  ServerFixture fixture(Scheme::kHttp);
  const std::string body = Pattern(1000);
  HttpRouteOptions truncate_once;
  truncate_once.close_after_body_bytes = 300;
  // Only the first request to the route is cut. The second, a range request, is served without the
  // fault.
  truncate_once.faults_for_first_requests = 1;
  fixture.server.ServeBody("/resumable", body, truncate_once);
  HttpRouteOptions drop_twice;
  drop_twice.close_without_answer = true;
  drop_twice.faults_for_first_requests = 2;
  fixture.server.ServeBody("/dropping", "finally", drop_twice);

  const CurlResult first = CurlPerform(fixture.Get("/resumable"));
  EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
  ASSERT_EQ(first.body.size(), 300u);
  CurlRequest resume = fixture.Get("/resumable");
  // Continues where the cut happened: bytes 300 to 999, so 300 + 700 bytes joined must equal the
  // original.
  resume.headers.push_back("Range: bytes=300-");
  const CurlResult rest = CurlPerform(resume);
  EXPECT_EQ(rest.code, CURLE_OK);
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(first.body + rest.body, body);

  // Two requests get no answer and the third succeeds. Each one uses a new client, because libcurl
  // may quietly repeat a request when a reused connection closes without a byte, which would use
  // up faults unseen.
  const CURLcode kDropped[] = {CURLE_GOT_NOTHING, CURLE_GOT_NOTHING, CURLE_OK};
  for (CURLcode expected : kDropped)
    EXPECT_EQ(CurlPerform(fixture.Get("/dropping")).code, expected);
  EXPECT_EQ(fixture.server.RequestCount("/dropping"), 3u);
}

TEST(HttpTestServer, RequestLogKeepsMethodTargetHeadersAndBodies) {
  ServerFixture fixture(Scheme::kHttp);
  HttpTestServer& server = fixture.server;
  // Echoes the body, so that each case checks it twice: as the handler received it and as the log
  // kept it.
  server.Handle("POST", "/upload",
                [](const HttpRequest& request) { return HttpResponse::Text(201, request.body); });
  const std::string large = Pattern(100 * 1024);
  struct Case {
    const char* name;
    std::string body;
    bool chunked;
    std::vector<std::string> headers;
  } const kCases[] = {
      {"plain", "name=value&x=1", false, {"X-Test: yes"}},
      {"chunked", "a body sent in several chunks", true, {"X-Test: yes"}},
      // Answered without the one-second pause clients allow for a missing 100 Continue.
      {"expect continue", large, false, {"X-Test: yes", "Expect: 100-continue"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Empties the log so that the single entry read below belongs to this case.
    server.ClearRequests();
    CurlRequest request = fixture.Get("/upload?from=test");
    request.body = c.body;
    request.chunked_body = c.chunked;
    request.headers = c.headers;
    // Shorter than the 60 seconds the client waits for 100 Continue, so a server that does not
    // send it fails the case with a time-out.
    request.timeout_ms = 3000;
    const auto before = std::chrono::steady_clock::now();
    const CurlResult result = CurlPerform(request);
    const auto after = std::chrono::steady_clock::now();
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, 201);
    EXPECT_EQ(result.body, c.body);

    const std::vector<HttpRequest> log = server.Requests();
    ASSERT_EQ(log.size(), 1u);
    const HttpRequest& logged = log[0];
    EXPECT_EQ(logged.scheme, "http");
    EXPECT_EQ(logged.method, "POST");
    EXPECT_EQ(logged.target, "/upload?from=test");
    EXPECT_EQ(logged.path, "/upload");
    EXPECT_EQ(logged.query, "from=test");
    // Sent as "X-Test" and looked up in lower case: field names must match regardless of case.
    EXPECT_EQ(logged.Header("x-test"), "yes");
    // Only the chunked case may carry the field, which proves that the body really took the other
    // path through the client.
    EXPECT_EQ(logged.HasHeader("Transfer-Encoding"), c.chunked);
    EXPECT_EQ(logged.body, c.body);
    // The times taken just before and after the transfer bracket the arrival, so the logged time
    // must come from the same steady clock.
    EXPECT_GE(logged.received_at, before);
    EXPECT_LE(logged.received_at, after);
  }
}

TEST(HttpTestServer, WaitForRequestsReturnsOnArrivalOrAfterItsTimeOut) {
  ServerFixture fixture(Scheme::kHttp);
  fixture.server.ServeBody("/ping", "pong");
  // Nothing has been sent yet, so this must return false once its 30 ms have passed.
  EXPECT_FALSE(fixture.server.WaitForRequests("/ping", 1, milliseconds(30)));

  const CurlRequest request = fixture.Get("/ping");
  std::thread client([&] {
    for (int i = 0; i < 2; ++i)
      CurlPerform(request);
  });
  // Counts all logged requests, not just those that arrive during the call, so it does not matter
  // how far the thread has come. The 5 seconds are only a bound.
  EXPECT_TRUE(fixture.server.WaitForRequests("/ping", 2, milliseconds(5000)));
  client.join();
  // After the join no further request can come, so a third one is awaited in vain.
  EXPECT_FALSE(fixture.server.WaitForRequests("/ping", 3, milliseconds(30)));
}

TEST(HttpTestServer, HeldRequestsAreAnsweredOnceEnoughHaveArrived) {
  ServerFixture fixture(Scheme::kHttp);
  HttpRouteOptions options;
  options.hold_until_requests = 2;
  options.delay = milliseconds(60000);  // only a bound: the second request opens the gate
  fixture.server.ServeBody("/meet", "met", options);

  // Guards `order`, which the client thread and the test thread both append to.
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(what);
  };
  CurlRequest request = fixture.Get("/meet");
  request.timeout_ms = 20000;  // well inside the bound: only the gate can answer in time
  CurlResult first;
  std::thread client([&] {
    first = CurlPerform(request);
    note("first answered");
  });
  // Makes sure that the first request is held by the server before the second one is sent.
  ASSERT_TRUE(fixture.server.WaitForRequests("/meet", 1, milliseconds(5000)));
  // Noted before sending, so an answer that did not wait for the second request would put "first
  // answered" in front and fail the order check.
  note("second sent");
  const CurlResult second = CurlPerform(request);
  // Joining first makes `first` and `order` safe to read, since the client thread writes to both.
  client.join();
  EXPECT_EQ(first.body, "met");
  EXPECT_EQ(second.body, "met");
  EXPECT_EQ(order, (std::vector<std::string>{"second sent", "first answered"}));
  // Once open, the gate holds nobody.
  EXPECT_EQ(CurlPerform(request).body, "met");
}

TEST(HttpTestServer, AnswersHeldUntilReleasedRecordWhetherTheClientLeftFirst) {
  for (Scheme scheme : {Scheme::kHttp, Scheme::kHttps}) {
    SCOPED_TRACE(SchemeName(scheme));
    ServerFixture fixture(scheme);
    HttpRouteOptions options;
    options.hold_until_released = true;
    options.release_bound = milliseconds(60000);
    fixture.server.ServeBody("/held", "finally", options);

    // A client that gives up once its request is in closes its connection before the release.
    // It gives up on that event, not after a time: on a loaded machine a time could pass before
    // the request went out.
    std::atomic<bool> arrived{false};
    CurlRequest impatient = fixture.Get("/held");
    impatient.timeout_ms = 30000;
    // libcurl calls this again and again on the client's thread during the transfer, while the
    // test thread sets the flag, hence the atomic.
    impatient.give_up = [&arrived] { return arrived.load(); };
    CurlResult given_up;
    std::thread leaving([&] { given_up = CurlPerform(impatient); });
    const bool first_in = fixture.server.WaitForRequests("/held", 1, milliseconds(10000));
    // Set, and the thread joined, even if the wait failed. The assertion on the wait comes
    // afterwards, because it returns from the test, and destroying a thread that was not joined
    // ends the process.
    arrived = true;
    leaving.join();
    ASSERT_TRUE(first_in);
    EXPECT_EQ(given_up.code, CURLE_ABORTED_BY_CALLBACK);
    // A patient one is answered by the release, with its connection still open.
    CurlRequest patient = fixture.Get("/held");
    patient.timeout_ms = 30000;
    CurlResult answered;
    std::thread client([&] { answered = CurlPerform(patient); });
    ASSERT_TRUE(fixture.server.WaitForRequests("/held", 2, milliseconds(10000)));
    // A bound of zero makes this a look at the current state. The first client has already gone,
    // yet its hold must last until the release.
    EXPECT_FALSE(fixture.server.WaitForHoldsEnded("/held", 1, milliseconds(0)));
    EXPECT_EQ(fixture.server.ReleaseHeld("/held"), 1u);
    client.join();
    EXPECT_EQ(answered.body, "finally");
    // The flags read below are settled when a hold ends, and an answered client does not prove
    // that both have, so the test waits for the two first.
    ASSERT_TRUE(fixture.server.WaitForHoldsEnded("/held", 2, milliseconds(10000)));
    const std::vector<HttpRequest> requests = fixture.server.RequestsTo("/held");
    ASSERT_EQ(requests.size(), 2u);
    // The log is in order of arrival, and the second request was sent only after the first client
    // had left, so index 0 is the impatient one.
    EXPECT_TRUE(requests[0].client_closed_during_hold);
    EXPECT_FALSE(requests[1].client_closed_during_hold);
    // Once released, the route answers at once.
    EXPECT_EQ(CurlPerform(fixture.Get("/held")).body, "finally");
  }
}

TEST(HttpTestServer, AHeldAnswerGoesOutWhenItsBoundPasses) {
  ServerFixture fixture(Scheme::kHttp);
  HttpRouteOptions options;
  options.hold_until_released = true;
  // Nobody calls ReleaseHeld in this test, so only this bound can let the answer go, long before
  // the client's 30 seconds are over.
  options.release_bound = milliseconds(50);
  fixture.server.ServeBody("/bounded", "late", options);
  CurlRequest request = fixture.Get("/bounded");
  request.timeout_ms = 30000;
  EXPECT_EQ(CurlPerform(request).body, "late");
  const std::vector<HttpRequest> requests = fixture.server.RequestsTo("/bounded");
  ASSERT_EQ(requests.size(), 1u);
  // The hold counts as ended although it ran out instead of being released, and the client was
  // still there.
  EXPECT_TRUE(requests[0].hold_ended);
  EXPECT_FALSE(requests[0].client_closed_during_hold);
}

TEST(HttpTestServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  for (Scheme scheme : {Scheme::kHttp, Scheme::kHttps}) {
    SCOPED_TRACE(SchemeName(scheme));
    ServerFixture fixture(scheme);
    fixture.server.ServeBody("/again", "same");
    // Both requests must go through this one client, as CurlPerform would open a new connection
    // each time.
    CurlClient client;
    const CurlResult first = client.Perform(fixture.Get("/again"));
    const CurlResult second = client.Perform(fixture.Get("/again"));
    EXPECT_EQ(first.new_connections, 1);
    EXPECT_EQ(second.code, CURLE_OK);
    EXPECT_EQ(second.body, "same");
    // libcurl reports the connections opened by the latest transfer, so 0 means that the first
    // connection was used again.
    EXPECT_EQ(second.new_connections, 0);
  }
}

TEST(HttpTestServer, StopClosesOpenConnectionsAndCanStartAgain) {
  ServerFixture fixture(Scheme::kHttp);
  HttpTestServer& server = fixture.server;
  HttpRouteOptions options;
  // Longer than the client's default time-out of 5 seconds, so the route cannot answer by itself
  // while the test runs.
  options.delay = milliseconds(10000);
  server.ServeBody("/hanging", "never", options);

  CurlResult pending;
  const CurlRequest request = fixture.Get("/hanging");
  std::thread client([&] { pending = CurlPerform(request); });
  // Stopping only makes sense once the request is in; otherwise the client might just fail to
  // connect.
  ASSERT_TRUE(server.WaitForRequests("/hanging", 1, milliseconds(5000)));
  server.Stop();
  client.join();
  // Closed by the stop, well before the client's own time-out.
  EXPECT_EQ(pending.code, CURLE_GOT_NOTHING);
  EXPECT_FALSE(server.running());
  // Stopping a stopped server must be harmless.
  server.Stop();

  // The copied request still names the old port, where nothing may be listening any more.
  CurlRequest refused = request;
  refused.timeout_ms = 1000;
  EXPECT_EQ(CurlPerform(refused).code, CURLE_COULDNT_CONNECT);

  ASSERT_EQ(server.Start(), HttpTestServer::kOk);
  // A second start must be refused, and the next request shows that the running server is not
  // disturbed by it.
  EXPECT_EQ(server.Start(), HttpTestServer::kAlreadyStarted);
  server.ServeBody("/back", "again");
  EXPECT_EQ(CurlPerform(fixture.Get("/back")).body, "again");
}

}  // namespace
}  // namespace zarn_testing

namespace zarn_testing {
namespace {

// A TLS answer whose head and body were written as one gather write lost its body once the
// body passed 16 KiB: the client saw the head, then waited until its time-out.
TEST(HttpTestServer, HttpsBodiesArriveWholeForEveryAnswerShape) {
  ServerFixture fixture(Scheme::kHttps);
  HttpTestServer& server = fixture.server;
  // 3145745 bytes: far beyond 16 KiB, and the extra 17 keep the size from being a multiple of a
  // round buffer size.
  const std::string large = Pattern(3 * 1024 * 1024 + 17);
  server.ServeBody("/large", large);
  server.ServeBody("/small", "tiny");
  HttpRouteOptions paced;
  // 200000 bytes in pieces of 40000 make five writes, each of them larger than 16 KiB.
  paced.throttle_chunk_bytes = 40000;
  paced.throttle_pause = milliseconds(5);
  server.ServeBody("/paced", Pattern(200000), paced);
  struct Case {
    const char* name;
    const char* path;
    std::vector<std::string> headers;
    std::string body;
  } const kCases[] = {
      {"small", "/small", {}, "tiny"},
      {"large", "/large", {}, large},
      {"range", "/large", {"Range: bytes=1000-"}, large.substr(1000)},
      {"close", "/large", {"Connection: close"}, large},
      {"paced", "/paced", {}, Pattern(200000)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CurlRequest request = fixture.Get(c.path);
    request.headers = c.headers;
    const CurlResult result = CurlPerform(request);
    EXPECT_EQ(result.code, CURLE_OK) << curl_easy_strerror(result.code);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // text.
    EXPECT_TRUE(result.body == c.body) << result.body.size() << " of " << c.body.size();
  }
  // Repeats the large answer through one client, whose connection may be reused: bytes left over
  // from one answer would spoil the next.
  CurlClient client;
  for (int i = 0; i < 3; ++i) {
    const CurlResult again = client.Perform(fixture.Get("/large"));
    EXPECT_EQ(again.code, CURLE_OK) << curl_easy_strerror(again.code);
    EXPECT_EQ(again.body.size(), large.size());
  }
}

}  // namespace
}  // namespace zarn_testing
