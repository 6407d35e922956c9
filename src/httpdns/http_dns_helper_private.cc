/*
 * Keeps a table from host names to addresses, filled through an HTTP service, so that lookups read
 * memory and never wait for a request. Init loads the cache file, then either runs every request
 * step once on the caller's thread or starts a thread that makes the start-up attempts and then
 * launches the refresh and configuration loops. A configuration answer decides the enabled flag
 * and which hosts the table holds; signed resolve requests, sent to an address from the service
 * list, fill in their addresses. Stop ends transfers through one flag and waits through another,
 * then joins the threads in the order they could create each other.
 */
#include "src/httpdns/http_dns_helper_private.h"

#include <json/value.h>

#include <chrono>
#include <future>
#include <regex>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/url.h"
#include "platform/os/folders.h"
#include "src/crypto/crypto_util.h"
#include "src/httpdns/http_dns_text.h"
#include "src/settings/core_settings.h"

namespace vorla {
namespace network {

namespace {

// More hosts than this in one pass are split into concurrent batches of this size.
constexpr size_t kBatchSize = 5;
// A signed request stays valid this long.
constexpr int64_t kSignatureLifetimeSeconds = 120;
// An upper bound: start-up ends sooner once an attempt finds all its data present, or when Stop is
// called.
constexpr int kStartupAttempts = 3;
// Failures retried through a fallback address in the process's life.
constexpr int kConfigFallbackRetries = 2;

const std::regex& ClientIpPattern() {
  // Built once, on first use; the language makes that initialisation thread-safe. The \b keeps a
  // match from beginning inside a longer run of digits: "1234.5.6.7" does not match from its
  // "234".
  static const std::regex pattern(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)",
                                  std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

// Returns null for a non-object too, because jsoncpp's find must not be called on an array, string
// or number. The result points into |object| and is valid only as long as that value is.
const Json::Value* FindMember(const Json::Value& object, const char* name) {
  if (!object.isObject())
    return nullptr;
  return object.find(name, name + std::char_traits<char>::length(name));
}

// "enable" as the service sends it: an integer or a boolean. Any other kind
// counts as missing, which reads as 0.
bool ReadEnableFlag(const Json::Value* member) {
  if (!member)
    return false;
  if (member->isBool())
    return member->asBool();
  // jsoncpp also counts a real without a fraction as integral, so 1.0 reads as true, while 0.5
  // falls through to false.
  if (member->isIntegral()) {
    if (member->isInt64())
      return member->asInt64() != 0;
    return true;  // an unsigned value beyond int64 is not 0
  }
  return false;
}

// The cast keeps the low 32 bits, the fastest-changing ones. The seed only serves to vary which
// address is picked.
uint32_t SeedFromTime() {
  return static_cast<uint32_t>(
      std::chrono::system_clock::now().time_since_epoch().count() ^
      std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

// One start-up attempt: its three request threads and how many have ended.
struct HttpDNSHelperPrivate::Attempt {
  // Guards ended_count, which the request threads raise and the start-up thread waits on. The
  // threads hold a pointer to this object, so they must be joined before it goes out of scope.
  std::mutex mutex;
  std::condition_variable ended;
  int ended_count = 0;
  std::vector<std::thread> threads;
};

// Leaves settings_ null, which tells Init to fetch the process's settings.
HttpDNSHelperPrivate::HttpDNSHelperPrivate()
    : HttpDNSHelperPrivate(nullptr, SeedFromTime(), platform::base::SystemClock()) {}

HttpDNSHelperPrivate::HttpDNSHelperPrivate(std::shared_ptr<const settings::CoreSettings> settings,
                                           uint32_t seed,
                                           platform::base::Clock* clock)
    : settings_(std::move(settings)),
      clock_(clock ? clock : platform::base::SystemClock()),
      random_(seed) {}

HttpDNSHelperPrivate::~HttpDNSHelperPrivate() {
  // The threads use the members, so they must end before the members are destroyed; destroying a
  // std::thread that is still joinable would also terminate the process.
  Stop();
}

// Needs settings_, so on a default-constructed object it may be called only after Init has filled
// it in.
const settings::HttpDnsSettings& HttpDNSHelperPrivate::dns_settings() const {
  return settings_->builtins.httpdns;
}

CurlRequest::Options HttpDNSHelperPrivate::RequestOptions() const {
  CurlRequest::Options options;
  options.connect_timeout_ms = settings_->builtins.http_connect_timeout_ms;
  options.total_timeout_ms = settings_->builtins.http_total_timeout_ms;
  options.ca_file = settings_->builtins.ca_bundle;
  options.ca_folder = settings_->builtins.ca_folder;
  // Every request gets the address of the same flag, so one store in Stop reaches all of them. No
  // request may outlive this object.
  options.abort = &abort_;
  return options;
}

void HttpDNSHelperPrivate::Init(const std::string& version,
                                const std::string& tn,
                                bool online,
                                bool async) {
  // The exchange lets exactly one of several concurrent callers through. The others return at
  // once, possibly before the first has finished.
  if (init_called_.exchange(true))
    return;
  if (!settings_)
    settings_ = settings::GetCoreSettings();
  version_ = version;
  tn_ = tn;
  config_host_ =
      online ? dns_settings().production_config_host : dns_settings().development_config_host;
  cache_path_ = MakeCachePath(CacheFolder(*settings_), tn_);
  // Comes before the first request, so that old cached data cannot replace a fresh answer.
  LoadCache();

  // The resolve step goes last because it uses the results of the others: the client address in
  // its query, a service address as its host and the configured names as its list. This mode
  // starts no loops.
  if (!async) {
    FetchClientIp();
    RequestServiceIps();
    RequestConfig(false);
    ResolveAll(GetDomains());
    return;
  }
  // Checking stopping_ and storing the thread under one lock means that a concurrent Stop either
  // finds the thread to join or prevents its start.
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (stopping_)
    return;
  startup_thread_ = std::thread(&HttpDNSHelperPrivate::StartupResolve, this);
}

void HttpDNSHelperPrivate::Stop() {
  {
    // Setting stopping_ under the lock matters: otherwise a loop could test it, miss the
    // notification and then sleep for its whole interval.
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    stopping_ = true;
    abort_ = true;
  }
  stop_changed_.notify_all();
  // The handle is moved out and joined without the lock, because the start-up thread takes
  // lifecycle_mutex_ in StartLoops and the loops take it in WaitForStop; joining while holding it
  // would deadlock. A second call finds empty handles and joins nothing.
  std::thread startup;
  {
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    startup = std::move(startup_thread_);
  }
  if (startup.joinable())
    startup.join();
  // The start-up thread has ended, so it can start no further loop.
  std::thread refresh;
  std::thread config;
  {
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    refresh = std::move(refresh_thread_);
    config = std::move(config_thread_);
  }
  if (refresh.joinable())
    refresh.join();
  if (config.joinable())
    config.join();
}

// The wait releases the lock while it sleeps. The predicate filters out spurious wake-ups and
// makes the call return at once if Stop has already run; a timeout gives false, which keeps the
// loops going.
bool HttpDNSHelperPrivate::WaitForStop(int64_t ms) {
  std::unique_lock<std::mutex> lock(lifecycle_mutex_);
  return stop_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Lists hosts that have no address yet as well, since the resolve passes take their work from
// here. While disabled it returns nothing, though the table keeps its names.
std::vector<std::string> HttpDNSHelperPrivate::GetDomains() {
  std::vector<std::string> domains;
  if (!IsEnabled())
    return domains;
  for (const auto& entry : CopyTable())
    domains.push_back(entry.first);
  return domains;
}

// An unknown host and a known one that is not resolved yet both give an empty list.
std::vector<std::string> HttpDNSHelperPrivate::GetIps(const std::string& host) {
  if (!IsEnabled() || host.empty())
    return {};
  DomainTable table = CopyTable();
  auto found = table.find(host);
  return found == table.end() ? std::vector<std::string>() : found->second;
}

std::string HttpDNSHelperPrivate::GetIp(const std::string& host) {
  std::vector<std::string> ips = GetIps(host);
  if (ips.empty())
    return std::string();
  return ips[RandomIndex(ips.size())];
}

std::string HttpDNSHelperPrivate::GetClientIp() {
  std::lock_guard<std::mutex> lock(client_ip_mutex_);
  return client_ip_;
}

int HttpDNSHelperPrivate::GetStatus() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_;
}

void HttpDNSHelperPrivate::AddStatus(int bits) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // Bits accumulate: 0x20 followed by 0x200 leaves 0x220.
  status_ |= bits;
}

bool HttpDNSHelperPrivate::IsEnabled() {
  std::lock_guard<std::mutex> lock(enabled_mutex_);
  return enabled_;
}

void HttpDNSHelperPrivate::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(enabled_mutex_);
  enabled_ = enabled;
}

// |count| must not be 0, as the remainder would be undefined; callers check for an empty list
// first. The lock is needed because drawing a number changes the generator's state.
size_t HttpDNSHelperPrivate::RandomIndex(size_t count) {
  std::lock_guard<std::mutex> lock(random_mutex_);
  return random_() % count;
}

HttpDNSHelperPrivate::DomainTable HttpDNSHelperPrivate::CopyTable() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  return table_;
}

// Falls back to the address from the settings until a service list has arrived. The list is copied
// first, so its lock is released before RandomIndex takes another.
std::string HttpDNSHelperPrivate::ChooseServiceIp() {
  std::vector<std::string> ips;
  {
    std::lock_guard<std::mutex> lock(service_ips_mutex_);
    ips = service_ips_;
  }
  if (ips.empty())
    return dns_settings().default_service_ip;
  return ips[RandomIndex(ips.size())];
}

std::string HttpDNSHelperPrivate::ChooseFallbackIp() {
  const std::vector<std::string>& ips = dns_settings().config_fallback_ips;
  // An empty result means there is no fallback, which RequestConfig treats as one more failure.
  if (ips.empty())
    return std::string();
  return ips[RandomIndex(ips.size())];
}

// Each thread counts itself as ended whether its request succeeded or not; success is judged later
// from the data. RequestConfig takes an argument, so it does not fit the member pointer |run|
// expects and gets its own lambda.
void HttpDNSHelperPrivate::StartRequests(Attempt* attempt) {
  auto run = [this, attempt](void (HttpDNSHelperPrivate::*step)()) {
    return std::thread([this, attempt, step] {
      (this->*step)();
      std::lock_guard<std::mutex> lock(attempt->mutex);
      ++attempt->ended_count;
      attempt->ended.notify_all();
    });
  };
  attempt->threads.push_back(run(&HttpDNSHelperPrivate::FetchClientIp));
  attempt->threads.push_back(run(&HttpDNSHelperPrivate::RequestServiceIps));
  attempt->threads.push_back(std::thread([this, attempt] {
    RequestConfig(false);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    ++attempt->ended_count;
    attempt->ended.notify_all();
  }));
}

void HttpDNSHelperPrivate::StartupResolve() {
  for (int i = 0; i < kStartupAttempts; ++i) {
    Attempt attempt;
    StartRequests(&attempt);
    {
      std::unique_lock<std::mutex> lock(attempt.mutex);
      // Returns when all three requests have ended or when the time is up, whichever comes first.
      attempt.ended.wait_for(lock, std::chrono::milliseconds(dns_settings().startup_attempt_wait_ms),
                             [&attempt] { return attempt.ended_count == 3; });
    }
    // Judged when the wait ends, even if a request is still running; the next
    // attempt starts only after all three have ended.
    bool has_service_ips;
    {
      std::lock_guard<std::mutex> lock(service_ips_mutex_);
      has_service_ips = !service_ips_.empty();
    }
    bool has_domains;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      has_domains = !table_.empty();
    }
    // Looks at the data, not at this attempt's requests, so results of earlier attempts count: a
    // client address from the first and the rest from the second make the second a success. Host
    // names suffice; their addresses are resolved by the refresh loop.
    bool succeeded = !GetClientIp().empty() && has_service_ips && has_domains;
    for (std::thread& thread : attempt.threads)
      thread.join();
    if (succeeded || abort_)
      break;
  }
  // Every outcome starts both loops, success on the last attempt included, so
  // that addresses are always refreshed.
  StartLoops();
}

void HttpDNSHelperPrivate::StartLoops() {
  // Both threads start under one lock, so Stop sees either both or neither.
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (stopping_)
    return;
  refresh_thread_ = std::thread(&HttpDNSHelperPrivate::RefreshLoop, this);
  config_thread_ = std::thread(&HttpDNSHelperPrivate::ConfigLoop, this);
}

void HttpDNSHelperPrivate::RefreshLoop() {
  if (abort_)
    return;
  // Resolves first and waits afterwards, so addresses are requested as soon as start-up ends. The
  // host list is read anew on each pass and so follows configuration changes.
  do {
    ResolveAll(GetDomains());
  } while (!WaitForStop(dns_settings().refresh_interval_ms));
}

void HttpDNSHelperPrivate::ConfigLoop() {
  // Waits first, because start-up has just requested the configuration.
  while (!WaitForStop(dns_settings().config_interval_ms))
    RequestConfig(false);
}

void HttpDNSHelperPrivate::FetchClientIp() {
  CurlRequest request(RequestOptions());
  request.Get(
      "https://" + dns_settings().client_ip_lookup_host + "/cityjson?ie=utf-8",
      [this](const char* data, unsigned size) {
        // Has to be a named string: |match| keeps iterators into it until the address is copied
        // out.
        std::string body(data, size);
        std::smatch match;
        if (!std::regex_search(body, match, ClientIpPattern()) || match.length(0) == 0)
          return;
        // Taken only after the search, so GetClientIp is not held up by it. A body without a match
        // leaves the previous address in place.
        std::lock_guard<std::mutex> lock(client_ip_mutex_);
        client_ip_ = match.str(0);
      },
      [this](int) { AddStatus(kStatusClientIpFailed); });
}

void HttpDNSHelperPrivate::RequestServiceIps() {
  CurlRequest request(RequestOptions());
  // Goes to the address from the settings, never to a learnt one, so it works while the list is
  // still empty.
  request.Get(
      "https://" + dns_settings().default_service_ip + "/" + dns_settings().account_id + "/ss",
      [this](const char* data, unsigned size) { OnServiceIpsAnswer(std::string(data, size)); },
      [this](int) { AddStatus(kStatusServiceIpsFailed); });
}

void HttpDNSHelperPrivate::OnServiceIpsAnswer(const std::string& body) {
  Json::Value root;
  if (!platform::base::ParseJson(body, &root)) {
    AddStatus(kStatusServiceIpsNotJson);
    return;
  }
  std::vector<std::string> ips;
  const Json::Value* list = FindMember(root, "service_ip");
  if (list && list->isArray()) {
    for (const Json::Value& item : *list) {
      // These addresses become the host of signed requests.
      if (item.isString() && IsAddressWithPort(item.asString()))
        ips.push_back(item.asString());
    }
  }
  if (ips.empty()) {
    AddStatus(kStatusServiceIpsMissing);
    return;
  }
  // The list is replaced as a whole, and only when at least one entry passed the check; a bad
  // answer keeps the old one.
  std::lock_guard<std::mutex> lock(service_ips_mutex_);
  service_ips_ = std::move(ips);
}

void HttpDNSHelperPrivate::RequestConfig(bool use_fallback) {
  CurlRequest::Options options = RequestOptions();
  if (use_fallback) {
    std::string fallback_ip = ChooseFallbackIp();
    // With no fallback configured this still ends: a first failure calls here, counts as the
    // second, calls here again, counts as the third, and OnConfigFailure stops retrying.
    if (fallback_ip.empty()) {
      OnConfigFailure();
      return;
    }
    // The name stays in the URL, so the Host header and the certificate check
    // still apply; only the address it connects to is pinned.
    std::string host, port;
    platform::base::SplitHostPort(config_host_, &host, &port);
    // libcurl's "host:port:address" form. The port has to be the one the URL uses or the entry is
    // not applied, hence 443, the https default, when config_host_ names none.
    options.resolve.push_back(host + ":" + (port.empty() ? "443" : port) + ":" + fallback_ip);
  }
  CurlRequest request(options);
  request.Perform(
      "https://" + config_host_ + "/httpdns/config?appid=" + tn_, {"Host:" + config_host_},
      [this](const char* data, unsigned size) { OnConfigAnswer(std::string(data, size)); },
      [this](int) { OnConfigFailure(); });
}

void HttpDNSHelperPrivate::OnConfigAnswer(const std::string& body) {
  Json::Value root;
  const Json::Value* data = nullptr;
  // Text that does not parse leaves |data| null and so ends the same way as an answer without
  // data.
  if (platform::base::ParseJson(body, &root))
    data = FindMember(root, "data");
  if (!data || !data->isObject() || data->empty()) {
    AddStatus(kStatusConfigNoData);
    return;
  }
  // Checked before the enable flag is applied, so an answer without domains changes neither the
  // flag nor the table.
  const Json::Value* domains = FindMember(*data, "domains");
  if (!domains || !domains->isArray() || domains->empty()) {
    AddStatus(kStatusConfigNoDomains);
    return;
  }
  bool enable = ReadEnableFlag(FindMember(*data, "enable"));
  SetEnabled(enable);
  // Done before the table lock is taken, so readers of the table do not wait for the file.
  WriteCacheEnable(enable);
  if (!enable)
    AddStatus(kStatusConfigDisabled);

  // Held from the first lookup to the replacement; otherwise addresses stored by a resolve answer
  // in between would be lost.
  std::lock_guard<std::mutex> lock(table_mutex_);
  DomainTable configured;
  for (const Json::Value& item : *domains) {
    // The names go into signed queries and the cache file.
    if (!item.isString() || !IsPlainHostName(item.asString()))
      continue;
    const std::string host = item.asString();
    if (configured.count(host))
      continue;
    auto known = table_.find(host);
    // Known hosts keep their addresses until the next resolve, new ones start empty and hosts no
    // longer listed drop out. A table of a and b with the configured list b, c, c becomes b with
    // its old addresses and c with none.
    configured.emplace(host, known == table_.end() ? std::vector<std::string>() : known->second);
  }
  table_ = std::move(configured);
}

void HttpDNSHelperPrivate::OnConfigFailure() {
  AddStatus(kStatusConfigFailed);
  // The atomic increment gives each caller its own number. Numbers 1 and 2 retry through a
  // fallback, whose failure comes back here, so the recursion is at most two deep; from 3 on only
  // the status bit is set.
  int failures = ++config_failures_;
  if (failures <= kConfigFallbackRetries)
    RequestConfig(true);
  else
    AddStatus(kStatusConfigFailedRepeatedly);
}

void HttpDNSHelperPrivate::ResolveAll(const std::vector<std::string>& hosts) {
  if (!IsEnabled())
    return;
  if (hosts.size() <= kBatchSize) {
    SignResolve(hosts);
  } else {
    std::vector<std::future<void>> batches;
    // Twelve hosts give batches of 5, 5 and 2; std::min keeps the last one within the list.
    for (size_t start = 0; start < hosts.size(); start += kBatchSize) {
      std::vector<std::string> batch(
          hosts.begin() + start, hosts.begin() + std::min(hosts.size(), start + kBatchSize));
      // launch::async forces a thread for each batch; the default policy could defer them all to
      // the wait below and run them one after another.
      batches.push_back(std::async(std::launch::async,
                                   [this, batch = std::move(batch)] { SignResolve(batch); }));
    }
    for (std::future<void>& batch : batches)
      batch.wait();
  }
  // Written once after all batches have ended. Hosts whose request failed are written with the
  // addresses they had before.
  WriteCache(CopyTable());
  // Read again, because a configuration answer may have changed the flag while the batches ran.
  WriteCacheEnable(IsEnabled());
}

std::string HttpDNSHelperPrivate::BuildSignature(const std::string& host_list,
                                                 const std::string& secret,
                                                 int64_t t) {
  return crypto::Md5Hex(host_list + "-" + secret + "-" + std::to_string(t));
}

void HttpDNSHelperPrivate::SignResolve(const std::vector<std::string>& hosts) {
  if (hosts.empty())
    return;
  // 64 bits, so that the expiry does not wrap in 2038.
  int64_t t = NowSeconds() + kSignatureLifetimeSeconds;
  // The joined list and |t| are computed once and used in both the query and the signature, so the
  // two cannot differ. At second 1000, |t| is 1120 in both places.
  std::string host_list = JoinText(hosts);
  std::string url = dns_settings().resolve_scheme + "://" + ChooseServiceIp() + "/" +
                    dns_settings().account_id + "/sign_resolve?host=" + host_list +
                    "&ip=" + GetClientIp() + "&t=" + std::to_string(t) +
                    "&s=" + BuildSignature(host_list, dns_settings().signing_secret, t);
  CurlRequest request(RequestOptions());
  request.Get(
      url, [this](const char* data, unsigned size) { OnResolveAnswer(std::string(data, size)); },
      [this](int) { AddStatus(kStatusResolveFailed); });
}

void HttpDNSHelperPrivate::OnResolveAnswer(const std::string& body) {
  Json::Value root;
  if (!platform::base::ParseJson(body, &root)) {
    AddStatus(kStatusResolveNotJson);
    return;
  }
  const Json::Value* dns = FindMember(root, "dns");
  if (!dns || !dns->isArray())
    return;
  for (const Json::Value& entry : *dns) {
    // An entry that is not an object gives null for both members and is rejected below like one
    // that lacks them.
    const Json::Value* host = FindMember(entry, "host");
    const Json::Value* ips = FindMember(entry, "ips");
    // A member of the wrong kind, or a name that is not a plain DNS name,
    // counts as missing.
    if (!host || !host->isString() || !IsPlainHostName(host->asString()) || !ips ||
        !ips->isArray()) {
      // Only this entry is skipped; the other hosts of the answer are still stored.
      AddStatus(kStatusResolveBadEntry);
      continue;
    }
    std::vector<std::string> addresses;
    for (const Json::Value& ip : *ips) {
      // Only dotted quads may end up in page URLs.
      if (ip.isString() && platform::base::IsDottedQuad(ip.asString()))
        addresses.push_back(ip.asString());
    }
    // Skipping here keeps the host's old addresses instead of replacing them with an empty list.
    if (addresses.empty()) {
      AddStatus(kStatusResolveBadEntry);
      continue;
    }
    // Locked per host: a reader may see one host updated and the next not yet, but never a
    // half-written list.
    std::lock_guard<std::mutex> lock(table_mutex_);
    table_[host->asString()] = std::move(addresses);
  }
}

}  // namespace network
}  // namespace vorla
