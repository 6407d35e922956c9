#include "platform/cef/proxy_pac.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>

#include <string>
#include <vector>

#include "platform/base/base64.h"

namespace platform {
namespace cef {
namespace {

// QJSEngine needs the process's application.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "proxy_pac_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);
  (void)application;
}

// The script as the engine runs it: FindProxyForURL(url, host).
std::string Decide(QJSEngine* engine, const std::string& url, const std::string& host) {
  QJSValue find = engine->globalObject().property("FindProxyForURL");
  const QJSValue answer =
      find.call({QJSValue(QString::fromStdString(url)), QString::fromStdString(host)});
  return answer.toString().toStdString();
}

// Each host:port group is a pair of its own: a host named without a port is
// proxied on the https and http ports only, one named with a port on that
// port only; every other port of a mapped host goes DIRECT, so that a page
// holding a host's other ports cannot use up the sockets of a proxy port.
TEST(ProxyPacTest, OnlyNamedPairsGoToTheirPortEverythingElseDirect) {
  std::vector<std::string> hosts;
  for (int i = 0; i < 3; ++i)
    hosts.push_back("h" + std::to_string(i) + ".zarn.test");
  hosts.push_back("API.Zarn.Test:8443");
  hosts.push_back("api.zarn.test:8443");        // the same pair again
  hosts.push_back("api.zarn.test:0");           // no such port
  hosts.push_back("api.zarn.test:65536");       // nor this
  hosts.push_back("api.zarn.test:08443");       // nor a second spelling
  hosts.push_back("api.zarn.test:");            // nor none
  hosts.push_back("bad\"name.test");            // could end the literal
  hosts.push_back("x.test\"});alert(1);({\"");  // or add code
  hosts.push_back("h0.zarn.test");              // pairs already named
  size_t dropped = 0;
  const std::vector<std::string> named = ProxiedPairs(hosts, &dropped);
  const std::vector<std::string> expected = {
      "h0.zarn.test:443", "h0.zarn.test:80", "h1.zarn.test:443", "h1.zarn.test:80",
      "h2.zarn.test:443", "h2.zarn.test:80", "api.zarn.test:8443"};
  EXPECT_EQ(expected, named);
  EXPECT_EQ(0u, dropped);
  // Each pair on a port of its own: its two schemes and two credentials
  // modes fill 24 of the engine's 32 connections to that port.
  EXPECT_EQ(7u, ProxyPortsFor(named.size()));
  const std::string script = BuildProxyPac(named, {4001, 4002, 4003, 4004, 4005, 4006, 4007});
  ASSERT_FALSE(script.empty());
  EXPECT_EQ("", BuildProxyPac(named, {4001, 4002, 4003, 4004, 4005, 4006}));
  std::string decoded;
  const std::string url = ProxyPacDataUrl(script);
  const std::string prefix = "data:application/x-ns-proxy-autoconfig;base64,";
  ASSERT_EQ(prefix, url.substr(0, prefix.size()));
  ASSERT_TRUE(platform::base::Base64Decode(url.substr(prefix.size()), &decoded));
  EXPECT_EQ(script, decoded);

  EnsureApplication();
  QJSEngine engine;
  const QJSValue loaded = engine.evaluate(QString::fromStdString(script));
  ASSERT_FALSE(loaded.isError()) << loaded.toString().toStdString();
  struct Case {
    const char* url;
    const char* host;
    const char* answer;
  } cases[] = {
      {"https://h0.zarn.test/", "h0.zarn.test", "PROXY 127.0.0.1:4001"},
      {"http://h0.zarn.test/x?y", "h0.zarn.test", "PROXY 127.0.0.1:4002"},
      {"http://h0.zarn.test:80/", "h0.zarn.test", "PROXY 127.0.0.1:4002"},
      // A pair is a host and a port, whatever the scheme.
      {"https://h0.zarn.test:80/", "h0.zarn.test", "PROXY 127.0.0.1:4002"},
      {"http://h0.zarn.test:443/", "h0.zarn.test", "PROXY 127.0.0.1:4001"},
      {"wss://h1.zarn.test/", "h1.zarn.test", "PROXY 127.0.0.1:4003"},
      {"ws://h2.zarn.test/", "h2.zarn.test", "PROXY 127.0.0.1:4006"},
      {"https://user:pw@h2.zarn.test/", "h2.zarn.test", "PROXY 127.0.0.1:4005"},
      {"https://api.zarn.test:8443/", "api.zarn.test", "PROXY 127.0.0.1:4007"},
      {"http://api.zarn.test:8443/", "api.zarn.test", "PROXY 127.0.0.1:4007"},
      {"https://API.ZARN.TEST:8443/", "API.ZARN.TEST", "PROXY 127.0.0.1:4007"},
      // One mapped host's other ports: each its own group, none proxied.
      {"https://h0.zarn.test:8443/", "h0.zarn.test", "DIRECT"},
      {"http://h0.zarn.test:81/", "h0.zarn.test", "DIRECT"},
      {"https://api.zarn.test/", "api.zarn.test", "DIRECT"},
      {"http://api.zarn.test/", "api.zarn.test", "DIRECT"},
      {"ftp://h0.zarn.test/", "h0.zarn.test", "DIRECT"},
      {"https://other.test/", "other.test", "DIRECT"},
      {"https://127.0.0.1/", "127.0.0.1", "DIRECT"},
      {"https://constructor/", "constructor", "DIRECT"},
      {"https://__proto__/", "__proto__", "DIRECT"},
      {"not a url", "h0.zarn.test", "DIRECT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.answer, Decide(&engine, c.url, c.host)) << c.url;
}

// Pairs past the bound are left out (and counted); the script still routes
// the ones it names.
TEST(ProxyPacTest, PairsPastTheBoundGoDirect) {
  std::vector<std::string> hosts;
  for (size_t i = 0; i < kMaxProxiedPairs / 2 + 1; ++i)
    hosts.push_back("h" + std::to_string(i) + ".zarn.test");
  size_t dropped = 0;
  const std::vector<std::string> named = ProxiedPairs(hosts, &dropped);
  EXPECT_EQ(kMaxProxiedPairs, named.size());
  EXPECT_EQ(2u, dropped);
  std::vector<std::uint16_t> ports;
  for (size_t i = 0; i < ProxyPortsFor(named.size()); ++i)
    ports.push_back(static_cast<std::uint16_t>(5000 + i));
  EnsureApplication();
  QJSEngine engine;
  ASSERT_FALSE(engine.evaluate(QString::fromStdString(BuildProxyPac(named, ports))).isError());
  const std::string last = "h" + std::to_string(kMaxProxiedPairs / 2 - 1) + ".zarn.test";
  EXPECT_EQ("PROXY 127.0.0.1:" + std::to_string(ports.back()),
            Decide(&engine, "http://" + last + "/", last));
  const std::string past = "h" + std::to_string(kMaxProxiedPairs / 2) + ".zarn.test";
  EXPECT_EQ("DIRECT", Decide(&engine, "https://" + past + "/", past));
}

}  // namespace
}  // namespace cef
}  // namespace platform
