// The proxy test through the call layer against loopback HTTP CONNECT and
// SOCKS5 proxies: exactly the proxy given is used, credentials only when both
// parts are set, and invalid descriptions send nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IMCore/JWCall.h"
#include "ZariWrapper.h"
#include "proxy_test.h"
#include "quillet_test_support.h"
#include "testing/http/http_test_server.h"
#include "testing/proxy/loopback_proxy.h"
#include "testing/support/temp_folder.h"

namespace jw_chat {
namespace {

using testing_support::LogCapture;
using zarn_testing::LoopbackProxy;

class ProxyCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "no_proxy", "NO_PROXY"})
      environment_.Unset(name);
    // The target must be running before its port can go into the test host below. Its empty 204
    // answer is what a successful proxy test fetches.
    ASSERT_EQ(target_.Start(), zarn_testing::HttpTestServer::kOk);
    target_.Serve("GET", "/", zarn_testing::HttpResponse::Text(204, ""));
    ASSERT_TRUE(connect_.Start());
    ASSERT_TRUE(socks_.Start());
    base_chat::stn::ProxyTestSettings::SetTestHost("127.0.0.1:" + std::to_string(target_.port()));
    call_ = JWCallConcrete::GetInstance();
  }
  void TearDown() override {
    JWCallConcrete::ReleaseInstance();
    // The test host is a process-wide setting, so it is put back here. Names under .invalid are
    // reserved and never resolve, so later code in the process cannot reach a real host by
    // accident.
    base_chat::stn::ProxyTestSettings::SetTestHost("proxy-test.production.invalid");
  }

  zarn_testing::ScopedEnvironment environment_;
  // Declared before the servers and therefore destroyed after them, so log lines written while
  // they shut down still go to the capture.
  LogCapture log_;
  zarn_testing::HttpTestServer target_;
  LoopbackProxy connect_{LoopbackProxy::Kind::kHttpConnect};
  LoopbackProxy socks_{LoopbackProxy::Kind::kSocks5};
  JWCall* call_ = nullptr;
};

// Runs each row against the shared proxies and checks three views of it: the result code, what the
// proxy saw, and whether the target was reached.
TEST_F(ProxyCheck, DescriptionsAgainstProxies) {
  enum Proxy { kNone, kConnect, kSocks };
  struct Case {
    const char* name;
    int32_t type;
    Proxy proxy;  // which proxy the description names (its port)
    bool zeroPort;
    std::string user;
    std::string password;
    // Kept apart from the user and password sent, so a row can send the wrong ones: "connect,
    // wrong credentials" sends "bad" where "p w" is demanded, and expects result 0 with the
    // attempt still seen by the proxy.
    std::string demandUser;  // the proxy demands these credentials
    std::string demandPassword;
    bool refuse;
    // Expected.
    int32_t result;
    // True when the chosen proxy records a new tunnel for this row, which includes refused ones:
    // "connect refuses" has result 0 and still expects true.
    bool tunnelSeen;
    // False for "socks5, user without password": a user alone is not sent, and the test connects
    // without credentials.
    bool credentialsSeen;
  };
  // The last two rows are wrong in one point each. "port 0" names a real host and a valid type,
  // and "type 3" names a running proxy, so the bad value alone accounts for result 0 and the
  // absent tunnel.
  const Case cases[] = {
      {"direct", 0, kNone, false, "", "", "", "", false, 1, false, false},
      {"connect, credentials", 1, kConnect, false, "u", "p w", "u", "p w", false, 1, true, true},
      {"connect, wrong credentials", 1, kConnect, false, "u", "bad", "u", "p w", false, 0, true,
       true},
      {"connect, no credentials demanded", 1, kConnect, false, "", "", "", "", false, 1, true,
       false},
      {"connect refuses", 1, kConnect, false, "", "", "", "", true, 0, true, false},
      {"socks5, credentials", 2, kSocks, false, "u", "pw", "u", "pw", false, 1, true, true},
      {"socks5, user without password", 2, kSocks, false, "u", "", "", "", false, 1, true, false},
      {"socks5 refuses", 2, kSocks, false, "", "", "", "", true, 0, true, false},
      {"port 0", 1, kConnect, true, "", "", "", "", false, 0, false, false},
      {"type 3", 3, kSocks, false, "", "", "", "", false, 0, false, false},
  };
  // The proxies live through the whole table and their tunnel lists keep growing, so the count
  // seen so far is kept for each one and a row is judged by the growth.
  size_t connectTunnels = 0;
  size_t socksTunnels = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The direct row has no proxy of its own and watches the CONNECT one, which must see nothing.
    LoopbackProxy& proxy = c.proxy == kSocks ? socks_ : connect_;
    // Set again for each row, because the same proxy object still holds the demands and the
    // refusal of an earlier row.
    proxy.RequireCredentials(c.demandUser, c.demandPassword);
    proxy.SetRefuse(c.refuse);
    JWProxyInfo info;
    info.type = c.type;
    info.host = c.proxy == kNone ? "" : "127.0.0.1";
    info.port = c.proxy == kNone || c.zeroPort ? 0 : proxy.port();
    info.user = c.user;
    info.password = c.password;
    // Taken just before the call, so the check at the end of the row sees this row's request
    // alone.
    const size_t targetRequests = target_.RequestCount("/");
    EXPECT_EQ(call_->TestProxy(info), c.result);
    const std::vector<LoopbackProxy::Tunnel> tunnels = proxy.Tunnels();
    size_t& seen = c.proxy == kSocks ? socksTunnels : connectTunnels;
    EXPECT_EQ(tunnels.size() > seen, c.tunnelSeen);
    // Repeats the growth test because EXPECT does not stop the row: with no new tunnel, back()
    // would return an old one or read an empty vector.
    if (c.tunnelSeen && tunnels.size() > seen) {
      const LoopbackProxy::Tunnel& tunnel = tunnels.back();
      // When the credentials are refused, the proxy records this text in place of a target, so
      // there is no address to compare.
      if (tunnel.target != "(refused credentials)") {
        EXPECT_EQ(tunnel.target, "127.0.0.1:" + std::to_string(target_.port()));
      }
      EXPECT_EQ(tunnel.has_credentials, c.credentialsSeen);
      if (c.credentialsSeen) {
        EXPECT_EQ(tunnel.username, c.user);
        EXPECT_EQ(tunnel.password, c.password);
      }
    }
    // A reference to the proxy's own counter, updated even after a failed check, so one bad row
    // does not upset the next.
    seen = tunnels.size();
    // Works both ways: result 1 needs a request at the target, and result 0 must leave it
    // untouched.
    EXPECT_EQ(target_.RequestCount("/") > targetRequests, c.result == 1);
  }
  EXPECT_TRUE(log_.Contains("parameter is invalid"));
  // The password never reaches the log.
  EXPECT_FALSE(log_.Contains("p w"));
  // Both "p w" and "bad" are three bytes long, so the log shows the length and not the text.
  EXPECT_TRUE(log_.Contains("password:<redacted 3 bytes>"));
}

// Environment proxy variables never change the proxy the test uses.
TEST_F(ProxyCheck, EnvironmentProxiesAreIgnored) {
  // Both variables name running proxies, so a test that obeyed them would still succeed. The
  // result 1 alone would not show it; the connection counts do.
  environment_.Set("http_proxy", "http://127.0.0.1:" + std::to_string(connect_.port()));
  environment_.Set("ALL_PROXY", "socks5://127.0.0.1:" + std::to_string(socks_.port()));
  JWProxyInfo direct;
  EXPECT_EQ(call_->TestProxy(direct), 1);
  // Counts connections and not tunnels, so even a proxy contacted without a completed request
  // would be noticed.
  EXPECT_EQ(connect_.ConnectionCount() + socks_.ConnectionCount(), 0);
}

}  // namespace
}  // namespace jw_chat
