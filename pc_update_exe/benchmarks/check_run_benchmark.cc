// Wall time of a whole check run of the real Prandel (start, resolver, server
// time, update request, report, exit) against instant loopback peers, and
// against a time service that never answers, which its time-out bounds.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "src/httpdns/tests/fake_http_dns_service.h"
#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/http/http_test_server.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kServerTimeLimitMs = 500;

class Peers {
 public:
  Peers() {
    std::string runtime = temp_.Path("run");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    update_.Start();
    update_.Serve("POST", "/check",
                  zarn_testing::HttpResponse::Text(
                      200, R"({"config":{"version":"1.0.0.0","content":{},"package":{}}})"));
    time_.Start();
    silent_time_.Start();
    zarn_testing::HttpRouteOptions never;
    never.delay = std::chrono::milliseconds(30000);
    silent_time_.Serve("POST", "/rest/api3.do", zarn_testing::HttpResponse::Text(200, "{}"), never);
    sink_.Start();
    dns_.Start(temp_.Path("dns.pem"));
    dns_.SetConfig({"localhost"}, 1);
    dns_.SetAddresses({{"localhost", {"127.0.0.1"}}});
    update_.WriteCaCertificate(temp_.Path("update.pem"));
    time_.WriteCaCertificate(temp_.Path("time.pem"));
    silent_time_.WriteCaCertificate(temp_.Path("silent.pem"));
    sink_.WriteCaCertificate(temp_.Path("sink.pem"));
    std::string bundle;
    for (const char* name : {"update.pem", "time.pem", "silent.pem", "sink.pem", "dns.pem"})
      bundle += temp_.ReadFile(name);
    temp_.WriteFile("ca.pem", bundle);

    program_ = temp_.Path("client/1.0.0.1");
    fs::create_directories(program_);
    std::string built = platform::os::GetProgramFolder() + "/Prandel";
    fs::copy_file(built, program_ + "/Prandel");
    fs::copy_file(platform::os::GetProgramFolder() + "/prandel_client_stand_in",
                  program_ + "/zarnclient");
    platform::os::StampExecutableMetadata(program_ + "/zarnclient", {{"file_version", "1.0.0.1"}});
    Json::Value prandel(Json::objectValue);
    prandel["ProductTn"] = "edu";
    prandel["ProductExe"] = "zarnclient";
    prandel["UpdateInfoUrl"] = "https://localhost:" + std::to_string(update_.port()) + "/check";
    temp_.WriteFile("client/1.0.0.1/Prandel.json", prandel.toStyledString());
  }

  void WriteAppJson(bool silent_time) {
    Json::Value app(Json::objectValue);
    app["tn"] = "edu";
    app["ca_bundle"] = temp_.Path("ca.pem");
    app["sls_log_end_point"] = sink_.Endpoint();
    app["time_stamp_server_url"] = silent_time ? silent_time_.Url("/rest/api3.do") : time_.Url();
    app["time_service_trusted_host"] = "127.0.0.1";
    app["updater_server_time_timeout_ms"] = kServerTimeLimitMs;
    settings::CoreSettings dns = dns_.MakeSettings(temp_.Path("appdata"), temp_.Path("ca.pem"));
    const settings::HttpDnsSettings& hd = dns.builtins.httpdns;
    app["httpdns_production_config_host"] = hd.production_config_host;
    app["httpdns_development_config_host"] = hd.development_config_host;
    app["httpdns_default_service_ip"] = hd.default_service_ip;
    app["httpdns_account_id"] = hd.account_id;
    app["httpdns_signing_secret"] = hd.signing_secret;
    app["httpdns_client_ip_lookup_host"] = hd.client_ip_lookup_host;
    app["httpdns_config_fallback_ips"].append("127.0.0.1");
    temp_.WriteFile("client/1.0.0.1/app.json", app.toStyledString());
  }

  int Run() {
    platform::os::SpawnOptions options;
    options.argv = {program_ + "/Prandel", "--report=true"};
    options.environment_additions = {{"LOCALAPPDATA", temp_.Path("appdata")},
                                     {"XDG_CONFIG_HOME", temp_.Path("config")},
                                     {"XDG_RUNTIME_DIR", temp_.Path("run")}};
    int exit_code = -1;
    if (zarn_testing::RunChildProcess(options, 60000, &exit_code) != 0)
      return -1;
    return exit_code;
  }

 private:
  zarn_testing::TempFolder temp_;
  zarn_testing::HttpTestServer update_{zarn_testing::HttpTestServer::Scheme::kHttps};
  zarn_testing::TimeServer time_;
  zarn_testing::HttpTestServer silent_time_{zarn_testing::HttpTestServer::Scheme::kHttps};
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().updater_sls_access_key_id,
                         settings::BuiltinSettings().updater_sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  httpdns_test::FakeHttpDnsService dns_;
  std::string program_;
};

void BM_CheckRun(benchmark::State& state) {
  static Peers* peers = new Peers();
  bool silent_time = state.range(0) != 0;
  peers->WriteAppJson(silent_time);
  for (auto _ : state) {
    if (peers->Run() != 3)
      state.SkipWithError("the check did not end with 3");
  }
  state.counters["time_limit_ms"] = silent_time ? kServerTimeLimitMs : 0;
}
BENCHMARK(BM_CheckRun)
    ->ArgName("silent_time_service")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
