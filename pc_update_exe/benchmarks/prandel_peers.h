// What the benchmarks of whole Prandel runs share: instant loopback peers
// (the update service over https, the time service, one that never answers,
// the log-service sink and the HttpDNS service) and a copy of the built
// Prandel in a version folder 1.0.0.1 under a temporary local application data
// folder, with its configuration files and the stamped client stand-in.
#ifndef PC_UPDATE_EXE_BENCHMARKS_PRANDEL_PEERS_H_
#define PC_UPDATE_EXE_BENCHMARKS_PRANDEL_PEERS_H_

#include <json/json.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "src/httpdns/tests/fake_http_dns_service.h"
#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/http/http_test_server.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace prandel_bench {

// The constructor starts the peers and lays out the install tree, but leaves app.json out: call
// WriteAppJson before the first Run, since it tells Prandel where the peers are and which
// certificates to accept. ServeCheck and ServeFile set what the update service answers. For runs
// that change the tree, call Keep once it is complete and Restore before each run.
class PrandelPeers {
 public:
  // Far below the 30000 ms the silent time service waits, so it is this limit that ends the
  // request.
  static constexpr int kServerTimeLimitMs = 500;

  PrandelPeers() {
    namespace fs = std::filesystem;
    std::string runtime = temp_.Path("run");
    fs::create_directories(runtime);
    // XDG_RUNTIME_DIR must be accessible to its owner alone; the mode create_directories gives
    // depends on the umask.
    chmod(runtime.c_str(), 0700);
    update_.Start();
    ServeCheck(R"({"config":{"version":"1.0.0.0","content":{},"package":{}}})");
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
    // Prandel takes a single ca_bundle path while each peer has a certificate of its own. PEM
    // files can simply be joined, so one file covers all five.
    for (const char* name : {"update.pem", "time.pem", "silent.pem", "sink.pem", "dns.pem"})
      bundle += temp_.ReadFile(name);
    temp_.WriteFile("ca.pem", bundle);

    root_ = temp_.Path("appdata/zarn");
    program_ = root_ + "/1.0.0.1";
    fs::create_directories(program_);
    // Both programs must lie in the folder GetProgramFolder returns; copy_file throws when one is
    // missing.
    fs::copy_file(platform::os::GetProgramFolder() + "/Prandel", program_ + "/Prandel");
    fs::copy_file(platform::os::GetProgramFolder() + "/prandel_client_stand_in",
                  program_ + "/zarnclient");
    // Stamps the copy, not the built file, with the version that config.ini and the folder name
    // also give.
    platform::os::StampExecutableMetadata(program_ + "/zarnclient", {{"file_version", "1.0.0.1"}});
    temp_.WriteFile("appdata/zarn/launcher", "launcher");
    temp_.WriteFile("appdata/zarn/config.ini", "[version]\nver=1.0.0.1\nname=zarnclient\n");
    Json::Value prandel(Json::objectValue);
    prandel["ProductTn"] = "edu";
    prandel["ProductExe"] = "zarnclient";
    prandel["ProductInstName"] = "zarn";
    // Needs the port, so the update service is started before this.
    prandel["UpdateInfoUrl"] = "https://localhost:" + std::to_string(update_.port()) + "/check";
    temp_.WriteFile("appdata/zarn/1.0.0.1/Prandel.json", prandel.toStyledString());
  }

  void ServeCheck(const std::string& body) {
    update_.Serve("POST", "/check", zarn_testing::HttpResponse::Text(200, body));
  }
  void ServeFile(const std::string& path, const std::string& bytes) {
    update_.ServeBody(path, bytes);
  }
  std::string Url(const std::string& path) const { return update_.Url(path); }

  // Can be called again to switch the time service; it rewrites the whole file.
  void WriteAppJson(bool silent_time) {
    Json::Value app(Json::objectValue);
    app["tn"] = "edu";
    app["ca_bundle"] = temp_.Path("ca.pem");
    app["sls_log_end_point"] = sink_.Endpoint();
    app["time_stamp_server_url"] = silent_time ? silent_time_.Url("/rest/api3.do") : time_.Url();
    app["time_service_trusted_host"] = "127.0.0.1";
    app["updater_server_time_timeout_ms"] = kServerTimeLimitMs;
    app["updater_retry_pause_ms"] = 0;
    // Only the HttpDNS part of these settings is carried over, field by field.
    settings::CoreSettings dns = dns_.MakeSettings(temp_.Path("appdata"), temp_.Path("ca.pem"));
    const settings::HttpDnsSettings& hd = dns.builtins.httpdns;
    app["httpdns_production_config_host"] = hd.production_config_host;
    app["httpdns_development_config_host"] = hd.development_config_host;
    app["httpdns_default_service_ip"] = hd.default_service_ip;
    app["httpdns_account_id"] = hd.account_id;
    app["httpdns_signing_secret"] = hd.signing_secret;
    app["httpdns_client_ip_lookup_host"] = hd.client_ip_lookup_host;
    // append turns the still missing value into an array with this one entry.
    app["httpdns_config_fallback_ips"].append("127.0.0.1");
    temp_.WriteFile("appdata/zarn/1.0.0.1/app.json", app.toStyledString());
  }

  // Keeps the local application data folder (the install tree, caches,
  // stores) and the configuration folder as they are now; Restore brings
  // them back.
  void Keep() {
    namespace fs = std::filesystem;
    for (const char* name : {"appdata", "config"}) {
      // The configuration folder may not exist before a first run, and fs::copy throws when its
      // source is missing.
      fs::create_directories(temp_.Path(name));
      // Clears an earlier copy, so that Keep can be repeated without leaving stale files.
      fs::remove_all(temp_.Path(std::string("kept_") + name));
      fs::copy(temp_.Path(name), temp_.Path(std::string("kept_") + name),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }
  void Restore() {
    namespace fs = std::filesystem;
    for (const char* name : {"appdata", "config"}) {
      fs::remove_all(temp_.Path(name));
      fs::copy(temp_.Path(std::string("kept_") + name), temp_.Path(name),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }

  // The exit code of Prandel from the version folder, or -1 when it did not
  // end in time.
  int Run(const std::vector<std::string>& arguments) {
    platform::os::SpawnOptions options;
    options.argv = {program_ + "/Prandel"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    // LOCALAPPDATA is the parent of root_, so the zarn tree lies directly below it. The run and
    // desktop folders are not covered by Keep and Restore.
    options.environment_additions = {{"LOCALAPPDATA", temp_.Path("appdata")},
                                     {"XDG_CONFIG_HOME", temp_.Path("config")},
                                     {"XDG_RUNTIME_DIR", temp_.Path("run")},
                                     {"XDG_DESKTOP_DIR", temp_.Path("desktop")}};
    int exit_code = -1;
    if (zarn_testing::RunChildProcess(options, 60000, &exit_code) != 0)
      return -1;
    return exit_code;
  }

  const std::string& root() const { return root_; }
  const std::string& program() const { return program_; }
  const zarn_testing::TempFolder& temp() const { return temp_; }

 private:
  // Declared first, so it outlives the servers when the members are destroyed in reverse order.
  zarn_testing::TempFolder temp_;
  zarn_testing::HttpTestServer update_{zarn_testing::HttpTestServer::Scheme::kHttps};
  zarn_testing::TimeServer time_;
  zarn_testing::HttpTestServer silent_time_{zarn_testing::HttpTestServer::Scheme::kHttps};
  // WriteAppJson sets only the sink's end point, not its keys, so the sink is given the built-in
  // ones.
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().updater_sls_access_key_id,
                              settings::BuiltinSettings().updater_sls_access_key_secret,
                              settings::BuiltinSettings().record_aes_key,
                              settings::BuiltinSettings().record_aes_iv};
  httpdns_test::FakeHttpDnsService dns_;
  std::string root_;
  std::string program_;
};

}  // namespace prandel_bench

#endif  // PC_UPDATE_EXE_BENCHMARKS_PRANDEL_PEERS_H_
