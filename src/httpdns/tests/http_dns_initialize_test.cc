// The process-wide resolver starts once per process: each start runs in a
// fresh process of its own.
#include <gtest/gtest.h>

#include <thread>

#include "src/httpdns/http_dns_helper.h"
#include "src/httpdns/tests/fake_http_dns_service.h"
#include "src/settings/core_settings.h"
#include "testing/support/fresh_process.h"
#include "testing/support/temp_folder.h"

namespace {

using httpdns_test::FakeHttpDnsService;

// Production at 127.0.0.1:<port>, development at localhost:<port>: the Host
// header of the configuration request tells which one was chosen.
std::string ConfigHostChosenFor(const std::string& environment) {
  zarn_testing::TempFolder temp;
  FakeHttpDnsService service;
  EXPECT_TRUE(service.Start(temp.Path("ca.pem")));
  settings::CoreSettings core = service.MakeSettings(temp.path(), temp.Path("ca.pem"));
  core.environment = environment;
  core.builtins.httpdns.production_config_host = service.IpHost();
  core.builtins.httpdns.development_config_host = service.LocalHost();
  settings::SetCoreSettings(core);

  EXPECT_TRUE(vorla::network::HttpDNSHelper::Initialize());
  EXPECT_TRUE(service.server().WaitForRequests("/httpdns/config", 1, std::chrono::seconds(10)));
  vorla::network::StopHttpDNS();
  auto requests = service.server().RequestsTo("/httpdns/config");
  return requests.empty() ? std::string() : requests[0].Header("Host");
}

TEST(HttpDNSHelperInitialize, OnlineSelectsProduction) {
  ZARN_EXPECT_IN_A_FRESH_PROCESS(
      EXPECT_EQ(ConfigHostChosenFor("online").rfind("127.0.0.1:", 0), 0u));
}

TEST(HttpDNSHelperInitialize, AnyOtherCaseSelectsDevelopment) {
  ZARN_EXPECT_IN_A_FRESH_PROCESS(
      EXPECT_EQ(ConfigHostChosenFor("Online").rfind("localhost:", 0), 0u));
}

TEST(HttpDNSHelperInstance, SamePointerFromEveryThread) {
  vorla::network::IHttpDNSHelper* first = HttpDNSHelperInstance();
  vorla::network::IHttpDNSHelper* other = nullptr;
  std::thread thread([&] { other = HttpDNSHelperInstance(); });
  thread.join();
  EXPECT_EQ(first, other);
}

}  // namespace
