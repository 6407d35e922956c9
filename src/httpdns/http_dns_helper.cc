#include "src/httpdns/http_dns_helper.h"

#include <atomic>
#include <utility>

#include "platform/http/http_transport.h"
#include "src/httpdns/http_dns_helper_private.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"

namespace vorla {
namespace network {

namespace {

std::atomic<HttpDNSHelper*> g_instance{nullptr};

HttpDNSHelper* Instance() {
  // libcurl (and with it OpenSSL) registers its exit-time clean-up when first
  // initialised. Doing that before the instance exists makes the instance's
  // destruction, which stops and joins the resolver's threads, run first;
  // otherwise a resolver thread could still use OpenSSL after its clean-up.
  static const bool curl_ready = (net::EnsureCurlInitialized(), true);
  (void)curl_ready;
  static HttpDNSHelper instance;
  g_instance.store(&instance);
  return &instance;
}

}  // namespace

HttpDNSHelper::HttpDNSHelper() : d_(std::make_unique<HttpDNSHelperPrivate>()) {}

HttpDNSHelper::HttpDNSHelper(std::unique_ptr<HttpDNSHelperPrivate> resolver)
    : d_(std::move(resolver)) {}

HttpDNSHelper::~HttpDNSHelper() = default;

void HttpDNSHelper::Init(const std::string& version,
                         const std::string& tn,
                         bool online,
                         bool async) {
  d_->Init(version, tn, online, async);
}

std::vector<std::string> HttpDNSHelper::GetDomains() {
  return d_->GetDomains();
}

std::string HttpDNSHelper::GetIp(const std::string& host) {
  return d_->GetIp(host);
}

std::vector<std::string> HttpDNSHelper::GetIps(const std::string& host) {
  return d_->GetIps(host);
}

std::string HttpDNSHelper::GetClientIp() {
  return d_->GetClientIp();
}

int HttpDNSHelper::GetStatus() {
  return d_->GetStatus();
}

bool HttpDNSHelper::Initialize() {
  IHttpDNSHelper* dns = HttpDNSHelperInstance();
  std::shared_ptr<const settings::CoreSettings> core = settings::GetCoreSettings();
  // Exactly "online"; any other spelling is a development set-up.
  dns->Init(core->program_version, core->tn, core->environment == "online", true);

  std::string result;
  for (const std::string& host : dns->GetDomains()) {
    result += host + ": ";
    for (const std::string& ip : dns->GetIps(host))
      result += ip + ",";
    result += ";";
  }
  LOG(INFO) << "[HttpDNSHelper::Initialize] ip result: " << result;
  return true;
}

std::vector<std::string> CachedHttpDNSDomains() {
  std::shared_ptr<const settings::CoreSettings> core = settings::GetCoreSettings();
  return HttpDNSHelperPrivate::CachedDomainNames(
      HttpDNSHelperPrivate::MakeCachePath(HttpDNSHelperPrivate::CacheFolder(*core), core->tn));
}

void StopHttpDNS() {
  HttpDNSHelper* instance = g_instance.load();
  if (instance)
    instance->resolver()->Stop();
}

}  // namespace network
}  // namespace vorla

vorla::network::IHttpDNSHelper* HttpDNSHelperInstance() {
  return vorla::network::Instance();
}
