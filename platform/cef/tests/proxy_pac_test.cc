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
std::string Decide(QJSEngine* engine, const std::string& host) {
  QJSValue find = engine->globalObject().property("FindProxyForURL");
  const QJSValue answer = find.call(
      {QJSValue(QString::fromStdString("https://" + host + "/")), QString::fromStdString(host)});
  return answer.toString().toStdString();
}

TEST(ProxyPacTest, OnlyNamedHostsGoToTheirPortEverythingElseDirect) {
  std::vector<std::string> hosts;
  for (int i = 0; i < 7; ++i)
    hosts.push_back("h" + std::to_string(i) + ".zarn.test");
  hosts.push_back("API.Zarn.Test");
  hosts.push_back("api.zarn.test");             // the same name again
  hosts.push_back("bad\"name.test");            // could end the literal
  hosts.push_back("x.test\"});alert(1);({\"");  // or add code
  size_t dropped = 0;
  const std::vector<std::string> named = ProxiedHosts(hosts, &dropped);
  ASSERT_EQ(8u, named.size());
  EXPECT_EQ(0u, dropped);
  EXPECT_EQ(2u, ProxyPortsFor(named.size()));
  const std::string script = BuildProxyPac(named, {4001, 4002});
  ASSERT_FALSE(script.empty());
  EXPECT_EQ("", BuildProxyPac(named, {4001}));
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
    const char* host;
    const char* answer;
  } cases[] = {
      {"h0.zarn.test", "PROXY 127.0.0.1:4001"},  {"h4.zarn.test", "PROXY 127.0.0.1:4001"},
      {"h5.zarn.test", "PROXY 127.0.0.1:4002"},  {"api.zarn.test", "PROXY 127.0.0.1:4002"},
      {"API.ZARN.TEST", "PROXY 127.0.0.1:4002"}, {"other.test", "DIRECT"},
      {"127.0.0.1", "DIRECT"},                   {"constructor", "DIRECT"},
      {"__proto__", "DIRECT"},                   {"localhost", "DIRECT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.answer, Decide(&engine, c.host)) << c.host;
}

// One name past the bound is left out (and counted); the script still
// routes the ones it names.
TEST(ProxyPacTest, NamesPastTheBoundGoDirect) {
  std::vector<std::string> hosts;
  for (size_t i = 0; i <= kMaxProxiedHosts; ++i)
    hosts.push_back("h" + std::to_string(i) + ".zarn.test");
  size_t dropped = 0;
  const std::vector<std::string> named = ProxiedHosts(hosts, &dropped);
  EXPECT_EQ(kMaxProxiedHosts, named.size());
  EXPECT_EQ(1u, dropped);
  std::vector<std::uint16_t> ports;
  for (size_t i = 0; i < ProxyPortsFor(named.size()); ++i)
    ports.push_back(static_cast<std::uint16_t>(5000 + i));
  EnsureApplication();
  QJSEngine engine;
  ASSERT_FALSE(engine.evaluate(QString::fromStdString(BuildProxyPac(named, ports))).isError());
  EXPECT_EQ("PROXY 127.0.0.1:" + std::to_string(ports.back()),
            Decide(&engine, "h" + std::to_string(kMaxProxiedHosts - 1) + ".zarn.test"));
  EXPECT_EQ("DIRECT", Decide(&engine, "h" + std::to_string(kMaxProxiedHosts) + ".zarn.test"));
}

}  // namespace
}  // namespace cef
}  // namespace platform
