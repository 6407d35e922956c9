// The client end to end: page requests (login challenges, HttpDNS through
// the page proxy, a proxy given at start) and the engine's log.
#include "src/browser/tests/browser_e2e_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "src/httpdns/tests/fake_http_dns_service.h"

namespace browser_e2e {
namespace {

// A server's login challenge is cancelled: no credentials are sent, and the
// answer's own page shows instead of the request waiting for ever.
TEST_F(BrowserEndToEnd, AServersLoginChallengeIsCancelled) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  zarn_testing::HttpResponse challenge =
      zarn_testing::HttpResponse::Text(401, LoadPage("login_refused.html"), "text/html");
  challenge.headers.push_back({"WWW-Authenticate", "Basic realm=\"classroom\""});
  server.Serve("GET", "/login.html", challenge);
  const fs::path shown = data_ / "localpages" / "e2e" / "login_shown.txt";
  server.Handle("GET", "/shown", [shown](const zarn_testing::HttpRequest&) {
    std::ofstream(shown) << "shown";
    return zarn_testing::HttpResponse::Text(200, "ok");
  });
  WritePage("index.html", LoadPage("login.html", {{"AUTH_URL", server.Url("/login.html")}}));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:login-window=0 {\"window_id\":2}", "seen:login-page-shown=true"});
  const auto requests = server.RequestsTo("/login.html");
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

// HttpDNS: the resolver's cache maps api.zarn.test, a name no resolver of
// the system knows, to 127.0.0.2. The page's requests to that name reach the
// server there through the client's loopback proxy, keep the name in "Host"
// and the service referrer, and are reported with "use_httpdns": "1"; a
// request to a bare loopback address goes to 127.0.0.1 and is reported with
// "0". An https request to that name is tunnelled to the address and passes
// the engine's certificate check for the name. A stranger without the
// proxy's credential is refused.
TEST_F(BrowserEndToEnd, PageRequestsReachHttpDNSAddressesThroughTheProxyAndAreReported) {
  zarn_testing::HttpTestServer by_name;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_name.Start());
  zarn_testing::HttpTestServer by_address;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(by_name.port(), "127.0.0.2"));
  const char* const kPaths[] = {"/dns/get", "/dns/post", "/dns/fetch", "/dns/direct",
                                "/dns/stranger"};
  for (auto* server : {&by_name, &by_address}) {
    const std::string body = server == &by_name ? "name" : "address";
    for (const char* path : kPaths) {
      for (const char* method : {"GET", "POST"}) {
        zarn_testing::HttpResponse answer = zarn_testing::HttpResponse::Text(200, body);
        answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
        server->Serve(method, path, answer);
      }
    }
  }
  // https at the HttpDNS address only: the engine checks the certificate
  // against api.zarn.test, trusting the test authority from the user's
  // certificate store (a home of the test's own).
  zarn_testing::HttpTestServer tls(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, tls.Start(0, "127.0.0.2"));
  zarn_testing::HttpResponse secure = zarn_testing::HttpResponse::Text(200, "secure");
  secure.headers.push_back({"Access-Control-Allow-Origin", "*"});
  tls.Serve("GET", "/dns/secure", secure);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, tls.WriteCaCertificate(folder_.Path("ca.pem")));
  const std::string home = folder_.path() + "/home";
  fs::create_directories(home + "/.pki/nssdb");
  ASSERT_EQ(0, std::system(("certutil -d 'sql:" + home + "/.pki/nssdb' -N --empty-password && "
                            "certutil -d 'sql:" + home + "/.pki/nssdb' -A -t 'C,,' -n zarn_test -i '" +
                            folder_.Path("ca.pem") + "'")
                               .c_str()));
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  // An http referrer: the engine sends no https one to an http server.
  ASSERT_NO_FATAL_FAILURE(
      SendReportsTo(sink, R"("local_page_referrer":"http://www.zarn.test/",)"));
  folder_.WriteFile("data/e2e_http_cache.json",
                    R"({"api.zarn.test":"127.0.0.2","enable":true,"time":)" +
                        std::to_string(std::time(nullptr)) + "}");
  const std::string port = std::to_string(by_name.port());
  const std::string tls_port = std::to_string(tls.port());
  // The ports the classroom uses on the host, beside its scheme's.
  AddAppJsonMembers(R"("httpdns_preresolve_hosts":["api.zarn.test:)" + port +
                    R"(","api.zarn.test:)" + tls_port + R"("],)");
  WritePage("index.html", LoadPage("http_dns.html", {{"PORT", port}, {"TLS_PORT", tls_port}}));
  ASSERT_EQ(0, RunClient(90, LoadPage("proxy_stranger.sh", {{"PORT", port}}), "HOME='" + home + "'"))
      << ReadAll(fs::path(folder_.path()) / "client.out") << ClientLog();
  ExpectSeen({"seen:dns-get=200:address", "seen:dns-post=200:address",
              "seen:dns-fetch=200:address", "seen:dns-secure=200:secure",
              "seen:dns-direct=200:name", "seen:probed=true"});
  const auto requests = by_address.RequestsTo("/dns/get");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("api.zarn.test:" + port, requests[0].Header("Host"));
  EXPECT_EQ("http://www.zarn.test/", requests[0].Header("Referer"));
  EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
  EXPECT_EQ("body", by_address.RequestsTo("/dns/post").at(0).body);
  const auto reported = [&](const std::string& url, const std::string& use_httpdns) {
    return !WaitForEventContent(sink, "network_request", [&](const Json::Value& content) {
              return content["url"].asString() == url &&
                     content["use_httpdns"].asString() == use_httpdns &&
                     content["code"].asString() == "200" &&
                     content["result"].asString() == "success";
            }).isNull();
  };
  for (const char* path : {"/dns/get", "/dns/post", "/dns/fetch"}) {
    EXPECT_TRUE(reported("http://api.zarn.test:" + port + path, "1")) << path;
    EXPECT_EQ(0u, by_name.RequestCount(path)) << path;
  }
  EXPECT_TRUE(reported("https://api.zarn.test:" + tls_port + "/dns/secure", "1"));
  EXPECT_EQ("api.zarn.test:" + tls_port, tls.RequestsTo("/dns/secure").at(0).Header("Host"));
  EXPECT_TRUE(reported("http://127.0.0.1:" + port + "/dns/direct", "0"));
  EXPECT_EQ(0u, by_address.RequestCount("/dns/direct"));
  // Both of the stranger's tries got 407 and reached no server.
  EXPECT_EQ("407 407\n", ReadAll(fs::path(folder_.path()) / "stranger.txt"));
  EXPECT_EQ(0u, by_name.RequestCount("/dns/stranger") + by_address.RequestCount("/dns/stranger"));
}

// A server on a loopback address that answers a plain http request for
// |answer_path| with "address" and holds every other connection open without
// a byte: a TLS handshake (what a server that hangs on the handshake does to
// an https request) and any other request alike.
class HoldingServer {
 public:
  explicit HoldingServer(std::string answer_path = std::string())
      : answer_path_(std::move(answer_path)) {}
  ~HoldingServer() {
    if (thread_.joinable()) {
      char stop = 1;
      (void)!write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
      if (fd >= 0)
        close(fd);
    }
  }

  bool Start(const char* address, std::uint16_t port = 0) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address, &where.sin_addr);
    const int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 ||
        listen(listen_fd_, 128) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
      return false;
    socklen_t length = sizeof(where);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
    thread_ = std::thread([this] { Loop(); });
    return true;
  }
  std::uint16_t port() const { return port_; }

  // Waits until |count| connections are held at once.
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_.size() >= count; });
  }
  // The connections held so far, those given up since included.
  std::size_t ever_held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ever_held_;
  }
  // The heads of the requests answered.
  std::vector<std::string> answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

 private:
  void Loop() {
    std::vector<int> fresh;
    for (;;) {
      std::vector<pollfd> polled = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : held_)
          polled.push_back({fd, POLLIN, 0});
      }
      const std::size_t first_fresh = polled.size();
      for (int fd : fresh)
        polled.push_back({fd, POLLIN, 0});
      if (poll(polled.data(), polled.size(), -1) < 0)
        continue;
      if (polled[0].revents)
        break;
      if (polled[1].revents & POLLIN) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
          fresh.push_back(fd);
      }
      for (std::size_t i = 2; i < first_fresh; ++i) {
        // A held connection the peer gave up on.
        char byte;
        if (polled[i].revents && recv(polled[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          held_.erase(std::find(held_.begin(), held_.end(), polled[i].fd));
          close(polled[i].fd);
          changed_.notify_all();
        }
      }
      for (std::size_t i = first_fresh; i < polled.size(); ++i) {
        if (!polled[i].revents)
          continue;
        const int fd = polled[i].fd;
        char head[4096];
        const ssize_t got = recv(fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT);
        const std::string text(head, got > 0 ? static_cast<std::size_t>(got) : 0);
        const bool handshake = got > 0 && head[0] == 0x16;
        const bool whole_head = text.find("\r\n\r\n") != std::string::npos;
        if (got > 0 && !handshake && !whole_head && text.size() < sizeof(head))
          continue;
        fresh.erase(std::find(fresh.begin(), fresh.end(), fd));
        if (got <= 0) {
          close(fd);
          continue;
        }
        if (!handshake && !answer_path_.empty() &&
            text.find("GET " + answer_path_) == 0) {
          recv(fd, head, text.size(), MSG_DONTWAIT);
          static const char kAnswer[] =
              "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 7\r\n"
              "Connection: close\r\n\r\naddress";
          (void)!send(fd, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL);
          close(fd);
          std::lock_guard<std::mutex> lock(mutex_);
          answered_.push_back(text);
          continue;
        }
        // Read what came, so that only the peer's end shows as readable.
        recv(fd, head, text.size(), MSG_DONTWAIT);
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(fd);
        ++ever_held_;
        changed_.notify_all();
      }
    }
    for (int fd : fresh)
      close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : held_)
      close(fd);
    held_.clear();
  }

  const std::string answer_path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> held_;
  std::size_t ever_held_ = 0;
  std::vector<std::string> answered_;
};

// A page holds six requests on each group that never answers (the engine's
// limit per group): six hosts on one port each (36 in all), or one host on
// seven ports (42), as plain http without cookies; or one host on one port
// in both schemes and both credentials modes (24), and api.zarn.test's own
// https in both modes and http with credentials (18), on servers that never
// answer nor finish a TLS handshake. The hanging hosts and api.zarn.test are HttpDNS hosts, and the
// ports the classroom uses on them go through the page proxy: the engine's
// limit of connections per proxy server must still leave room for
// api.zarn.test, whose plain request is answered while the others hang, not
// once the engine's TLS connect jobs give up (30 s) and free their
// connections. Ports of a mapped host that the classroom does not use go
// DIRECT (the engine is told the hanging hosts' address, as a system
// resolver would), so they hang there and hold none of the proxy's
// connections.
struct HangingCase {
  const char* name;
  int hosts;
  int ports;
  // Each hanging URL in http and https, with and without credentials; and
  // api.zarn.test's https in both modes.
  bool both_schemes_and_modes;
  const char* proxy_line;
};

void PrintTo(const HangingCase& c, std::ostream* out) {
  *out << c.name;
}

class HangingGroups : public BrowserEndToEnd,
                      public ::testing::WithParamInterface<HangingCase> {};

TEST_P(HangingGroups, AHostsRequestIsAnsweredWhile36OthersHang) {
  const HangingCase& c = GetParam();
  // Plain http rows: test servers that hold "/hang". Both schemes: servers
  // that hold every connection, api.zarn.test's answering its plain
  // "/dns/get" only.
  zarn_testing::HttpTestServer by_address;
  HoldingServer holding_address("/dns/get");
  zarn_testing::HttpResponse answer = zarn_testing::HttpResponse::Text(200, "address");
  answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
  if (c.both_schemes_and_modes) {
    ASSERT_TRUE(holding_address.Start("127.0.0.2"));
  } else {
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(0, "127.0.0.2"));
    by_address.Serve("GET", "/dns/get", answer);
  }
  zarn_testing::HttpRouteOptions hold;
  hold.hold_until_released = true;
  hold.release_bound = std::chrono::seconds(240);
  std::vector<std::unique_ptr<zarn_testing::HttpTestServer>> hanging;
  std::vector<std::unique_ptr<HoldingServer>> holding;
  std::vector<std::uint16_t> hanging_ports;
  for (int p = 0; p < c.ports; ++p) {
    if (c.both_schemes_and_modes) {
      holding.push_back(std::make_unique<HoldingServer>());
      ASSERT_TRUE(holding.back()->Start("127.0.0.3"));
      hanging_ports.push_back(holding.back()->port());
    } else {
      hanging.push_back(std::make_unique<zarn_testing::HttpTestServer>());
      ASSERT_EQ(zarn_testing::HttpTestServer::kOk, hanging.back()->Start(0, "127.0.0.3"));
      hanging.back()->Serve("GET", "/hang", answer, hold);
      hanging_ports.push_back(hanging.back()->port());
    }
  }
  const std::string port =
      std::to_string(c.both_schemes_and_modes ? holding_address.port() : by_address.port());
  const std::string used_port = std::to_string(hanging_ports[0]);
  std::string cache = R"({"api.zarn.test":"127.0.0.2",)";
  std::string used = R"("httpdns_preresolve_hosts":["api.zarn.test:)" + port + "\"";
  std::string urls;
  const auto add_url = [&](const std::string& url, bool credentials) {
    urls += std::string(urls.empty() ? "" : ",") + "['" + url + "'," +
            (credentials ? "true" : "false") + "]";
  };
  // Groups per hanging host:port pair: http without cookies, or both
  // schemes in both credentials modes.
  const std::vector<std::pair<const char*, bool>> groups =
      c.both_schemes_and_modes
          ? std::vector<std::pair<const char*, bool>>{{"http", false},
                                                      {"http", true},
                                                      {"https", false},
                                                      {"https", true}}
          : std::vector<std::pair<const char*, bool>>{{"http", false}};
  for (int h = 1; h <= c.hosts; ++h) {
    const std::string host = "hang" + std::to_string(h) + ".zarn.test";
    cache += "\"" + host + R"(":"127.0.0.3",)";
    used += ",\"" + host + ":" + used_port + "\"";
    for (std::uint16_t hanging_port : hanging_ports) {
      for (const auto& group : groups) {
        add_url(std::string(group.first) + "://" + host + ":" + std::to_string(hanging_port) +
                    "/hang",
                group.second);
      }
    }
  }
  // api.zarn.test's own https in both modes and http with credentials, on
  // the proxy port it shared with the hanging pair while two pairs shared
  // one; its plain http without credentials is the request that must pass.
  if (c.both_schemes_and_modes) {
    add_url("https://api.zarn.test:" + port + "/hold", false);
    add_url("https://api.zarn.test:" + port + "/hold", true);
    add_url("http://api.zarn.test:" + port + "/hold", true);
  }
  folder_.WriteFile("data/e2e_http_cache.json", cache + R"("enable":true,"time":)" +
                                                    std::to_string(std::time(nullptr)) + "}");
  AddAppJsonMembers(used + "],");
  WritePage("index.html",
            LoadPage("hanging_hosts.html", {{"PORT", port}, {"HANG_URLS", urls}}));
  // Once every group's requests hang in the servers, the page asks the other
  // host.
  const size_t per_server = 6u * groups.size() * static_cast<size_t>(c.hosts);
  const size_t at_address = c.both_schemes_and_modes ? 18u : 0u;
  bool all_hung = true;
  std::thread watcher([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    const auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
          deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    };
    for (const auto& server : hanging)
      all_hung = all_hung && server->WaitForRequests("/hang", per_server, left());
    for (const auto& server : holding)
      all_hung = all_hung && server->WaitForHeld(per_server, left());
    if (at_address > 0)
      all_hung = all_hung && holding_address.WaitForHeld(at_address, left());
    WritePage("hung.txt", "hung");
  });
  const int code = RunClient(200, std::string(),
                             R"(QTWEBENGINE_CHROMIUM_FLAGS='"--host-resolver-rules=MAP )"
                             R"(hang*.zarn.test 127.0.0.3"')");
  watcher.join();
  size_t reached = 0;
  for (const auto& server : hanging) {
    reached += server->RequestCount("/hang");
    server->ReleaseHeld("/hang");
  }
  for (const auto& server : holding)
    reached += server->ever_held();
  ASSERT_EQ(0, code) << ReadAll(fs::path(folder_.path()) / "client.out") << ClientLog();
  EXPECT_TRUE(all_hung);
  EXPECT_EQ(per_server * c.ports, reached);
  // The answer came while every held request still hung.
  ExpectSeen({"seen:hung=true", "seen:other=200:address", "seen:ended-meanwhile=0", c.proxy_line});
  if (c.both_schemes_and_modes) {
    EXPECT_EQ(at_address, holding_address.ever_held());
    ASSERT_EQ(1u, holding_address.answered().size());
    EXPECT_NE(std::string::npos,
              holding_address.answered()[0].find("\r\nHost: api.zarn.test:" + port + "\r\n"))
        << holding_address.answered()[0];
  } else {
    EXPECT_EQ("api.zarn.test:" + port, by_address.RequestsTo("/dns/get").at(0).Header("Host"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    BrowserEndToEnd,
    HangingGroups,
    ::testing::Values(
        // 7 hosts on 443 and 80, and on the port they are used on: 21 pairs.
        HangingCase{"SixHostsOnePortEach", 6, 1, false,
                    "for 21 HttpDNS host:port pairs over 21 ports"},
        // 2 hosts on 443 and 80, and on the one port each is used on: 6 pairs.
        HangingCase{"OneHostOnSevenPorts", 1, 7, false,
                    "for 6 HttpDNS host:port pairs over 6 ports"},
        // 42 requests in 7 groups of two pairs: the hanging one in 4 groups,
        // api.zarn.test's in 3 (the plain request takes its fourth).
        HangingCase{"BothSchemesAndModesOfOnePair", 1, 1, true,
                    "for 6 HttpDNS host:port pairs over 6 ports"}),
    [](const ::testing::TestParamInfo<HangingCase>& info) { return info.param.name; });

// A first run: no HttpDNS cache yet. The hosts the deployment has HttpDNS
// serve are in the engine's proxy script all the same, so the page's
// requests to such a host go through the page proxy from the start, fail
// while neither HttpDNS nor the system knows the name, and reach the host's
// HttpDNS address as soon as the resolver has it.
TEST_F(BrowserEndToEnd, AFirstRunWithoutCacheUsesHttpDNSOnceResolved) {
  zarn_testing::HttpTestServer by_address;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(0, "127.0.0.2"));
  zarn_testing::HttpResponse answer = zarn_testing::HttpResponse::Text(200, "address");
  answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
  by_address.Serve("GET", "/dns/get", answer);
  httpdns_test::FakeHttpDnsService dns;
  ASSERT_TRUE(dns.Start(folder_.Path("dns_ca.pem")));
  dns.SetConfig({"api.zarn.test"}, 1);
  dns.SetAddresses({{"api.zarn.test", {"127.0.0.2"}}});
  ASSERT_FALSE(fs::exists(fs::path(folder_.path()) / "data" / "e2e_http_cache.json"));
  const std::string port = std::to_string(by_address.port());
  AddAppJsonMembers(R"("httpdns_preresolve_hosts":["api.zarn.test:)" + port + R"("],)" +
                    R"("httpdns_development_config_host":")" + dns.LocalHost() + R"(",)" +
                    R"("httpdns_default_service_ip":")" + dns.IpHost() + R"(",)" +
                    R"("httpdns_client_ip_lookup_host":")" + dns.IpHost() + R"(",)" +
                    R"("httpdns_account_id":")" + httpdns_test::kAccount + R"(",)" +
                    R"("httpdns_signing_secret":")" + httpdns_test::kSecret + R"(",)" +
                    R"("httpdns_resolve_scheme":"https","httpdns_startup_attempt_wait_ms":3000,)" +
                    R"("ca_bundle":")" + folder_.Path("dns_ca.pem") + R"(",)");
  WritePage("index.html", LoadPage("first_run_http_dns.html", {{"PORT", port}}));
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out")
                               << ClientLog();
  ExpectSeen({"seen:first-run=200:address", "page proxy on 127.0.0.1:"});
  EXPECT_EQ("api.zarn.test:" + port, by_address.RequestsTo("/dns/get").at(0).Header("Host"));
}

// The engine's log takes every console line of every frame, and a line's
// source is what the writing script calls itself. A classroom page that
// writes its console, and a foreign frame that loops console.error of
// 64 KiB both as itself and from code it names a classroom script
// ("//# sourceURL=zarn://classroom/..."), leave the log's files under their
// bound: every line is cut, the classroom page's own lines are all kept,
// and the frame's lines under either name only up to that name's rate.
// (The turn-over at the file's bound is the runtime log's unit test's.)
TEST_F(BrowserEndToEnd, AFloodingFrameCannotFillTheLogFolder) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  // Past two minutes' rate of each name, each line far past the cut.
  constexpr int kFrameLines = 2 * platform::cef::kOtherConsoleLinesPerMinute + 10;
  constexpr int kBorrowedLines = 2 * platform::cef::kClassroomConsoleLinesPerMinute + 10;
  server.Serve("GET", "/flood.html",
               zarn_testing::HttpResponse::Text(
                   200,
                   "<!DOCTYPE html><html><body><script>var line = 'FRAME-FLOOD ' + "
                   "'f'.repeat(64 * 1024); for (var i = 0; i < " +
                       std::to_string(kFrameLines) +
                       "; ++i) console.error(line); var borrowed = 'BORROWED-FLOOD ' + "
                       "'b'.repeat(64 * 1024); for (var i = 0; i < " +
                       std::to_string(kBorrowedLines) +
                       "; ++i) eval('console.error(borrowed);\\n//# sourceURL=zarn://classroom/"
                       "js/app.js'); parent.postMessage('flooded', '*');"
                       "</script></body></html>",
                   "text/html"));
  // A classroom page's own console, well within its rate, written first.
  constexpr size_t kPageLines = 100;
  WritePage("index.html",
            LoadPage("console_flood.html", {{"FRAME_URL", server.BaseUrl() + "/flood.html"},
                                            {"PAGE_LINES", std::to_string(kPageLines)},
                                            {"FRAME_LINE_KIB", "64"}}));
  const auto started = std::chrono::steady_clock::now();
  const int code = RunClient(180);
  // Each name's count starts afresh at the first line a minute after its
  // last start, so a run of m whole minutes spans at most m + 1 of them (a
  // slow build's run may take minutes); never fewer than two, whenever the
  // minute turned.
  const auto minutes = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started)
          .count());
  const unsigned windows = minutes + 2;
  ASSERT_EQ(0, code) << ClientLog()
                     << ReadAll(fs::path(folder_.path()) / "client.out").substr(0, 20000);
  ExpectSeen({"seen:frame=true"});
  size_t total = 0;
  size_t longest = 0;
  std::map<std::string, size_t> lines_of;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_ / "logs" / "e2e", error)) {
    const std::string name = entry.path().filename().string();
    // The file and its older copy "<pid>_zarn_debug.1.log".
    if (name.find("_zarn_debug.") == std::string::npos)
      continue;
    total += fs::file_size(entry.path());
    std::istringstream lines(ReadAll(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      longest = std::max(longest, line.size());
      for (const char* mark : {"CLASSROOM-FLOOD", "FRAME-FLOOD", "BORROWED-FLOOD"}) {
        if (line.find(mark) != std::string::npos)
          ++lines_of[mark];
      }
    }
  }
  EXPECT_LE(total, 2 * platform::cef::kRuntimeLogFileBytes);
  // The prefix and the note of the cut come on top of the message.
  EXPECT_LE(longest, platform::cef::kRuntimeLogMessageBytes + 100);
  EXPECT_EQ(kPageLines, lines_of["CLASSROOM-FLOOD"]);
  EXPECT_GT(lines_of["FRAME-FLOOD"], 0u);
  EXPECT_GT(lines_of["BORROWED-FLOOD"], 0u);
  // At most a minute's worth of each per minute the run spanned.
  EXPECT_LE(lines_of["FRAME-FLOOD"], windows * platform::cef::kOtherConsoleLinesPerMinute);
  EXPECT_LE(lines_of["CLASSROOM-FLOOD"] + lines_of["BORROWED-FLOOD"],
            windows * platform::cef::kClassroomConsoleLinesPerMinute);
}

// A proxy given at start (in the engine's switches) is kept: page requests
// go to it by name, with the login the page stored (SetProxy), and none
// reaches the HttpDNS address. The page's request is reported although the
// page closes the window as soon as it has its answer.
TEST_F(BrowserEndToEnd, AProxyGivenAtStartIsKept) {
  zarn_testing::LoopbackProxy given(zarn_testing::LoopbackProxy::Kind::kHttpConnect);
  ASSERT_TRUE(given.Start());
  given.RequireCredentials("given", "secret");
  zarn_testing::HttpTestServer by_address(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(0, "127.0.0.2"));
  folder_.WriteFile("data/e2e_http_cache.json",
                    R"({"api.zarn.test":"127.0.0.2","enable":true,"time":)" +
                        std::to_string(std::time(nullptr)) + "}");
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_NO_FATAL_FAILURE(SendReportsTo(sink));
  const std::string port = std::to_string(by_address.port());
  WritePage("index.html", LoadPage("given_proxy.html", {{"PORT", port}}));
  ASSERT_EQ(0, RunClient(90, std::string(),
                         "QTWEBENGINE_CHROMIUM_FLAGS='--proxy-server=http://127.0.0.1:" +
                             std::to_string(given.port()) + "'"))
      << ReadAll(fs::path(folder_.path()) / "client.out") << ClientLog();
  // The given proxy tunnels only to loopback names, so it refuses this one.
  ExpectSeen({"seen:set-proxy=0 {\"ret\":false}", "seen:given=0",
              "a proxy given at start is kept"});
  bool asked_with_login = false;
  for (const auto& tunnel : given.Tunnels()) {
    EXPECT_EQ("api.zarn.test:" + port, tunnel.target);
    asked_with_login |= tunnel.has_credentials && tunnel.username == "given" &&
                        tunnel.password == "secret";
  }
  EXPECT_TRUE(asked_with_login);
  EXPECT_EQ(0u, by_address.Requests().size());
  EXPECT_EQ(std::string::npos, ClientLog().find("page proxy on"));
  // The refused request ended before the page closed its window in reply,
  // so its report was due and reached the log service before the client quit.
  const Json::Value report =
      WaitForEventContent(sink, "network_request", [&](const Json::Value& content) {
        return content["url"].asString() == "https://api.zarn.test:" + port + "/dns/given";
      });
  ASSERT_FALSE(report.isNull()) << "no report of the page's request";
  EXPECT_EQ("0", report["use_httpdns"].asString());
  EXPECT_EQ("0", report["code"].asString());
  EXPECT_EQ("fail", report["result"].asString());
}

}  // namespace
}  // namespace browser_e2e
