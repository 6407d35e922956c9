#include "src/browser/page_proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/browser/tests/test_name_server.h"
#include "src/httpdns/http_dns_helper.h"
#include "src/httpdns/http_dns_helper_private.h"
#include "src/httpdns/http_dns_url_mapper.h"
#include "src/settings/core_settings.h"
#include "testing/http/http_test_server.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

using zarn_testing::HttpResponse;
using zarn_testing::HttpTestServer;

constexpr int kBoundMs = 10000;

int ConnectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes (true) or |bound_ms| passes (false).
bool ReadUntilClosed(int fd, std::string* out, int bound_ms = kBoundMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
      return true;
    out->append(buffer, static_cast<std::size_t>(n));
  }
}

// One request through the proxy; the whole answer up to the proxy's close.
std::string Exchange(std::uint16_t port, const std::string& request) {
  const int fd = ConnectTo(port);
  if (fd < 0)
    return "no connection";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  if (!ReadUntilClosed(fd, &answer))
    answer = "not closed: " + answer;
  close(fd);
  return answer;
}

std::string Basic(const PageProxy& proxy) {
  // "user:password" in base64, encoded here apart from the proxy's own
  // encoder.
  const std::string text = proxy.user() + ":" + proxy.password();
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -6;
  for (unsigned char c : text) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(kDigits[(value >> bits) & 63]);
      bits -= 6;
    }
  }
  if (bits > -6)
    out.push_back(kDigits[((value << 8) >> (bits + 8)) & 63]);
  while (out.size() % 4)
    out.push_back('=');
  return "Basic " + out;
}

// Two servers on one port: by name on 127.0.0.1, by HttpDNS address on
// 127.0.0.2. The proxy's HttpDNS knows "localhost" for plain http and
// "api.zarn.localhost" at 127.0.0.2; the system resolver puts localhost at
// 127.0.0.1.
class PageProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(HttpTestServer::kOk, by_name_.Start());
    ASSERT_EQ(HttpTestServer::kOk, by_address_.Start(by_name_.port(), "127.0.0.2"));
    for (auto* server : {&by_name_, &by_address_}) {
      const std::string body = server == &by_name_ ? "name" : "address";
      server->Serve("GET", "/x", HttpResponse::Text(200, body));
      server->Serve("POST", "/x", HttpResponse::Text(200, body));
    }
    port_ = std::to_string(by_name_.port());
  }

  std::unique_ptr<PageProxy> StartProxy(PageProxy::Limits limits = PageProxy::Limits()) {
    auto proxy = std::make_unique<PageProxy>(
        [this](const std::string& url) {
          ++lookups_;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            looked_up_.push_back(url);
          }
          if (url.find("http://localhost:") == 0 ||
              url.find("://api.zarn.localhost:") != std::string::npos) {
            return std::string("127.0.0.2");
          }
          return std::string();
        },
        limits);
    EXPECT_EQ(PageProxy::kOk, proxy->Start());
    return proxy;
  }

  std::string Get(const PageProxy& proxy,
                  const std::string& url,
                  const std::string& extra_headers = std::string()) {
    return Exchange(proxy.port(), "GET " + url + " HTTP/1.1\r\nHost: localhost:" + port_ +
                                      "\r\nProxy-Authorization: " + Basic(proxy) +
                                      "\r\nProxy-Connection: keep-alive\r\n" + extra_headers +
                                      "\r\n");
  }

  HttpTestServer by_name_;
  HttpTestServer by_address_;
  std::string port_;
  std::atomic<int> lookups_{0};
  std::mutex mutex_;
  std::vector<std::string> looked_up_;
};

// Plain http: the request goes to the HttpDNS address unless the page asked
// to keep its name; the upstream sees an ordinary request without the
// proxy's headers; the engine is told to use the connection once.
TEST_F(PageProxyTest, PlainHttpGoesToTheHttpDNSAddressUnlessThePageKeepsItsName) {
  auto proxy = StartProxy();
  struct Case {
    const char* label;
    std::string url;
    std::string headers;
    std::string body;
    bool used;
  } const kCases[] = {
      {"HttpDNS address", "http://localhost:" + port_ + "/x", "", "address", true},
      {"disable-httpdns", "http://localhost:" + port_ + "/x?kept", "disable-httpdns: 1\r\n", "name",
       false},
      {"empty disable-httpdns counts as absent", "http://localhost:" + port_ + "/x?empty",
       "disable-httpdns:\r\n", "address", true},
      {"address literal", "http://127.0.0.1:" + port_ + "/x?literal", "", "name", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string answer = Get(*proxy, c.url, c.headers);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
    EXPECT_NE(std::string::npos, answer.find("\r\nConnection: close\r\n")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("keep-alive")) << answer;
    EXPECT_EQ(c.body, answer.substr(answer.size() - c.body.size())) << answer;
    EXPECT_EQ(c.used, proxy->UsedHttpDNS(c.url));
  }
  {
    // Asked per host and port, never per path: what the mapper remembers
    // stays as small as the set of hosts.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<std::string> expected = {"http://localhost:" + port_ + "/",
                                               "http://localhost:" + port_ + "/",
                                               "http://127.0.0.1:" + port_ + "/"};
    EXPECT_EQ(expected, looked_up_);
  }
  const auto requests = by_address_.RequestsTo("/x");
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("/x", requests[0].target);
  EXPECT_EQ("localhost:" + port_, requests[0].Header("Host"));
  EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
  EXPECT_FALSE(requests[0].HasHeader("Proxy-Connection"));
  EXPECT_EQ("close", requests[0].Header("Connection"));
  EXPECT_EQ(2u, by_name_.RequestCount("/x"));

  // A request body passes unchanged.
  const std::string post = Exchange(proxy->port(), "POST http://localhost:" + port_ +
                                                       "/x HTTP/1.1\r\nHost: localhost:" + port_ +
                                                       "\r\nProxy-Authorization: " + Basic(*proxy) +
                                                       "\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_EQ(0u, post.find("HTTP/1.1 200")) << post;
  ASSERT_TRUE(by_address_.WaitForRequests("/x", 3, std::chrono::milliseconds(kBoundMs)));
  EXPECT_EQ("body", by_address_.RequestsTo("/x").back().body);
}

// https through CONNECT: the tunnel opens to the HttpDNS address, TLS passes
// unchanged, and the client checks the certificate against the host name.
TEST_F(PageProxyTest, ConnectTunnelsTlsToTheHttpDNSAddressWithTheNameChecked) {
  HttpTestServer tls_by_address(HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(HttpTestServer::kOk, tls_by_address.Start(0, "127.0.0.2"));
  tls_by_address.Serve("GET", "/s", HttpResponse::Text(200, "secure"));
  HttpTestServer tls_by_name(HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(HttpTestServer::kOk, tls_by_name.Start(tls_by_address.port()));
  tls_by_name.Serve("GET", "/s", HttpResponse::Text(200, "plain name"));
  zarn_testing::TempFolder folder;
  ASSERT_EQ(HttpTestServer::kOk, tls_by_address.WriteCaCertificate(folder.Path("ca.pem")));
  ASSERT_EQ(HttpTestServer::kOk, tls_by_name.WriteCaCertificate(folder.Path("ca_name.pem")));
  auto proxy = StartProxy();

  struct Case {
    const char* label;
    std::string host;
    std::string ca;
    CURLcode code;
    std::string body;
    bool used;
  } const kCases[] = {
      {"HttpDNS host", "api.zarn.localhost", "ca.pem", CURLE_OK, "secure", true},
      // Resolved by the system (which may give ::1 first: the proxy then
      // goes on to 127.0.0.1).
      {"host without HttpDNS address", "localhost", "ca_name.pem", CURLE_OK, "plain name", false},
      {"address literal", "127.0.0.1", "ca_name.pem", CURLE_OK, "plain name", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string url =
        "https://" + c.host + ":" + std::to_string(tls_by_address.port()) + "/s";
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY,
                     ("http://127.0.0.1:" + std::to_string(proxy->port())).c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, (proxy->user() + ":" + proxy->password()).c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, folder.Path(c.ca).c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kBoundMs));
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    EXPECT_EQ(c.code, curl_easy_perform(curl));
    curl_easy_cleanup(curl);
    EXPECT_EQ(c.body, body);
    EXPECT_EQ(c.used, proxy->UsedHttpDNS(url));
  }
  EXPECT_EQ(1u, tls_by_address.RequestCount("/s"));
  EXPECT_EQ(2u, tls_by_name.RequestCount("/s"));
  // A host the proxy never connected is not reported as HttpDNS.
  EXPECT_FALSE(proxy->UsedHttpDNS("https://other.zarn.localhost/s"));
  EXPECT_FALSE(proxy->UsedHttpDNS("zarn://classroom/index.html"));
}

// Another local user without the credential gets 407 and reaches nothing.
TEST_F(PageProxyTest, RequestsWithoutTheCredentialAreRefused) {
  auto proxy = StartProxy();
  const std::string wrong_password = "Basic " + std::string("emFybjp3cm9uZw==");  // zarn:wrong
  struct Case {
    const char* label;
    std::string request;
  } const kCases[] = {
      {"no credential, http", "GET http://localhost:" + port_ + "/x HTTP/1.1\r\n\r\n"},
      {"no credential, CONNECT", "CONNECT localhost:" + port_ + " HTTP/1.1\r\n\r\n"},
      {"wrong password", "CONNECT localhost:" + port_ +
                             " HTTP/1.1\r\nProxy-Authorization: " + wrong_password + "\r\n\r\n"},
      {"credential as another scheme", "CONNECT localhost:" + port_ +
                                           " HTTP/1.1\r\nProxy-Authorization: Bearer " +
                                           Basic(*proxy).substr(6) + "\r\n\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string answer = Exchange(proxy->port(), c.request);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 407 ")) << answer;
    EXPECT_NE(std::string::npos, answer.find("Proxy-Authenticate: Basic realm=\"zarn\""));
  }
  EXPECT_EQ(0, lookups_);
  EXPECT_EQ(0u, by_name_.Requests().size());
  EXPECT_EQ(0u, by_address_.Requests().size());
  // Each start makes a new credential.
  auto second = StartProxy();
  EXPECT_NE(proxy->password(), second->password());
  EXPECT_EQ(32u, proxy->password().size());
}

// What a hostile client sends cannot hold the proxy: malformed and oversized
// heads are answered, silent connections end, and a full table makes room.
TEST_F(PageProxyTest, BadHeadsSilentClientsAndAFullTableAreBounded) {
  PageProxy::Limits limits;
  limits.max_connections = 3;
  limits.max_head_bytes = 2048;
  limits.head_timeout_ms = 300;
  limits.idle_timeout_ms = 300;
  auto proxy = StartProxy(limits);
  const std::string auth = "Proxy-Authorization: " + Basic(*proxy) + "\r\n";
  struct Case {
    const char* label;
    std::string request;
    std::string status;
  } const kCases[] = {
      {"oversized head", "GET http://localhost/x HTTP/1.1\r\nX: " + std::string(4096, 'a'), "431"},
      {"origin-form target", "GET /x HTTP/1.1\r\n" + auth + "\r\n", "400"},
      {"https absolute target", "GET https://localhost/x HTTP/1.1\r\n" + auth + "\r\n", "400"},
      {"user info in the URL", "GET http://a@localhost/x HTTP/1.1\r\n" + auth + "\r\n", "400"},
      {"port out of range", "CONNECT localhost:70000 HTTP/1.1\r\n" + auth + "\r\n", "400"},
      {"CONNECT without port", "CONNECT localhost HTTP/1.1\r\n" + auth + "\r\n", "400"},
      {"bad host", "CONNECT lo/cal:80 HTTP/1.1\r\n" + auth + "\r\n", "400"},
      {"not http", "HELLO\r\n\r\n", "400"},
      {"closed port", "CONNECT 127.0.0.1:1 HTTP/1.1\r\n" + auth + "\r\n", "502"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string answer = Exchange(proxy->port(), c.request);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 " + c.status)) << answer;
  }
  // A client that never finishes its head is closed.
  {
    const int fd = ConnectTo(proxy->port());
    send(fd, "GET http", 8, MSG_NOSIGNAL);
    std::string answer;
    EXPECT_TRUE(ReadUntilClosed(fd, &answer));
    close(fd);
  }
  // An open tunnel through which nothing moves is closed.
  {
    const int fd = ConnectTo(proxy->port());
    const std::string connect = "CONNECT 127.0.0.1:" + port_ + " HTTP/1.1\r\n" + auth + "\r\n";
    send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
    std::string answer;
    EXPECT_TRUE(ReadUntilClosed(fd, &answer));
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 Connection established")) << answer;
    close(fd);
  }
  // Three silent strangers fill the table of a proxy that waits long for
  // heads; the engine's request still gets through, and the oldest stranger
  // is let go.
  limits.head_timeout_ms = 10 * kBoundMs;
  auto full = StartProxy(limits);
  int strangers[3];
  for (int& fd : strangers)
    fd = ConnectTo(full->port());
  const std::string answer = Get(*full, "http://localhost:" + port_ + "/x");
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
  std::string nothing;
  EXPECT_TRUE(ReadUntilClosed(strangers[0], &nothing));
  EXPECT_EQ("", nothing);
  for (int fd : strangers)
    close(fd);
}

// Stop closes open connections and joins; the port is free afterwards.
TEST_F(PageProxyTest, StopEndsOpenConnections) {
  auto proxy = StartProxy();
  const int fd = ConnectTo(proxy->port());
  const std::string connect = "CONNECT 127.0.0.1:" + port_ +
                              " HTTP/1.1\r\nProxy-Authorization: " + Basic(*proxy) + "\r\n\r\n";
  send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
  char buffer[64];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, kBoundMs));
  ASSERT_GT(recv(fd, buffer, sizeof(buffer), 0), 0);
  const std::uint16_t port = proxy->port();
  proxy->Stop();
  std::string rest;
  EXPECT_TRUE(ReadUntilClosed(fd, &rest));
  close(fd);
  EXPECT_EQ(-1, ConnectTo(port));
}

// Sends a CONNECT for |host| through |proxy| and leaves the connection
// open (its descriptor).
int StartConnect(const PageProxy& proxy, const std::string& host, const std::string& port) {
  const int fd = ConnectTo(proxy.port());
  const std::string connect = "CONNECT " + host + ":" + port +
                              " HTTP/1.1\r\nProxy-Authorization: " + Basic(proxy) + "\r\n\r\n";
  send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
  return fd;
}

// Host names without an HttpDNS address are looked up each on its own: a
// look-up that never answers holds up no other host, and one host past the
// bound of look-ups at once gets 503 and is not asked for.
TEST_F(PageProxyTest, AStalledLookupDelaysNoOtherHost) {
  TestNameServer names({"other.zarn.test"});
  ASSERT_TRUE(names.Start());
  PageProxy::Limits limits;
  limits.connect_timeout_ms = 3 * kBoundMs;
  limits.max_pending_lookups = 3;
  limits.name_server = names.Address();
  PageProxy proxy(PageProxy::AddressLookup(), limits);
  ASSERT_EQ(PageProxy::kOk, proxy.Start());
  std::vector<int> waiting = {StartConnect(proxy, "stall.zarn.test", port_)};
  ASSERT_TRUE(names.WaitForAQueries("stall.zarn.test", 1, kBoundMs));
  const std::string auth = "Proxy-Authorization: " + Basic(proxy) + "\r\n\r\n";
  const std::string answer = Exchange(
      proxy.port(), "GET http://other.zarn.test:" + port_ + "/x HTTP/1.1\r\n" + auth);
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
  EXPECT_NE(std::string::npos, answer.find("name")) << answer;
  // The answered look-up has ended: two more names fit beside the stalled
  // one, a third not.
  for (const char* host : {"stall2.zarn.test", "stall3.zarn.test"}) {
    waiting.push_back(StartConnect(proxy, host, port_));
    ASSERT_TRUE(names.WaitForAQueries(host, 1, kBoundMs));
  }
  const std::string refused =
      Exchange(proxy.port(), "CONNECT stall4.zarn.test:" + port_ + " HTTP/1.1\r\n" + auth);
  EXPECT_EQ(0u, refused.find("HTTP/1.1 503")) << refused;
  for (int fd : waiting)
    close(fd);
  // Asked for later than the refusal: the refused name never was.
  const std::string again = Exchange(
      proxy.port(), "GET http://other.zarn.test:" + port_ + "/x?again HTTP/1.1\r\n" + auth);
  EXPECT_EQ(0u, again.find("HTTP/1.1 200")) << again;
  EXPECT_EQ(0, names.AQueries("stall4.zarn.test"));
}

// A look-up whose connections all went (closed, or timed out) ends at once:
// its name server hears nothing more of it, and its place under the bound
// is free again, so more abandoned look-ups than the bound in a row leave a
// later host its answer.
TEST_F(PageProxyTest, AnAbandonedLookupIsCancelledAndLeavesItsPlace) {
  TestNameServer names({"other.zarn.test"});
  ASSERT_TRUE(names.Start());
  PageProxy::Limits limits;
  // Tries 300 ms apart at first: a look-up left running asks again within
  // the test.
  limits.lookup_try_timeout_ms = 300;
  limits.connect_timeout_ms = 1000;
  limits.max_pending_lookups = 3;
  limits.name_server = names.Address();
  PageProxy proxy(PageProxy::AddressLookup(), limits);
  ASSERT_EQ(PageProxy::kOk, proxy.Start());
  const std::string auth = "Proxy-Authorization: " + Basic(proxy) + "\r\n\r\n";
  // The first is abandoned by its connect time-out, the others by their
  // clients closing.
  const std::string timed_out =
      Exchange(proxy.port(), "CONNECT stall0.zarn.test:" + port_ + " HTTP/1.1\r\n" + auth);
  EXPECT_EQ(0u, timed_out.find("HTTP/1.1 504")) << timed_out;
  const std::vector<std::string> closed = {"stall1.zarn.test", "stall2.zarn.test",
                                           "stall3.zarn.test"};
  for (const std::string& host : closed) {
    const int fd = StartConnect(proxy, host, port_);
    ASSERT_TRUE(names.WaitForAQueries(host, 1, kBoundMs)) << host;
    close(fd);
  }
  // A name asked for after the last close, and its own second try: each
  // abandoned look-up, older, would have tried again by then.
  const int later = StartConnect(proxy, "later.zarn.test", port_);
  ASSERT_TRUE(names.WaitForAQueries("later.zarn.test", 2, kBoundMs));
  const std::vector<TestNameServer::Query> queries = names.Queries();
  bool after_first_later = false;
  for (const TestNameServer::Query& query : queries) {
    if (query.name == "later.zarn.test")
      after_first_later = true;
    else if (after_first_later)
      ADD_FAILURE() << "asked for " << query.name << " after its look-up was abandoned";
  }
  // Four abandoned look-ups past a bound of three, one still waiting: the
  // next host is looked up and answered.
  const std::string answer =
      Exchange(proxy.port(), "GET http://other.zarn.test:" + port_ + "/x HTTP/1.1\r\n" + auth);
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
  close(later);
}

// One proxy listens on as many ports as the engine's script names, up to
// the bound; each port serves.
TEST_F(PageProxyTest, EveryListeningPortServesUpToTheBound) {
  for (std::size_t count : {std::size_t{0}, PageProxy::kMaxListenPorts + 1}) {
    PageProxy refused(PageProxy::AddressLookup{});
    EXPECT_EQ(PageProxy::kBadPortCount, refused.Start(count)) << count;
  }
  PageProxy proxy([](const std::string&) { return std::string(); });
  ASSERT_EQ(PageProxy::kOk, proxy.Start(PageProxy::kMaxListenPorts));
  ASSERT_EQ(PageProxy::kMaxListenPorts, proxy.ports().size());
  for (std::uint16_t port : proxy.ports()) {
    const std::string answer =
        Exchange(port, "GET http://localhost:" + port_ + "/x HTTP/1.1\r\nProxy-Authorization: " +
                           Basic(proxy) + "\r\n\r\n");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << port << ": " << answer;
  }
}

// The product's look-up: the address GetIpUrl puts in place of the host.
TEST(HttpDNSAddressForTest, TakesTheAddressOfTheRewrittenUrl) {
  zarn_testing::TempFolder temp;
  temp.WriteFile("zarntest_http_cache.json",
                 R"({"api.zarn.test": "127.0.0.2", "time": 1700000000, "enable": true})");
  zarn_testing::FakeClock clock{1700000000LL * 1000};
  auto core = std::make_shared<settings::CoreSettings>();
  core->data_folder = temp.path();
  auto resolver = std::make_unique<vorla::network::HttpDNSHelperPrivate>(core, 3, &clock);
  resolver->Stop();
  vorla::network::HttpDNSHelper helper(std::move(resolver));
  helper.Init("1.0.0.0", "zarntest", true, true);
  HttpDNSUrlMapper mapper(&helper);
  EXPECT_EQ("127.0.0.2", HttpDNSAddressFor(&mapper, "https://api.zarn.test:443/"));
  EXPECT_EQ("127.0.0.2", HttpDNSAddressFor(&mapper, "http://api.zarn.test:8080/"));
  EXPECT_EQ("", HttpDNSAddressFor(&mapper, "https://other.zarn.test:443/"));
  EXPECT_EQ("", HttpDNSAddressFor(&mapper, "https://127.0.0.1:443/"));
  EXPECT_EQ("", HttpDNSAddressFor(nullptr, "https://api.zarn.test:443/"));
}

}  // namespace
}  // namespace Corvane
