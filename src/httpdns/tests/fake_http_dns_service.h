// A fake HttpDNS service on the loopback HTTPS test server: client-address
// lookup, service addresses, configuration (Host header checked) and the
// signed resolve, whose signatures it recomputes with the test secret.
#ifndef SRC_HTTPDNS_TESTS_FAKE_HTTP_DNS_SERVICE_H_
#define SRC_HTTPDNS_TESTS_FAKE_HTTP_DNS_SERVICE_H_

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/settings/core_settings.h"
#include "testing/http/http_test_server.h"

namespace httpdns_test {

constexpr char kAccount[] = "100200";
constexpr char kSecret[] = "0123456789abcdef0123456789abcdef";

class FakeHttpDnsService {
 public:
  FakeHttpDnsService();
  ~FakeHttpDnsService();

  // Starts on |port| (0: any) and writes the CA certificate to |ca_path|.
  bool Start(const std::string& ca_path, uint16_t port = 0);
  void Stop();

  uint16_t port() const;
  // "127.0.0.1:<port>" and "localhost:<port>".
  std::string IpHost() const;
  std::string LocalHost() const;

  // Settings with every host at this service: the configuration host is
  // localhost:<port> with 127.0.0.1 as its fallback, the service addresses
  // are 127.0.0.1:<port>. Intervals are short; the cache lies in |data_folder|.
  settings::CoreSettings MakeSettings(const std::string& data_folder,
                                      const std::string& ca_path) const;

  // Answers. Hosts in |addresses| are answered by the signed resolve.
  void SetClientIpBody(const std::string& body);
  void SetServiceIpsBody(const std::string& body);
  void SetConfigBody(const std::string& body);
  void SetConfig(const std::vector<std::string>& domains, int enable);
  void SetAddresses(const std::map<std::string, std::vector<std::string>>& addresses);
  // A fixed resolve answer in place of the one built from the addresses.
  void SetResolveBody(const std::string& body);
  // The Host header the configuration request must carry.
  void SetExpectedConfigHost(const std::string& host);

  // Misbehaviour of one path ("/cityjson", ServiceIpsPath(), "/httpdns/config",
  // ResolvePath()).
  void Script(const std::string& path, const zarn_testing::HttpRouteOptions& options);

  static std::string ServiceIpsPath();
  static std::string ResolvePath();

  // What the resolve requests carried.
  std::vector<std::string> ResolveHostLists() const;
  int bad_signatures() const;
  // Most resolve requests that were in the service at one time.
  int max_concurrent_resolves() const;
  // Holds every resolve until |together| of them have arrived (at most
  // kResolveHoldLimit), so that resolves sent at once are seen at once however
  // slow the machine; resolves sent one after another are each held the full
  // limit and never overlap.
  void HoldResolves(int together);
  static constexpr std::chrono::milliseconds kResolveHoldLimit{10000};

  zarn_testing::HttpTestServer& server() { return *server_; }

 private:
  void InstallRoutes();
  zarn_testing::HttpResponse AnswerResolve(const zarn_testing::HttpRequest& request);

  std::unique_ptr<zarn_testing::HttpTestServer> server_;
  mutable std::mutex mutex_;
  std::map<std::string, zarn_testing::HttpRouteOptions> scripts_;
  std::string client_ip_body_;
  std::string service_ips_body_;
  std::string config_body_;
  std::string resolve_body_;
  std::string expected_config_host_;
  std::map<std::string, std::vector<std::string>> addresses_;
  std::vector<std::string> resolve_host_lists_;
  int bad_signatures_ = 0;
  std::chrono::milliseconds resolve_hold_{0};
  std::vector<std::chrono::steady_clock::time_point> resolve_arrivals_;
  int max_concurrent_resolves_ = 0;
};

}  // namespace httpdns_test

#endif  // SRC_HTTPDNS_TESTS_FAKE_HTTP_DNS_SERVICE_H_
