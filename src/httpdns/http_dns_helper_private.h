// The HttpDNS resolver: learns from the configuration service which host names
// to resolve, learns the resolve service's addresses and the client's public
// address, resolves the names through signed requests in batches of five, keeps
// the answers in a table and mirrors it into a cache file, and refreshes all of
// it on two loops. Failures are never reported to callers; each one adds a bit
// to the status word and leaves the data as it was.
//
// Each datum has its own lock; a lock is held only while that datum is read,
// copied or replaced, never together with another and never during a request.
// Every thread it starts is owned and joined by Stop() (the destructor calls it).
#ifndef SRC_HTTPDNS_HTTP_DNS_HELPER_PRIVATE_H_
#define SRC_HTTPDNS_HTTP_DNS_HELPER_PRIVATE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/httpdns/curl_request.h"

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace settings {
struct CoreSettings;
struct HttpDnsSettings;
}  // namespace settings

namespace vorla {
namespace network {

// Status bits; only ever added.
enum HttpDNSStatus {
  kStatusNoCacheFile = 0x2,
  kStatusClientIpFailed = 0x20,
  kStatusServiceIpsFailed = 0x200,
  kStatusServiceIpsNotJson = 0x400,
  kStatusServiceIpsMissing = 0x800,
  kStatusConfigFailed = 0x2000,
  kStatusConfigNoData = 0x4000,
  kStatusConfigNoDomains = 0x8000,
  kStatusConfigDisabled = 0x10000,
  kStatusConfigFailedRepeatedly = 0x20000,
  kStatusResolveFailed = 0x200000,
  kStatusResolveNotJson = 0x400000,
  kStatusResolveBadEntry = 0x800000,
};

class HttpDNSHelperPrivate {
 public:
  using DomainTable = std::map<std::string, std::vector<std::string>>;

  // Takes the process's core settings at Init, a random seed from the time and
  // the system clock.
  HttpDNSHelperPrivate();
  // Fixed settings, seed and clock (the clock stamps and ages the cache file).
  HttpDNSHelperPrivate(std::shared_ptr<const settings::CoreSettings> settings,
                       uint32_t seed,
                       platform::base::Clock* clock);
  ~HttpDNSHelperPrivate();

  HttpDNSHelperPrivate(const HttpDNSHelperPrivate&) = delete;
  HttpDNSHelperPrivate& operator=(const HttpDNSHelperPrivate&) = delete;

  // The interface's operations. Init runs once; later calls are ignored.
  void Init(const std::string& version, const std::string& tn, bool online, bool async);
  std::vector<std::string> GetDomains();
  std::string GetIp(const std::string& host);
  std::vector<std::string> GetIps(const std::string& host);
  std::string GetClientIp();
  int GetStatus();

  // Ends every transfer in flight and joins every thread. Idempotent; must not
  // be called from one of the resolver's own threads.
  void Stop();

  // The single steps, public so that tests can drive each one.
  void StartupResolve();
  void FetchClientIp();
  void RequestServiceIps();
  void RequestConfig(bool use_fallback);
  void ResolveAll(const std::vector<std::string>& hosts);
  void SignResolve(const std::vector<std::string>& hosts);
  void RefreshLoop();
  void ConfigLoop();
  std::string ChooseServiceIp();
  std::string ChooseFallbackIp();
  bool IsEnabled();
  void SetEnabled(bool enabled);
  void AddStatus(int bits);

  // Cache file. The path is empty, and nothing is read or written, when the tn
  // is not a plain file-name part or there is no folder.
  static std::string MakeCachePath(const std::string& folder, const std::string& tn);
  // The folder of the cache file under |settings|.
  static std::string CacheFolder(const settings::CoreSettings& settings);
  void LoadCache();
  // The host names of the cache file at |path|, of any age; none when it is
  // missing, unreadable or disabled.
  static std::vector<std::string> CachedDomainNames(const std::string& path);
  void WriteCache(const DomainTable& table);
  void WriteCacheEnable(bool enable);
  int64_t NowSeconds();

  // Lowercase MD5 hex of "<host list>-<secret>-<t>".
  static std::string BuildSignature(const std::string& host_list,
                                    const std::string& secret,
                                    int64_t t);

  const std::string& cache_path() const { return cache_path_; }
  const std::string& config_host() const { return config_host_; }

 private:
  const settings::HttpDnsSettings& dns_settings() const;
  CurlRequest::Options RequestOptions() const;
  size_t RandomIndex(size_t count);
  DomainTable CopyTable();

  struct Attempt;
  // Starts one start-up attempt's three requests, each on a thread of |attempt|.
  void StartRequests(Attempt* attempt);
  void StartLoops();
  // Waits up to |ms| for Stop(); true when stopping.
  bool WaitForStop(int64_t ms);

  void OnServiceIpsAnswer(const std::string& body);
  void OnConfigAnswer(const std::string& body);
  void OnConfigFailure();
  void OnResolveAnswer(const std::string& body);

  std::shared_ptr<const settings::CoreSettings> settings_;
  platform::base::Clock* clock_;

  std::mutex client_ip_mutex_;
  std::string client_ip_;
  std::mutex table_mutex_;
  DomainTable table_;
  std::mutex service_ips_mutex_;
  std::vector<std::string> service_ips_;
  std::mutex enabled_mutex_;
  bool enabled_ = false;
  std::mutex status_mutex_;
  int status_ = 0;
  std::mutex random_mutex_;
  std::mt19937 random_;
  // Serialises the cache-file writers of this process.
  std::mutex cache_file_mutex_;

  // Written once by Init before any thread starts.
  std::atomic<bool> init_called_{false};
  std::string version_ = "0";
  std::string tn_;
  std::string config_host_;
  std::string cache_path_;

  // Never reset: after the third failure in the process's life, failures are
  // no longer retried through a fallback address.
  std::atomic<int> config_failures_{0};

  // Transfers watch |abort_|; the loops wait on |stop_changed_|.
  std::atomic<bool> abort_{false};
  std::mutex lifecycle_mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  std::thread startup_thread_;
  std::thread refresh_thread_;
  std::thread config_thread_;
};

}  // namespace network
}  // namespace vorla

#endif  // SRC_HTTPDNS_HTTP_DNS_HELPER_PRIVATE_H_
