// The client end to end: page requests (login challenges, HttpDNS through
// the page proxy, a proxy given at start) and the engine's log.
#include "src/browser/tests/browser_e2e_fixture.h"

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

// A page holds six requests on each of six hosts that never answer (36 in
// all, the engine's limit per host on each). All seven hosts, the hanging
// ones and api.zarn.test, are HttpDNS hosts and so go through the page
// proxy: the engine's limit of connections per proxy server must still leave
// room for the seventh host, whose request is answered while the 36 hang.
TEST_F(BrowserEndToEnd, AHostsRequestIsAnsweredWhile36OthersHang) {
  zarn_testing::HttpTestServer by_address;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(0, "127.0.0.2"));
  zarn_testing::HttpResponse answer = zarn_testing::HttpResponse::Text(200, "address");
  answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
  by_address.Serve("GET", "/dns/get", answer);
  zarn_testing::HttpTestServer hanging;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, hanging.Start(0, "127.0.0.3"));
  zarn_testing::HttpRouteOptions hold;
  hold.hold_until_released = true;
  hold.release_bound = std::chrono::seconds(240);
  hanging.Serve("GET", "/hang", answer, hold);
  std::string cache = R"({"api.zarn.test":"127.0.0.2",)";
  for (int i = 1; i <= 6; ++i)
    cache += "\"hang" + std::to_string(i) + R"(.zarn.test":"127.0.0.3",)";
  folder_.WriteFile("data/e2e_http_cache.json",
                    cache + R"("enable":true,"time":)" + std::to_string(std::time(nullptr)) + "}");
  WritePage("index.html",
            LoadPage("hanging_hosts.html", {{"PORT", std::to_string(by_address.port())},
                                            {"HANG_PORT", std::to_string(hanging.port())}}));
  // Once all 36 hang in the server, the page asks the other host.
  bool all_hung = false;
  std::thread watcher([&] {
    all_hung = hanging.WaitForRequests("/hang", 36, std::chrono::seconds(90));
    WritePage("hung.txt", "hung");
  });
  const int code = RunClient(200);
  watcher.join();
  hanging.ReleaseHeld("/hang");
  ASSERT_EQ(0, code) << ReadAll(fs::path(folder_.path()) / "client.out") << ClientLog();
  EXPECT_TRUE(all_hung) << hanging.RequestCount("/hang") << " of 36 reached the server";
  ExpectSeen({"seen:hung=true", "seen:other=200:address", "seen:ended-meanwhile=0",
              "for 7 HttpDNS hosts over 2 ports"});
  EXPECT_EQ("api.zarn.test:" + std::to_string(by_address.port()),
            by_address.RequestsTo("/dns/get").at(0).Header("Host"));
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
  const int code = RunClient(180);
  ASSERT_EQ(0, code) << ClientLog()
                     << ReadAll(fs::path(folder_.path()) / "client.out").substr(0, 20000);
  ExpectSeen({"seen:frame=true"});
  size_t total = 0;
  size_t longest = 0;
  std::map<std::string, size_t> lines_of;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_ / "logs" / "e2e", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_zarn_debug.log") == std::string::npos)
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
  // At most two minutes' worth of each, whenever the minute turned.
  EXPECT_LE(lines_of["FRAME-FLOOD"], 2u * platform::cef::kOtherConsoleLinesPerMinute);
  EXPECT_LE(lines_of["CLASSROOM-FLOOD"] + lines_of["BORROWED-FLOOD"],
            2u * platform::cef::kClassroomConsoleLinesPerMinute);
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
