/*
 * Drives the resolver against a fake service and checks its status bits, its addresses and the
 * requests it sent. The fixture starts the service and prepares settings that point to it; a test
 * then scripts answers or failures, builds a resolver and calls Init. With false as its last
 * argument Init does its work before it returns, so results can be checked at once. With true,
 * loops go on in the background until Stop or the destructor, and the tests wait for request
 * counts instead. The cache file in the fixture's folder is shared by the resolvers that one test
 * builds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "src/httpdns/http_dns_helper_private.h"
#include "src/httpdns/tests/fake_http_dns_service.h"
#include "src/settings/core_settings.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace vorla {
namespace network {
namespace {

using httpdns_test::FakeHttpDnsService;

// The fake clock's time in seconds; the clock itself takes milliseconds. The cache fixture carries
// the same time, so its age is zero when it is loaded.
constexpr int64_t kNowSeconds = 1700000000;
const char kConfigPath[] = "/httpdns/config";

// Gives the first requests to a route the failing status, after which the route answers as usual.
// FailingTimes(2) fails requests one and two and lets the third through.
zarn_testing::HttpRouteOptions FailingTimes(int times, int status = 500) {
  zarn_testing::HttpRouteOptions options;
  options.status_sequence.assign(times, status);
  return options;
}

class ResolverTest : public ::testing::Test {
 protected:
  // The service must be running before settings are made from it. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    ca_path_ = temp_.Path("ca.pem");
    ASSERT_TRUE(service_.Start(ca_path_));
    settings_ = service_.MakeSettings(temp_.path(), ca_path_);
    service_.SetConfig({"a.example"}, 1);
    service_.SetAddresses({{"a.example", {"10.0.0.2"}}});
  }

  // The settings are copied here, so a change to settings_ only counts if it is made before this
  // call. The clock is passed by pointer, so a test can still move it later.
  std::unique_ptr<HttpDNSHelperPrivate> MakeResolver() {
    return std::make_unique<HttpDNSHelperPrivate>(
        std::make_shared<settings::CoreSettings>(settings_), 1, &clock_);
  }

  // A fresh cache that knows a.example at 10.0.0.1, with the service enabled.
  void WriteCacheFixture() {
    temp_.WriteFile("zarntest_http_cache.json",
                    R"({"a.example": "10.0.0.1", "time": )" + std::to_string(kNowSeconds) +
                        R"(, "enable": true})");
  }

  zarn_testing::TempFolder temp_;
  zarn_testing::FakeClock clock_{kNowSeconds * 1000};
  FakeHttpDnsService service_;
  std::string ca_path_;
  settings::CoreSettings settings_;
};

TEST_F(ResolverTest, EachFailureAddsItsBitAndKeepsTheData) {
  struct Case {
    const char* label;
    std::function<void(FakeHttpDnsService&)> script;
    int status;
    std::vector<std::string> a_ips;
    // Rows that leave this out expect the client address to be learned; the two rows about the
    // client answer expect it to be empty.
    std::string client_ip = "198.51.100.7";
  } cases[] = {
      {"all answers good", [](FakeHttpDnsService&) {}, 0, {"10.0.0.2"}},
      {"client address fails",
       [](FakeHttpDnsService& s) { s.Script("/cityjson", FailingTimes(1)); },
       kStatusClientIpFailed, {"10.0.0.2"}, ""},
      {"client answer without an address",
       [](FakeHttpDnsService& s) { s.SetClientIpBody("no address here"); }, 0, {"10.0.0.2"}, ""},
      {"service addresses fail",
       [](FakeHttpDnsService& s) { s.Script(FakeHttpDnsService::ServiceIpsPath(), FailingTimes(1)); },
       kStatusServiceIpsFailed, {"10.0.0.2"}},
      {"service answer not JSON", [](FakeHttpDnsService& s) { s.SetServiceIpsBody("<html>"); },
       kStatusServiceIpsNotJson, {"10.0.0.2"}},
      {"service list empty",
       [](FakeHttpDnsService& s) { s.SetServiceIpsBody(R"({"service_ip": []})"); },
       kStatusServiceIpsMissing, {"10.0.0.2"}},
      {"service list of the wrong kind",
       [](FakeHttpDnsService& s) { s.SetServiceIpsBody(R"({"service_ip": {"a": "10.0.0.1"}})"); },
       kStatusServiceIpsMissing, {"10.0.0.2"}},
      {"service list without an address",
       [](FakeHttpDnsService& s) {
         s.SetServiceIpsBody(R"({"service_ip": ["evil.example/x?", 7]})");
       },
       kStatusServiceIpsMissing, {"10.0.0.2"}},
      {"configuration fails once, the fallback answers",
       [](FakeHttpDnsService& s) { s.Script(kConfigPath, FailingTimes(1)); }, kStatusConfigFailed,
       {"10.0.0.2"}},
      {"configuration fails three times",
       [](FakeHttpDnsService& s) { s.Script(kConfigPath, FailingTimes(3)); },
       kStatusConfigFailed | kStatusConfigFailedRepeatedly, {"10.0.0.2"}},
      {"configuration not JSON", [](FakeHttpDnsService& s) { s.SetConfigBody("{"); },
       kStatusConfigNoData, {"10.0.0.2"}},
      {"configuration data a text",
       [](FakeHttpDnsService& s) { s.SetConfigBody(R"({"data": "x"})"); }, kStatusConfigNoData,
       {"10.0.0.2"}},
      {"configuration data empty", [](FakeHttpDnsService& s) { s.SetConfigBody(R"({"data": {}})"); },
       kStatusConfigNoData, {"10.0.0.2"}},
      {"configuration without domains",
       [](FakeHttpDnsService& s) { s.SetConfigBody(R"({"data": {"enable": 1}})"); },
       kStatusConfigNoDomains, {"10.0.0.2"}},
      {"configuration domains an object",
       [](FakeHttpDnsService& s) {
         s.SetConfigBody(R"({"data": {"enable": 1, "domains": {"a": "a.example"}}})");
       },
       kStatusConfigNoDomains, {"10.0.0.2"}},
      {"configuration disables",
       [](FakeHttpDnsService& s) { s.SetConfig({"a.example"}, 0); }, kStatusConfigDisabled, {}},
      {"configuration without enable",
       [](FakeHttpDnsService& s) {
         // A missing enable counts as disabled, and then even the cached address is no longer
         // given out.
         s.SetConfigBody(R"({"data": {"domains": ["a.example"]}})");
       },
       kStatusConfigDisabled, {}},
      {"configuration enable as text",
       [](FakeHttpDnsService& s) {
         // The text "1" does not enable the service, although the number 1 does.
         s.SetConfigBody(R"({"data": {"enable": "1", "domains": ["a.example"]}})");
       },
       kStatusConfigDisabled, {}},
      {"resolve fails",
       [](FakeHttpDnsService& s) { s.Script(FakeHttpDnsService::ResolvePath(), FailingTimes(1)); },
       kStatusResolveFailed, {"10.0.0.1"}},
      {"resolve answer not JSON", [](FakeHttpDnsService& s) { s.SetResolveBody("dns="); },
       kStatusResolveNotJson, {"10.0.0.1"}},
      {"resolve entry with empty ips",
       [](FakeHttpDnsService& s) {
         s.SetResolveBody(R"({"dns": [{"host": "a.example", "ips": []}]})");
       },
       kStatusResolveBadEntry, {"10.0.0.1"}},
      {"resolve entry with ips an object",
       [](FakeHttpDnsService& s) {
         // An object holding a good address is refused like an empty list: ips has to be an array.
         s.SetResolveBody(R"({"dns": [{"host": "a.example", "ips": {"0": "10.0.0.3"}}]})");
       },
       kStatusResolveBadEntry, {"10.0.0.1"}},
      {"resolve entry with host an object",
       [](FakeHttpDnsService& s) {
         s.SetResolveBody(R"({"dns": [{"host": {"a": 1}, "ips": ["10.0.0.3"]}]})");
       },
       kStatusResolveBadEntry, {"10.0.0.1"}},
      {"resolve entry not an object",
       [](FakeHttpDnsService& s) { s.SetResolveBody(R"({"dns": ["a.example"]})"); },
       kStatusResolveBadEntry, {"10.0.0.1"}},
      {"resolve addresses that are no dotted quads",
       [](FakeHttpDnsService& s) {
         // The second text has the shape of an address, but 300 is above 255. With no usable
         // address left, the entry is bad and the cached one stays.
         s.SetResolveBody(
             R"({"dns": [{"host": "a.example", "ips": ["evil.example/", "10.0.0.300"]}]})");
       },
       kStatusResolveBadEntry, {"10.0.0.1"}},
      {"resolve host that is no plain name",
       [](FakeHttpDnsService& s) {
         s.SetResolveBody(R"({"dns": [{"host": "a.example/x", "ips": ["10.0.0.3"]}]})");
       },
       kStatusResolveBadEntry, {"10.0.0.1"}},
      {"resolve without dns changes nothing",
       [](FakeHttpDnsService& s) { s.SetResolveBody(R"({"other": 1})"); }, 0, {"10.0.0.1"}},
  };
  for (const Case& c : cases) {
    // A service of its own for each row keeps scripts and counts from leaking into the next one;
    // the fixture's service takes no part in this test.
    FakeHttpDnsService service;
    ASSERT_TRUE(service.Start(ca_path_));
    service.SetConfig({"a.example"}, 1);
    service.SetAddresses({{"a.example", {"10.0.0.2"}}});
    c.script(service);
    settings_ = service.MakeSettings(temp_.path(), ca_path_);
    // Written anew for each row, because a resolver saves its own results to this file and the
    // next row would otherwise start from them.
    WriteCacheFixture();

    auto resolver = MakeResolver();
    resolver->Init("1.0.0.0", "zarntest", true, false);
    EXPECT_EQ(resolver->GetStatus(), c.status) << c.label;
    EXPECT_EQ(resolver->GetIps("a.example"), c.a_ips) << c.label;
    EXPECT_EQ(resolver->GetClientIp(), c.client_ip) << c.label;
    EXPECT_EQ(service.bad_signatures(), 0) << c.label;
  }
}

// No cache fixture is written here, so both bits are expected together. A disabled configuration
// also means that no resolve request is sent.
TEST_F(ResolverTest, MissingCacheFileSetsItsBitAndStaysDisabledUntilConfigured) {
  service_.SetConfig({"a.example"}, 0);
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, false);
  EXPECT_EQ(resolver->GetStatus(), kStatusNoCacheFile | kStatusConfigDisabled);
  EXPECT_TRUE(resolver->GetDomains().empty());
  EXPECT_EQ(service_.server().RequestCount(FakeHttpDnsService::ResolvePath()), 0u);
}

// Hosts are split into requests of at most five that are open at the same time: 11 hosts give 5, 5
// and 1, so three at once.
TEST_F(ResolverTest, BatchesOfFive) {
  struct Case {
    size_t hosts;
    std::vector<size_t> batch_sizes;
    int concurrent;
  } cases[] = {{5, {5}, 1}, {6, {5, 1}, 2}, {11, {5, 5, 1}, 3}};
  // The cases share one folder, so a case can find the cache file of the one before. The host
  // counts grow, so the names in that file are all among the hosts of the next case; keep that
  // order when adding cases.
  for (const Case& c : cases) {
    FakeHttpDnsService service;
    ASSERT_TRUE(service.Start(ca_path_));
    service.HoldResolves(c.concurrent);
    std::vector<std::string> hosts;
    std::map<std::string, std::vector<std::string>> addresses;
    for (size_t i = 0; i < c.hosts; ++i) {
      hosts.push_back("h" + std::to_string(i) + ".example");
      addresses[hosts.back()] = {"10.1.0." + std::to_string(i + 1)};
    }
    service.SetConfig(hosts, 1);
    service.SetAddresses(addresses);
    settings_ = service.MakeSettings(temp_.path(), ca_path_);
    auto resolver = MakeResolver();
    resolver->Init("1.0.0.0", "zarntest", true, false);

    std::vector<size_t> sizes;
    // A list with n commas names n + 1 hosts.
    for (const std::string& list : service.ResolveHostLists())
      sizes.push_back(std::count(list.begin(), list.end(), ',') + 1);
    // Reverse iterators sort in descending order, to match {5, 5, 1} whatever order the requests
    // arrived in.
    std::sort(sizes.rbegin(), sizes.rend());
    EXPECT_EQ(sizes, c.batch_sizes) << c.hosts;
    EXPECT_EQ(service.max_concurrent_resolves(), c.concurrent) << c.hosts;
    EXPECT_EQ(service.bad_signatures(), 0);
    // Byte order is not number order: with 11 hosts, h10.example comes between h1.example and
    // h2.example.
    std::vector<std::string> in_byte_order = hosts;
    std::sort(in_byte_order.begin(), in_byte_order.end());
    EXPECT_EQ(resolver->GetDomains(), in_byte_order);
    for (const auto& entry : addresses)
      EXPECT_EQ(resolver->GetIps(entry.first), entry.second);
  }
}

// Of the four configured names the second a.example and the one with a slash drop out, which
// leaves two names in a single request.
TEST_F(ResolverTest, DuplicateDomainGivesOneEntryAndTheCacheIsWritten) {
  service_.SetConfig({"a.example", "b.example", "a.example", "bad/name"}, 1);
  service_.SetAddresses({{"a.example", {"10.0.0.2", "10.0.0.3"}}, {"b.example", {"10.0.0.4"}}});
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, false);
  EXPECT_EQ(resolver->GetDomains(), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(service_.ResolveHostLists(), std::vector<std::string>{"a.example,b.example"});
  std::string cache = temp_.ReadFile("zarntest_http_cache.json");
  // Several addresses of a host are stored as one text, joined by commas. The spaces around the
  // colon are part of the match, so a change in how the JSON is laid out breaks it too.
  EXPECT_NE(cache.find("\"a.example\" : \"10.0.0.2,10.0.0.3\""), std::string::npos) << cache;
  EXPECT_NE(cache.find("\"enable\" : true"), std::string::npos) << cache;
}

TEST_F(ResolverTest, EmptyServiceListSendsTheResolveToTheDefaultAddress) {
  // The service list answer names another (closed) address; when it fails the
  // resolve must still reach the default one.
  service_.Script(FakeHttpDnsService::ServiceIpsPath(), FailingTimes(1));
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, false);
  EXPECT_EQ(resolver->ChooseServiceIp(), service_.IpHost());
  EXPECT_EQ(service_.server().RequestCount(FakeHttpDnsService::ResolvePath()), 1u);
  EXPECT_EQ(resolver->GetIps("a.example"), std::vector<std::string>{"10.0.0.2"});
}

TEST_F(ResolverTest, ConfigurationFallbackKeepsTheNameAndIsPinned) {
  // First request fails; the retry goes to the fallback address with the
  // configuration host still in the URL and the Host header.
  service_.Script(kConfigPath, FailingTimes(1));
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, false);
  auto requests = service_.server().RequestsTo(kConfigPath);
  ASSERT_EQ(requests.size(), 2u);
  // Request 0 is the one that was made to fail, so request 1 is the retry.
  EXPECT_EQ(requests[1].Header("Host"), service_.LocalHost());
  EXPECT_EQ(requests[1].query, "appid=zarntest");

  // A fallback address where nothing listens: the retry never reaches the service.
  FakeHttpDnsService other;
  ASSERT_TRUE(other.Start(ca_path_));
  // Only the first request is made to fail, so a retry that did reach this service would be
  // answered and counted. A count of one, with both failure bits set, shows that the retries went
  // to the given address alone.
  other.Script(kConfigPath, FailingTimes(1));
  settings_ = other.MakeSettings(temp_.path(), ca_path_);
  settings_.builtins.httpdns.config_fallback_ips = {"127.0.0.2"};
  auto pinned = MakeResolver();
  pinned->Init("1.0.0.0", "zarntest", true, false);
  EXPECT_EQ(other.server().RequestCount(kConfigPath), 1u);
  // The mask leaves out the other bits, which do not matter to this test.
  EXPECT_EQ(pinned->GetStatus() & (kStatusConfigFailed | kStatusConfigFailedRepeatedly),
            kStatusConfigFailed | kStatusConfigFailedRepeatedly);
}

TEST_F(ResolverTest, AfterThreeFailuresNoMoreFallbacks) {
  // Ten failures outlast the attempts of Init, so the later call still meets a failing route.
  service_.Script(kConfigPath, FailingTimes(10));
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, false);
  EXPECT_EQ(service_.server().RequestCount(kConfigPath), 3u);
  EXPECT_EQ(resolver->GetStatus() & (kStatusConfigFailed | kStatusConfigFailedRepeatedly),
            kStatusConfigFailed | kStatusConfigFailedRepeatedly);
  // What the five-minute loop does next.
  resolver->RequestConfig(false);
  // The count goes from 3 to 4: once the repeated-failure bit is set, a failed request is not
  // followed by fallback attempts.
  EXPECT_EQ(service_.server().RequestCount(kConfigPath), 4u);
}

TEST_F(ResolverTest, SignatureAndResolveQuery) {
  // A fixed input with a known result pins the signature format, apart from any request.
  EXPECT_EQ(HttpDNSHelperPrivate::BuildSignature("a.example,b.example",
                                                 httpdns_test::kSecret, 1700000120),
            "95134d55de9c26dcd72f72fb70a01a22");
  // Past 2038 the expiry keeps all its digits, in the signed text and the URL.
  clock_.Set(int64_t{4102444800} * 1000);
  service_.SetConfig({"a.example", "b.example"}, 1);
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, false);
  auto requests = service_.server().RequestsTo(FakeHttpDnsService::ResolvePath());
  ASSERT_EQ(requests.size(), 1u);
  // The expiry is the clock's time plus 120 seconds: 4102444800 + 120 = 4102444920. That is beyond
  // the largest signed 32-bit number, 2147483647. The commas between hosts are sent as they are.
  EXPECT_EQ(requests[0].query,
            "host=a.example,b.example&ip=198.51.100.7&t=4102444920"
            "&s=fb627be558d7fa511d72e935d5f80346");
  EXPECT_EQ(service_.bad_signatures(), 0);
}

TEST_F(ResolverTest, SynchronousInitRefreshesNothingAfterwards) {
  // Intervals this short would make a loop started by mistake show up quickly.
  settings_.builtins.httpdns.refresh_interval_ms = 20;
  settings_.builtins.httpdns.config_interval_ms = 20;
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, false);
  // One request each for the client address, the service addresses, the configuration and the
  // resolve makes four.
  size_t before = service_.server().Requests().size();
  EXPECT_EQ(before, 4u);
  // A resolver started asynchronously on the same intervals, at a service of
  // its own, runs both loops: once each has made two requests after its
  // start, loops of the first resolver would have made theirs too.
  zarn_testing::TempFolder witness_folder;
  FakeHttpDnsService witness_service;
  ASSERT_TRUE(witness_service.Start(witness_folder.Path("ca.pem")));
  witness_service.SetConfig({"a.example"}, 1);
  witness_service.SetAddresses({{"a.example", {"10.0.0.2"}}});
  settings::CoreSettings witness_settings =
      witness_service.MakeSettings(witness_folder.path(), witness_folder.Path("ca.pem"));
  witness_settings.builtins.httpdns.refresh_interval_ms = 20;
  witness_settings.builtins.httpdns.config_interval_ms = 20;
  // Declared after its service and folder, so it is destroyed before them even if the test ends
  // early.
  HttpDNSHelperPrivate witness(std::make_shared<settings::CoreSettings>(witness_settings), 1,
                               &clock_);
  witness.Init("1.0.0.0", "zarntest", true, true);
  // Three requests are the one from the start plus two from the loop.
  EXPECT_TRUE(witness_service.server().WaitForRequests(kConfigPath, 3, std::chrono::seconds(10)));
  EXPECT_TRUE(witness_service.server().WaitForRequests(FakeHttpDnsService::ResolvePath(), 3,
                                                       std::chrono::seconds(10)));
  witness.Stop();
  EXPECT_EQ(service_.server().Requests().size(), before);
}

// A failed client address makes the asynchronous start try again as a whole, so the configuration
// is requested in each of the three attempts. Five requests therefore include at least two from
// the loop. The exact count for the client address shows that the running loops have not asked for
// it again.
TEST_F(ResolverTest, SuccessOnTheThirdAttemptStartsBothLoops) {
  service_.Script("/cityjson", FailingTimes(2));
  settings_.builtins.httpdns.refresh_interval_ms = 50;
  settings_.builtins.httpdns.config_interval_ms = 50;
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, true);
  // Three attempts, then the configuration loop's own requests.
  EXPECT_TRUE(service_.server().WaitForRequests(kConfigPath, 5, std::chrono::seconds(10)));
  EXPECT_TRUE(service_.server().WaitForRequests(FakeHttpDnsService::ResolvePath(), 2,
                                                std::chrono::seconds(10)));
  EXPECT_EQ(service_.server().RequestCount("/cityjson"), 3u);
  EXPECT_EQ(resolver->GetClientIp(), "198.51.100.7");
  resolver->Stop();
}

TEST_F(ResolverTest, StopEndsLoopsAndTransfersInFlight) {
  // Loops at hours, and a resolve that would hang until the time-out.
  settings_.builtins.http_total_timeout_ms = 60000;
  zarn_testing::HttpRouteOptions stuck;
  stuck.delay = std::chrono::milliseconds(60000);
  service_.Script(FakeHttpDnsService::ResolvePath(), stuck);
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, true);
  // The resolve has to be in flight before the resolver is destroyed, or there would be no
  // transfer to interrupt.
  ASSERT_TRUE(service_.server().WaitForRequests(FakeHttpDnsService::ResolvePath(), 1,
                                                std::chrono::seconds(10)));
  auto started = std::chrono::steady_clock::now();
  resolver.reset();  // the destructor stops and joins
  // Both the scripted delay and the transfer time-out are 60 seconds, so finishing within 30 is
  // possible only if the transfer is cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// With both loops at one millisecond the table is replaced while this thread reads it. A read may
// give the cached address, the resolved one or nothing, but never a mixture.
TEST_F(ResolverTest, ReadsWhileTheTableIsReplaced) {
  WriteCacheFixture();
  settings_.builtins.httpdns.refresh_interval_ms = 1;
  settings_.builtins.httpdns.config_interval_ms = 1;
  auto resolver = MakeResolver();
  resolver->Init("1.0.0.0", "zarntest", true, true);
  for (int i = 0; i < 2000; ++i) {
    std::string ip = resolver->GetIp("a.example");
    EXPECT_TRUE(ip == "10.0.0.1" || ip == "10.0.0.2" || ip.empty()) << ip;
    // The results are ignored: these calls are here to overlap with the loops' writes.
    resolver->GetDomains();
    resolver->GetStatus();
  }
  resolver->Stop();
}

}  // namespace
}  // namespace network
}  // namespace vorla
