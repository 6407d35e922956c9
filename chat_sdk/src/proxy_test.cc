/*
 * Tests a proxy with one blocking curl request to the configured test host and reports whether the
 * transfer completed. RunProxyTest takes a copy of the host and hands it to ProxyIsAvailable,
 * which checks the proxy's fields, sets up a curl handle and performs the request. Each call has
 * its own handle and response buffer; only the host, behind a lock, and the atomic time limit are
 * shared between threads.
 */
#include "proxy_test.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

#include "CURLHandle.h"
#include "longlink/kit_log.h"
#include "platform/http/http_transport.h"

namespace base_chat {
namespace stn {

namespace {

std::mutex& TestHostLock() {
  static std::mutex lock;
  return lock;
}

// Returns a reference to the shared string, so callers must hold TestHostLock while they use it.
// GetTestHost returns a copy for that reason.
std::string& TestHost() {
  static std::string host = "proxy-test.production.invalid";
  return host;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* target) {
  return jw_chat::WriteToString(data, size, count, static_cast<std::string*>(target));
}

bool IsValid(const comm::ProxyInfo& proxy) {
  return proxy.type == comm::kProxyNone ||
         ((!proxy.host.empty() || !proxy.ip.empty()) && proxy.port != 0);
}

}  // namespace

// Read once per test, so a change applies from the next test on. To curl, 0 means no limit at all.
std::atomic<int64_t> ProxyTestSettings::timeoutMs{2000};

void ProxyTestSettings::SetTestHost(const std::string& host) {
  std::lock_guard<std::mutex> guard(TestHostLock());
  TestHost() = host;
}

std::string ProxyTestSettings::GetTestHost() {
  std::lock_guard<std::mutex> guard(TestHostLock());
  return TestHost();
}

bool ProxyTest::ProxyIsAvailable(comm::ProxyInfo proxy,
                                 const std::string& testHost,
                                 const std::vector<std::string>&) {
  // The log gets only the length of the password, never its text.
  ZLOG_INFO("type:%_ host:%_ ip:%_:%_ username:%_ password:%_ ", static_cast<int>(proxy.type),
            proxy.host, proxy.ip, proxy.port, proxy.username,
            "<redacted " + std::to_string(proxy.password.size()) + " bytes>");
  if (!IsValid(proxy)) {
    ZLOG_ERROR("parameter is invalid");
    return false;
  }
  const bool useProxy = proxy.type != comm::kProxyNone;
  ZLOG_INFO("proxytype:%_ proxyhost:%_  proxyip:%_ useproxy:%_", static_cast<int>(proxy.type),
            proxy.host, proxy.ip, useProxy);
  // The global set-up has to precede curl_easy_init, which would otherwise run it implicitly, and
  // that is not thread-safe in every curl build.
  net::EnsureCurlInitialized();
  CURL* curl = curl_easy_init();
  if (!curl)
    return false;
  // Exactly the proxy given: none for type 0, and neither the environment's
  // proxy variables nor a bypass list change that.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (useProxy) {
    if (!proxy.ip.empty() && proxy.port != 0) {
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy.ip.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
    }
    if (proxy.type == comm::kProxyHttp) {
      // The test URL has no scheme, so curl normally takes it as plain HTTP and would send the
      // proxy an ordinary request. The tunnel forces a CONNECT, so a proxy that refuses CONNECT
      // fails the test.
      curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP_1_0));
    } else {
      // With this SOCKS5 type curl resolves the test host locally and gives the proxy an address,
      // not a name.
      curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5));
    }
    if (!proxy.username.empty() && !proxy.password.empty()) {
      char credentials[128];
      snprintf(credentials, sizeof(credentials), "%s:%s", proxy.username.c_str(),
               proxy.password.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials);
    }
  }
  std::string response;
  curl_easy_setopt(curl, CURLOPT_URL, testHost.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps curl from using signals for its time-outs, which is unsuitable in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Covers the whole transfer, name lookup and connecting included; at 2000 the caller is blocked
  // for about two seconds at most.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(ProxyTestSettings::timeoutMs.load()));
  net::ApplyTransferPolicy(curl, jw_chat::CurlSettings::GetCaBundle());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return result == CURLE_OK;
}

bool RunProxyTest(const comm::ProxyInfo& proxy) {
  return ProxyTest().ProxyIsAvailable(proxy, ProxyTestSettings::GetTestHost(), {});
}

}  // namespace stn
}  // namespace base_chat
