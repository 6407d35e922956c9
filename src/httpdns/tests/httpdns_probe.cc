// A client process for the end-to-end tests: runs the process-wide resolver
// against the fake service and writes what it saw as JSON.
//   httpdns_probe first|second <ip host> <local host> <ca file> <out file>
//   httpdns_probe write-loop <data folder> <rounds>
// The cache folder comes from LOCALAPPDATA.
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "src/httpdns/http_dns_helper.h"
#include "src/httpdns/http_dns_helper_private.h"
#include "src/httpdns/http_dns_url_mapper.h"
#include "src/settings/core_settings.h"

namespace {

// Production and development config hosts get the same value, so whichever one is picked leads to
// the same server.
settings::CoreSettings MakeSettings(const std::string& ip_host,
                                    const std::string& local_host,
                                    const std::string& ca_file) {
  settings::CoreSettings core;
  core.tn = "zarntest";
  core.builtins.ca_bundle = ca_file;
  core.builtins.http_connect_timeout_ms = 2000;
  core.builtins.http_total_timeout_ms = 5000;
  settings::HttpDnsSettings& dns = core.builtins.httpdns;
  dns.production_config_host = local_host;
  dns.development_config_host = local_host;
  dns.config_fallback_ips = {"127.0.0.1"};
  dns.default_service_ip = ip_host;
  dns.account_id = "100200";
  dns.signing_secret = "0123456789abcdef0123456789abcdef";
  dns.client_ip_lookup_host = ip_host;
  dns.startup_attempt_wait_ms = 3000;
  // Hours: stopping must not wait for them.
  dns.refresh_interval_ms = 3 * 60 * 60 * 1000;
  dns.config_interval_ms = 3 * 60 * 60 * 1000;
  return core;
}

// Polls up to 1000 times, 20 ms apart, so it gives up after about 20 seconds plus the time done()
// itself takes. The condition is tested before the first sleep, so one that already holds returns
// at once.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The result becomes the process exit code: 3 for a file that cannot be opened, which is distinct
// from the 2 that main returns for bad arguments.
int WriteOut(const std::string& path, const Json::Value& out) {
  std::ofstream file(path);
  file << Json::writeString(Json::StreamWriterBuilder(), out);
  return file ? 0 : 3;
}

int RunFirst(const std::string& out_path) {
  vorla::network::IHttpDNSHelper* dns = HttpDNSHelperInstance();
  dns->Init("1.0.0.0", "zarntest", true, true);
  Json::Value out;
  // Both start values are read before the wait, so they show what Init left in place and not the
  // outcome of the polling below.
  out["status_at_start"] = dns->GetStatus();
  out["domains_at_start"] = static_cast<int>(dns->GetDomains().size());
  out["resolved"] = WaitFor([dns] {
    auto domains = dns->GetDomains();
    // Needs exactly six domains with at least one address each; a full list with one unresolved
    // host keeps the poll going. A timeout is recorded as false in the output and does not change
    // the exit code.
    if (domains.size() != 6)
      return false;
    for (const std::string& host : domains) {
      if (dns->GetIps(host).empty())
        return false;
    }
    return true;
  });
  vorla::network::StopHttpDNS();
  out["status"] = dns->GetStatus();
  return WriteOut(out_path, out);
}

// There is no WaitFor here: the answers are whatever the resolver can give as soon as Init
// returns.
int RunSecond(const std::string& out_path) {
  HttpDNSUrlMapper* mapper = HttpDNSUrlMapper::GetInstance();
  vorla::network::IHttpDNSHelper* dns = HttpDNSHelperInstance();
  dns->Init("1.0.0.0", "zarntest", true, true);
  Json::Value out;
  out["ip"] = dns->GetIp("h0.zarn.test");
  std::string new_url;
  std::string host;
  out["rewritten"] = mapper->GetIpUrl("", "https://h0.zarn.test:8443/a?b", new_url, host);
  out["new_url"] = new_url;
  out["host"] = host;
  std::string sub_url;
  std::string sub_host;
  out["sub_found"] =
      mapper->GetIpUrl("https://10.1.0.1:8443/", "https://10.1.0.1:8443/x.png", sub_url, sub_host);
  out["sub_host"] = sub_host;
  return WriteOut(out_path, out);
}

int RunWriteLoop(const std::string& data_folder, int rounds) {
  auto core = std::make_shared<settings::CoreSettings>();
  core->data_folder = data_folder;
  vorla::network::HttpDNSHelperPrivate resolver(core, 1, nullptr);
  resolver.Stop();
  resolver.Init("1.0.0.0", "zarntest", true, true);
  for (int i = 0; i < rounds; ++i) {
    vorla::network::HttpDNSHelperPrivate::DomainTable table;
    // A large file, so that a torn write would show.
    for (int h = 0; h < 200; ++h)
      table["h" + std::to_string(h) + ".example"] = {"10.2.0." + std::to_string(i % 250 + 1)};
    resolver.WriteCache(table);
    resolver.WriteCacheEnable(i % 2 == 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "write-loop")
    return RunWriteLoop(argv[2], std::stoi(argv[3]));
  if (argc != 6)
    return 2;
  // Installed before either mode asks for the process-wide resolver. The write loop skips this and
  // hands its own settings to a private instance.
  settings::SetCoreSettings(MakeSettings(argv[2], argv[3], argv[4]));
  std::string mode = argv[1];
  if (mode == "first")
    return RunFirst(argv[5]);
  if (mode == "second")
    return RunSecond(argv[5]);
  return 2;
}
