/*
 * Plays the HttpDNS service for tests: four GET routes on one HTTPS test server answer from bodies
 * and tables that a test can change at any time. Setters and handlers run on different threads and
 * share that state under mutex_. Bodies are read when a request arrives, so a setter takes effect
 * at once, while delays and other route options are fixed when InstallRoutes registers a route and
 * need it to run again. The resolve route also records what it was asked, how many signatures were
 * wrong and how many requests overlapped.
 */
#include "src/httpdns/tests/fake_http_dns_service.h"

#include <json/value.h>
#include <json/writer.h>

#include "platform/base/md5.h"
#include "testing/http/city_json.h"

namespace httpdns_test {

namespace {

// Splits at '&' and then at the first '=', without percent-decoding. A piece with no '=' is
// dropped and a repeated name keeps its last value: "host=a&x&host=b" gives only host = "b".
std::map<std::string, std::string> ParseQuery(const std::string& query) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    std::string pair = query.substr(start, end - start);
    size_t equals = pair.find('=');
    if (equals != std::string::npos)
      values[pair.substr(0, equals)] = pair.substr(equals + 1);
    // At the last piece end equals the size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return values;
}

// Keeps empty pieces: "a,,b" gives three, and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos)
      end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

FakeHttpDnsService::FakeHttpDnsService()
    : server_(std::make_unique<zarn_testing::HttpTestServer>(zarn_testing::HttpTestServer::Scheme::kHttps)) {
  client_ip_body_ = zarn_testing::CityJsonAnswer("198.51.100.7", "", "test");
  service_ips_body_ = "";  // filled at Start, once the port is known
}

// The handlers use members declared after server_, which are destroyed before it, so the server is
// stopped while they still exist.
FakeHttpDnsService::~FakeHttpDnsService() {
  Stop();
}

// The server starts first because the default answers contain its port. Only empty values are
// filled in, so whatever a test set before Start is kept. Returns false when the server does not
// start or the certificate cannot be written.
bool FakeHttpDnsService::Start(const std::string& ca_path, uint16_t port) {
  if (server_->Start(port) != zarn_testing::HttpTestServer::kOk)
    return false;
  {
    // This scope must end before InstallRoutes, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    if (service_ips_body_.empty())
      service_ips_body_ = "{\"service_ip\": [\"" + IpHost() + "\"]}";
    if (expected_config_host_.empty())
      expected_config_host_ = LocalHost();
  }
  InstallRoutes();
  return server_->WriteCaCertificate(ca_path) == zarn_testing::HttpTestServer::kOk;
}

void FakeHttpDnsService::Stop() {
  server_->Stop();
}

uint16_t FakeHttpDnsService::port() const {
  return server_->port();
}

std::string FakeHttpDnsService::IpHost() const {
  return "127.0.0.1:" + std::to_string(port());
}

std::string FakeHttpDnsService::LocalHost() const {
  return "localhost:" + std::to_string(port());
}

std::string FakeHttpDnsService::ServiceIpsPath() {
  return std::string("/") + kAccount + "/ss";
}

std::string FakeHttpDnsService::ResolvePath() {
  return std::string("/") + kAccount + "/sign_resolve";
}

// Call it after Start, since the host strings carry the port the server listens on.
settings::CoreSettings FakeHttpDnsService::MakeSettings(const std::string& data_folder,
                                                        const std::string& ca_path) const {
  settings::CoreSettings core;
  core.tn = "zarntest";
  core.data_folder = data_folder;
  core.builtins.ca_bundle = ca_path;
  core.builtins.http_connect_timeout_ms = 2000;
  core.builtins.http_total_timeout_ms = 5000;
  settings::HttpDnsSettings& dns = core.builtins.httpdns;
  dns.production_config_host = LocalHost();
  dns.development_config_host = LocalHost();
  dns.config_fallback_ips = {"127.0.0.1"};
  dns.default_service_ip = IpHost();
  dns.account_id = kAccount;
  dns.signing_secret = kSecret;
  dns.client_ip_lookup_host = IpHost();
  dns.resolve_scheme = "https";
  dns.startup_attempt_wait_ms = 3000;
  dns.refresh_interval_ms = 60 * 60 * 1000;
  dns.config_interval_ms = 60 * 60 * 1000;
  return core;
}

void FakeHttpDnsService::SetClientIpBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  client_ip_body_ = body;
}

void FakeHttpDnsService::SetServiceIpsBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  service_ips_body_ = body;
}

void FakeHttpDnsService::SetConfigBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_body_ = body;
}

void FakeHttpDnsService::SetConfig(const std::vector<std::string>& domains, int enable) {
  Json::Value root;
  root["code"] = 0;
  Json::Value& data = root["data"];
  data["enable"] = enable;
  // Set to an array explicitly, so that an empty domain list is written as [] and not as null.
  data["domains"] = Json::Value(Json::arrayValue);
  for (const std::string& domain : domains)
    data["domains"].append(domain);
  // SetConfigBody takes the lock itself, so it must not be held here.
  SetConfigBody(Json::writeString(Json::StreamWriterBuilder(), root));
}

void FakeHttpDnsService::SetAddresses(
    const std::map<std::string, std::vector<std::string>>& addresses) {
  std::lock_guard<std::mutex> lock(mutex_);
  addresses_ = addresses;
}

// A non-empty body overrides the address table, and an empty one brings the table back. The
// signature is checked first in either case.
void FakeHttpDnsService::SetResolveBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  resolve_body_ = body;
}

void FakeHttpDnsService::SetExpectedConfigHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_config_host_ = host;
}

// Sets two things that belong together: the route's delay, which keeps requests waiting, and
// resolve_hold_, the window in which AnswerResolve counts an earlier arrival as still present.
// Other options scripted for the path stay as they are.
void FakeHttpDnsService::HoldResolves(int together) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resolve_hold_ = kResolveHoldLimit;
    scripts_[ResolvePath()].delay = kResolveHoldLimit;
    scripts_[ResolvePath()].hold_until_requests = static_cast<size_t>(together);
  }
  InstallRoutes();
}

// Replaces all options of the path, so using it on ResolvePath() after HoldResolves discards the
// hold while the counting window remains.
void FakeHttpDnsService::Script(const std::string& path,
                                const zarn_testing::HttpRouteOptions& options) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[path] = options;
  }
  InstallRoutes();
}

std::vector<std::string> FakeHttpDnsService::ResolveHostLists() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolve_host_lists_;
}

int FakeHttpDnsService::bad_signatures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bad_signatures_;
}

int FakeHttpDnsService::max_concurrent_resolves() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_concurrent_resolves_;
}

void FakeHttpDnsService::InstallRoutes() {
  std::map<std::string, zarn_testing::HttpRouteOptions> scripts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy, so that Handle is not called with mutex_ held. Looking up a path without a
    // script adds default options to the copy only.
    scripts = scripts_;
  }
  server_->Handle(
      "GET", "/cityjson",
      [this](const zarn_testing::HttpRequest&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return zarn_testing::HttpResponse::Text(200, client_ip_body_);
      },
      scripts["/cityjson"]);
  server_->Handle(
      "GET", ServiceIpsPath(),
      [this](const zarn_testing::HttpRequest&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return zarn_testing::HttpResponse::Text(200, service_ips_body_, "application/json");
      },
      scripts[ServiceIpsPath()]);
  server_->Handle(
      "GET", "/httpdns/config",
      [this](const zarn_testing::HttpRequest& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The expected host defaults to localhost with the port, so a client that connects to the
        // fallback address must still send the configured name.
        if (request.Header("Host") != expected_config_host_)
          return zarn_testing::HttpResponse::Text(421, "wrong host");
        return zarn_testing::HttpResponse::Text(200, config_body_, "application/json");
      },
      scripts["/httpdns/config"]);
  server_->Handle(
      "GET", ResolvePath(),
      [this](const zarn_testing::HttpRequest& request) { return AnswerResolve(request); },
      scripts[ResolvePath()]);
}

zarn_testing::HttpResponse FakeHttpDnsService::AnswerResolve(const zarn_testing::HttpRequest& request) {
  auto now = std::chrono::steady_clock::now();
  std::map<std::string, std::string> query = ParseQuery(request.query);
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts this request plus each one that arrived less than resolve_hold_ ago. With a 10000 ms
  // hold and arrivals at 0, 40 and 50 ms, the third counts 3. The figure is meaningful only after
  // HoldResolves, as the window starts at zero.
  int in_service = 1;
  for (auto arrival : resolve_arrivals_) {
    if (now - arrival < resolve_hold_)
      ++in_service;
  }
  resolve_arrivals_.push_back(now);
  if (in_service > max_concurrent_resolves_)
    max_concurrent_resolves_ = in_service;

  // Stays valid while the later lookups of "t" and "s" may insert, because std::map does not move
  // its elements.
  const std::string& hosts = query["host"];
  // Recorded before the signature check, so rejected requests are listed too.
  resolve_host_lists_.push_back(hosts);
  // Hashes the host list exactly as it stood in the query: for hosts "a,b" and t "5" the text is
  // "a,b-", the secret and "-5".
  std::string expected = platform::base::Md5Hex(hosts + "-" + kSecret + "-" + query["t"]);
  if (query["s"] != expected || query["t"].empty()) {
    ++bad_signatures_;
    return zarn_testing::HttpResponse::Text(403, "bad signature");
  }
  if (!resolve_body_.empty())
    return zarn_testing::HttpResponse::Text(200, resolve_body_, "application/json");
  Json::Value root;
  root["dns"] = Json::Value(Json::arrayValue);
  for (const std::string& host : Split(hosts)) {
    auto found = addresses_.find(host);
    // An unknown host is left out of the answer, whereas a known host with no addresses appears
    // with an empty "ips" array.
    if (found == addresses_.end())
      continue;
    Json::Value entry;
    entry["host"] = host;
    entry["ips"] = Json::Value(Json::arrayValue);
    for (const std::string& ip : found->second)
      entry["ips"].append(ip);
    entry["ttl"] = 60;
    root["dns"].append(entry);
  }
  return zarn_testing::HttpResponse::Text(200, Json::writeString(Json::StreamWriterBuilder(), root),
                                     "application/json");
}

}  // namespace httpdns_test
