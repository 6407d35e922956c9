/*
 * Runs the resolver in child processes and as a loaded library, and checks the result from
 * outside. The probe program takes a mode word first; in the runs that report, it writes a JSON
 * file at its last argument, which is read back here. The first test runs the probe twice on one
 * data folder, so the second run depends on the cache file the first one left. The others read
 * that file while another process writes it, and call the library's factory through its exported
 * symbol.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/json.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/folders.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "src/httpdns/http_dns_text.h"
#include "src/httpdns/ihttp_dns_helper.h"
#include "src/httpdns/tests/fake_http_dns_service.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace {

using httpdns_test::FakeHttpDnsService;

std::string Probe() {
  return platform::os::GetProgramFolder() + "/httpdns_probe";
}

// The last argument must be the report path, because the result is read from there. The exit code
// starts at -1, so a child that never delivers one is not taken for a success.
Json::Value RunProbe(const std::vector<std::string>& args, const std::string& data_folder) {
  platform::os::SpawnOptions options;
  options.argv = args;
  options.argv.insert(options.argv.begin(), Probe());
  // The data folder reaches the child through its environment, so two runs given the same folder
  // share one cache file.
  options.environment_additions = {{"LOCALAPPDATA", data_folder}};
  int exit_code = -1;
  EXPECT_EQ(zarn_testing::RunChildProcess(options, 60000, &exit_code), 0);
  EXPECT_EQ(exit_code, 0);
  std::ifstream file(args.back());
  std::stringstream text;
  text << file.rdbuf();
  Json::Value out;
  EXPECT_TRUE(platform::base::ParseJson(text.str(), &out)) << text.str();
  return out;
}

TEST(HttpDnsEndToEnd, FirstRunResolvesAndSecondRunStartsFromTheCache) {
  zarn_testing::TempFolder temp;
  std::string data_folder = temp.Path("appdata");
  std::string ca = temp.Path("ca.pem");
  FakeHttpDnsService service;
  ASSERT_TRUE(service.Start(ca));
  std::vector<std::string> hosts;
  std::map<std::string, std::vector<std::string>> addresses;
  for (int i = 0; i < 6; ++i) {
    hosts.push_back("h" + std::to_string(i) + ".zarn.test");
    addresses[hosts.back()] = {"10.1.0." + std::to_string(i + 1)};
  }
  service.SetConfig(hosts, 1);
  service.SetAddresses(addresses);
  service.HoldResolves(2);

  Json::Value first = RunProbe(
      {"first", service.IpHost(), service.LocalHost(), ca, temp.Path("first.json")}, data_folder);
  // The same value is expected again at the end: a bit set at the start stays set after a
  // successful resolve.
  EXPECT_EQ(first["status_at_start"].asInt(), 0x2);
  EXPECT_EQ(first["domains_at_start"].asInt(), 0);
  EXPECT_TRUE(first["resolved"].asBool());
  EXPECT_EQ(first["status"].asInt(), 0x2);

  std::vector<std::string> lists = service.ResolveHostLists();
  ASSERT_EQ(lists.size(), 2u);
  std::vector<size_t> sizes;
  for (const std::string& list : lists)
    sizes.push_back(vorla::network::SplitText(list, ',').size());
  // The two requests are in flight together and may arrive in either order.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 5}));
  EXPECT_EQ(service.max_concurrent_resolves(), 2);
  EXPECT_EQ(service.bad_signatures(), 0);

  Json::Value cache;
  ASSERT_TRUE(platform::base::ParseJson(
      temp.ReadFile("appdata/zarntest_http_cache.json"), &cache));
  EXPECT_EQ(cache["h5.zarn.test"].asString(), "10.1.0.6");
  EXPECT_TRUE(cache["enable"].asBool());

  // With the service stopped, the second run can take its answers only from the cache file.
  service.Stop();
  Json::Value second = RunProbe(
      {"second", service.IpHost(), service.LocalHost(), ca, temp.Path("second.json")},
      data_folder);
  EXPECT_EQ(second["ip"].asString(), "10.1.0.1");
  EXPECT_TRUE(second["rewritten"].asBool());
  EXPECT_EQ(second["new_url"].asString(), "https://10.1.0.1:8443/a?b");
  EXPECT_EQ(second["host"].asString(), "h0.zarn.test");
  EXPECT_TRUE(second["sub_found"].asBool());
  EXPECT_EQ(second["sub_host"].asString(), "h0.zarn.test");
}

TEST(HttpDnsEndToEnd, ReaderNeverSeesAHalfWrittenCache) {
  zarn_testing::TempFolder temp;
  platform::os::SpawnOptions options;
  options.argv = {Probe(), "write-loop", temp.path(), "400"};
  pid_t writer = -1;
  ASSERT_EQ(platform::os::SpawnProcess(options, &writer), 0);
  std::string path = temp.Path("zarntest_http_cache.json");
  int reads = 0;
  int exit_code = -1;
  bool all_parsed = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A wait of zero only polls: ETIMEDOUT means the writer is still running.
  while (platform::os::WaitForProcessExit(writer, 0, &exit_code) == ETIMEDOUT) {
    // The killed writer is waited for as well, and that wait passes no exit code, so exit_code is
    // not filled in from it.
    if (!all_parsed || std::chrono::steady_clock::now() > deadline) {
      platform::os::KillProcess(writer);
      platform::os::WaitForProcessExit(writer, 10000, nullptr);
      break;
    }
    // The file may not exist yet, so a failed open is no error and is not counted as a read.
    std::ifstream file(path);
    if (!file)
      continue;
    std::stringstream text;
    text << file.rdbuf();
    Json::Value root;
    all_parsed = platform::base::ParseJson(text.str(), &root) && root.isObject();
    EXPECT_TRUE(all_parsed) << "read " << reads;
    ++reads;
  }
  EXPECT_EQ(exit_code, 0);
  // Without this the test would pass even if the file could never be opened.
  EXPECT_GT(reads, 0);
}

TEST(HttpDnsEndToEnd, ExportedInstanceIsOnePointer) {
  std::unique_ptr<platform::os::DynamicLibrary> library;
  std::string error;
  ASSERT_EQ(platform::os::DynamicLibrary::Load(
                platform::os::GetProgramFolder() + "/libhttpdns_export_module.so", &library,
                &error),
            0)
      << error;
  using Factory = vorla::network::IHttpDNSHelper* (*)();
  // The cast checks nothing: Factory must match the exported function's signature by hand.
  auto factory = reinterpret_cast<Factory>(library->GetSymbol("HttpDNSHelperInstance"));
  ASSERT_NE(factory, nullptr);
  vorla::network::IHttpDNSHelper* first = factory();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(factory(), first);
  EXPECT_EQ(first->GetStatus(), 0);
  // This is the mangled name of HttpDNSHelperPrivate::Stop(); the implementation class must not be
  // visible among the library's symbols.
  EXPECT_EQ(library->GetSymbol("_ZN5vorla7network20HttpDNSHelperPrivate4StopEv"), nullptr);
}

}  // namespace
