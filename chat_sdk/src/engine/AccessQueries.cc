/*
 * Finds the addresses the chat link can connect to, in two HTTP steps: UpdateConfig fetches the
 * dispatch servers and the SDK settings, then GetAccessAddrs asks those servers for a token and
 * the access addresses and puts them in the access table. An installed AccessQuery takes the place
 * of both. RunForLogin covers the whole path, while RunRefresh makes the dispatch step alone. The
 * server list and the installed query are guarded by lock_, and transfers take turns in
 * QueryTransfer.
 */
#include "engine/AccessQueries.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "CURLHandle.h"
#include "ChatDevice.h"
#include "ChatUtils.h"
#include "Md5.h"
#include "SdkVersion.h"
#include "engine/ChatProfile.h"
#include "engine/ReportLog.h"
#include "longlink/kit_log.h"
#include "platform/base/json.h"
#include "task/ShownText.h"

namespace jw_chat {
namespace {

const int32_t kStopped = AccessQuery::kStopped;
const int32_t kFailed = AccessQuery::kFailed;

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

std::string Md5Hex(const std::string& text) {
  unsigned char digest[16];
  ComputeMd5(reinterpret_cast<const unsigned char*>(text.data()),
             static_cast<uint32_t>(text.size()), digest);
  // 32 hex digits for the 16 bytes, and the closing NUL.
  char hex[33];
  Md5DigestToHex(digest, hex);
  return std::string(hex);
}

bool ReadJsonObject(const std::string& text, Json::Value& root) {
  return platform::base::ParseJsonObject(text, &root);
}

// A missing or null value and the text "0" all give false, so an answer without a numeric "stat"
// is refused by both parsers.
bool IsIntegerZero(const Json::Value& value) {
  // A number above the signed range is integral too, and reading it as a
  // signed one would throw out of the reader.
  if (value.isInt64())
    return value.asInt64() == 0;
  if (value.isUInt64())
    return value.asUInt64() == 0;
  return false;
}

// Host names and addresses reach the URL and the Host header: letters,
// digits, '.', '-' and '_' only.
bool IsSafeHostText(const std::string& text) {
  if (text.empty())
    return false;
  // ':' is not in the set, so an IPv6 literal or a host with a port attached is refused.
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
      return false;
  }
  return true;
}

bool HasControlOrBlank(const std::string& text) {
  // Read as unsigned: where plain char is signed, a byte above 0x7f would be negative and count as
  // a control character. This way UTF-8 text passes.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f)
      return true;
  }
  return false;
}

std::string UserAgent(ChatDevice* device) {
  return (device ? device->GetAgent() : std::string()) + " (" + kSdkVersionText + ")";
}

int32_t ParseAccessAddr(const Json::Value& item, AccessAddr& out) {
  out = AccessAddr();
  // isObject comes first because JsonCpp's operator[] with a key raises an error on a number or a
  // text. On an object a missing member reads as null, which isString refuses.
  if (!item.isObject() || !item["host"].isString() || !item["port"].isString())
    return kFailed;
  const std::string host = item["host"].asString();
  const std::string portText = item["port"].asString();
  // strtol reports an overflow through errno but does not clear it beforehand. "443" passes,
  // "443x" stops at the 'x', and "70000" fails the range test.
  errno = 0;
  char* end = nullptr;
  const long port = std::strtol(portText.c_str(), &end, 10);
  // Only a whole number 1-65535 is a port; anything else would wrap in 16 bits.
  if (host.empty() || portText.empty() || errno != 0 || !end || *end != '\0' || port < 1 ||
      port > 65535)
    return kFailed;
  out.host = host;
  out.port = static_cast<int32_t>(port);
  return 0;
}

// A bad entry is skipped and the good ones keep their order; a value that is no array adds
// nothing. An empty result is not an error at this point.
void ReadAccessList(const Json::Value& array, std::vector<AccessAddr>& list) {
  if (!array.isArray())
    return;
  for (const Json::Value& item : array) {
    AccessAddr addr;
    if (ParseAccessAddr(item, addr) != 0)
      continue;
    ZLOG_WARN("info.addr: %_, info.port: %_", addr.host, addr.port);
    list.push_back(addr);
  }
}

int32_t ParseGslbServer(const Json::Value& item, GslbServerInfo& out) {
  out = GslbServerInfo();
  if (!item.isObject())
    return kFailed;
  const Json::Value& port = item["port"];
  if (!item["hostname"].isString() || !item["ipaddr"].isString() ||
      !(port.isInt() || port.isUInt()) || !item["protocol"].isString() || !item["url"].isString())
    return kFailed;
  // Filled apart from `out`, so an entry refused by the checks below leaves `out` at its defaults.
  GslbServerInfo server;
  server.hostname = item["hostname"].asString();
  server.ipaddr = item["ipaddr"].asString();
  server.port = static_cast<int32_t>(port.isInt() ? port.asInt() : static_cast<int>(port.asUInt()));
  server.protocol = item["protocol"].asString();
  server.url = item["url"].asString();
  // These texts reach the URL and the Host header: only http(s), plain host
  // texts and a path without blanks or control characters.
  if ((server.protocol != "http" && server.protocol != "https") ||
      !IsSafeHostText(server.hostname) || !IsSafeHostText(server.ipaddr) ||
      HasControlOrBlank(server.url))
    return kFailed;
  out = server;
  return 0;
}

}  // namespace

// The spacing runs from the start of one attempt to the start of the next. The step is the longest
// single sleep within that wait, and so about how long a stop can go unnoticed there.
std::atomic<int64_t> AccessQueries::attemptSpacingMs{10000};
std::atomic<int64_t> AccessQueries::waitStepMs{100};

QueryTransfer::QueryTransfer() : multi_(std::make_unique<CURLMHandle>()) {}

QueryTransfer::~QueryTransfer() = default;

int32_t QueryTransfer::Get(const std::string& url,
                           const std::map<std::string, std::string>& headers,
                           double& lookupSeconds,
                           std::string& body) {
  lookupSeconds = 0;
  CURLHandle easy;
  std::map<std::string, std::string> lines = headers;
  if (easy.GetData(body, url, lines) != 0)
    return -1;
  // All callers share one multi handle, so the lock is held for the whole transfer and a second
  // caller waits for its turn.
  std::lock_guard<std::mutex> guard(lock_);
  multi_->AddHandle(easy.Easy());
  const int32_t result = multi_->StartGET(lookupSeconds);
  // Taken out whatever the result, before `easy` is destroyed on return: libcurl wants an easy
  // handle removed from its multi handle before it is cleaned up.
  multi_->RemoveHandle(easy.Easy());
  return result;
}

void QueryTransfer::Stop() {
  // Takes no lock on purpose: Get holds it during the transfer, and waiting for it here would
  // delay the stop until that transfer had ended.
  multi_->Stop();
}

void QueryTransfer::ClearStop() {
  multi_->ClearStop();
}

bool QueryTransfer::IsStopped() const {
  return multi_->IsStopped();
}

AccessQueries::AccessQueries(const ChatProfile& profile,
                             AccessTable& access,
                             ReportLog& reports,
                             std::shared_ptr<ChatDevice> device,
                             SdkConfigFn onSdkConfig)
    : profile_(profile),
      access_(access),
      reports_(reports),
      device_(std::move(device)),
      onSdkConfig_(std::move(onSdkConfig)) {}

void AccessQueries::SetInstalled(std::shared_ptr<AccessQuery> query) {
  std::lock_guard<std::mutex> guard(lock_);
  installed_ = std::move(query);
}

// Hands out a copy of the pointer, so a query that is still running keeps its object alive when
// SetInstalled replaces it.
std::shared_ptr<AccessQuery> AccessQueries::Installed() {
  std::lock_guard<std::mutex> guard(lock_);
  return installed_;
}

// An empty list or token leaves the stored one alone, so a partial answer does not wipe what is
// known.
void AccessQueries::StoreAnswer(const std::vector<AccessAddr>& normalList,
                                const std::string& token) {
  if (!normalList.empty())
    access_.StoreDispatchLists(normalList, {});
  if (!token.empty())
    access_.SetToken(token);
}

// `stop` reaches only an installed query; the built-in path is stopped through transfer_.
int32_t AccessQueries::RunForLogin(const std::atomic<bool>& stop, std::string& err) {
  std::shared_ptr<AccessQuery> query = Installed();
  return query ? RunInstalled(*query, stop, err) : RunConfigAndDispatch(err);
}

int32_t AccessQueries::RunConfigAndDispatch(std::string& err) {
  for (;;) {
    int32_t result = UpdateConfig(err);
    ZLOG_WARN("iRes: %_", result);
    // These two are final. What is left besides 0 is a transfer error after UpdateConfig has used
    // up its attempts, and that starts the configuration step again.
    if (result == kStopped || result == kFailed)
      return result;
    if (result != 0)
      continue;
    result = GetAccessAddrs(err);
    if (result == kStopped || result == kFailed || result == 0)
      return result;
  }
}

int32_t AccessQueries::RunInstalled(AccessQuery& query,
                                    const std::atomic<bool>& stop,
                                    std::string& err) {
  std::vector<AccessAddr> normalList;
  std::string token;
  for (;;) {
    if (stop)
      return kStopped;
    // Emptied on each round so that leftovers of a failed try cannot mix with the next answer.
    normalList.clear();
    token.clear();
    const int32_t result = query.Query(stop, normalList, token, err);
    ZLOG_WARN("iRes: %_", result);
    if (result == kStopped || result == kFailed)
      return result;
    if (result == 0)
      break;
    // Any other answer is tried again; the pause keeps a query that fails
    // at once from spinning.
    for (int i = 0; i < 10 && !stop; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  StoreAnswer(normalList, token);
  return 0;
}

void AccessQueries::RunRefresh(const std::atomic<bool>& stop) {
  std::shared_ptr<AccessQuery> query = Installed();
  std::string err;
  if (!query) {
    // `stop` is looked at only in the wait after a failed attempt; a transfer under way is ended
    // by transfer_'s own stop.
    GetAccessAddrs(err, &stop);
    return;
  }
  std::vector<AccessAddr> normalList;
  std::string token;
  // One dispatch query; only the stored lists and token matter.
  if (query->Query(stop, normalList, token, err) == 0)
    StoreAnswer(normalList, token);
}

// The time the attempt took counts towards the spacing: with 10000 ms and a transfer that failed
// after 3200 ms, 6800 ms are left to wait. An attempt that took longer than the spacing is
// followed by no wait. Returns 0 when the next attempt is due, or kStopped.
int32_t AccessQueries::WaitForNextAttempt(int64_t attemptStart, const std::atomic<bool>* alsoStop) {
  const int64_t spacing = attemptSpacingMs.load();
  for (;;) {
    if (transfer_.IsStopped() || (alsoStop && alsoStop->load()))
      return kStopped;
    const int64_t now = NowMs();
    // A clock that went back ends the wait at once.
    if (now < attemptStart || now - attemptStart >= spacing)
      return 0;
    const int64_t step = std::min<int64_t>(waitStepMs.load(), spacing - (now - attemptStart));
    // At least 1 ms, so a step set to 0 does not turn the wait into a busy loop.
    SleepChatMs(std::max<int64_t>(step, 1));
  }
}

// Makes up to six attempts, five by host name and one by backup address. Returns 0 with the
// servers stored, kStopped, kFailed when retrying is pointless, or the last transfer error.
int32_t AccessQueries::UpdateConfig(std::string& errMsg) {
  const int kAttempts = 6;
  const int kMalformedUrl = 3;
  const int64_t queryStart = NowMs();
  int64_t attemptStart = queryStart;
  int32_t result = -1;
  int dnsMs = 0;
  std::string url;
  std::string body;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The last attempt goes to the backup address with the Host header.
    const bool useIp = attempt == kAttempts - 1;
    std::string host;
    url = ConfigUrl(useIp, host);
    std::map<std::string, std::string> headers;
    FillAuthHeaders(headers);
    // The URL now holds a bare address, so this header has to name the host the request is meant
    // for.
    if (useIp && !host.empty())
      headers["Host"] = host;
    ZLOG_WARN("configUrl: %_", url);
    attemptStart = NowMs();
    double lookupSeconds = 0;
    result = transfer_.Get(url, headers, lookupSeconds, body);
    dnsMs = static_cast<int>(lookupSeconds * 1000);
    ZLOG_WARN("iRes: %_, result: %_", result, ShownText(body));
    if (result == kStopped)
      return kStopped;
    if (result == 0)
      break;
    reports_.QueryResult(ReportLog::kConfigQuery, attemptStart, queryStart, dnsMs, url, result,
                         body);
    // 3 is libcurl's CURLE_URL_MALFORMAT. Another try would meet the same URL, so this failure is
    // final.
    if (result == kMalformedUrl) {
      errMsg = "config url para error";
      return kFailed;
    }
    // The wait also follows the last attempt, so RunConfigAndDispatch does not begin a new round
    // at once.
    if (WaitForNextAttempt(attemptStart, nullptr) == kStopped)
      return kStopped;
  }
  if (result != 0)
    return result;
  const int32_t parsed = ParseConfigData(body, errMsg);
  // The transfer worked but its answer is unusable; kFailed then ends the login's loop too, with
  // the reason in errMsg.
  if (parsed != 0) {
    reports_.QueryError(ReportLog::kConfigQuery, attemptStart, queryStart, 2,
                        "Parse gslb response failed.", url, body);
    return parsed;
  }
  reports_.QueryResult(ReportLog::kConfigQuery, attemptStart, queryStart, dnsMs, url, 0, body);
  return 0;
}

// The configuration URL with the client's description as its query.
std::string AccessQueries::ConfigUrl(bool useIp, std::string& host) {
  std::string url;
  GetConfigUrl(url, useIp, host);
  const JWLiveInfo info = profile_.GetLiveInfo();
  // Each text is encoded, since a '&' or '=' inside one would otherwise split the query.
  url += "?appId=" + UrlEncode(profile_.GetAppId()) + "&jwId=" + UrlEncode(profile_.GetJwId()) +
         "&nickname=" + UrlEncode(info.nickname) + "&liveId=" + UrlEncode(info.liveId) +
         "&businessId=" + UrlEncode(info.businessId) + "&location=" + UrlEncode(info.location) +
         "&sdkVer=" + UrlEncode(kSdkVersionText) +
         "&agent=" + UrlEncode(device_ ? device_->GetAgent() : std::string()) +
         "&role=" + std::to_string(static_cast<int>(profile_.GetRole()));
  return url;
}

int32_t AccessQueries::GetAccessAddrs(std::string& errMsg, const std::atomic<bool>* alsoStop) {
  const int64_t queryStart = NowMs();
  const unsigned count = static_cast<unsigned>(GslbServerCount());
  unsigned index = 0;
  bool useIp = false;
  std::string url;
  std::string body;
  int64_t attemptStart = queryStart;
  int dnsSeconds = 0;
  while (index <= 2 * count) {
    // Read again for each attempt, so a retry carries the profile as it is by then.
    const JWLiveInfo info = profile_.GetLiveInfo();
    const std::string appIdText = UrlEncode(profile_.GetAppId());
    std::string base;
    std::string host;
    // GetGslbUrl moves `index` and `useIp` on, so each retry goes to the next server in turn.
    GetGslbUrl(base, index, useIp, host);
    url = base + "?appId=" + appIdText + "&liveId=" + UrlEncode(info.liveId) +
          "&location=" + UrlEncode(info.location) + "&jwId=" + UrlEncode(profile_.GetJwId()) +
          "&businessId=" + UrlEncode(info.businessId);
    std::map<std::string, std::string> headers;
    FillDispatchHeaders(headers);
    if (useIp && !host.empty())
      headers["Host"] = host;
    ZLOG_WARN("hostName: %_, url: %_", host, url);
    attemptStart = NowMs();
    double lookupSeconds = 0;
    const int32_t result = transfer_.Get(url, headers, lookupSeconds, body);
    // The answer can hold the access token, so it passes through RedactDispatchBody before it is
    // logged.
    ZLOG_WARN("iRes: %_, jsonStr: %_", result, ShownText(RedactDispatchBody(body)));
    if (result == kStopped)
      return kStopped;
    dnsSeconds = static_cast<int>(lookupSeconds);
    if (result == 0)
      break;
    reports_.QueryResult(ReportLog::kDispatchQuery, attemptStart, queryStart, dnsSeconds, url,
                         result, body);
    // Nothing of a failed answer is carried into the next attempt.
    body.clear();
    if (WaitForNextAttempt(attemptStart, alsoStop) == kStopped)
      return kStopped;
  }
  const int64_t parseStart = NowMs();
  const int32_t parsed = ParseDispatchData(body, errMsg);
  if (parsed != 0) {
    reports_.QueryError(ReportLog::kDispatchQuery, parseStart, queryStart, 2,
                        "Parse gslb response failed.", url, body);
    return parsed;
  }
  reports_.QueryResult(ReportLog::kDispatchQuery, attemptStart, queryStart, dnsSeconds, url, 0,
                       body);
  return 0;
}

int32_t AccessQueries::ParseDispatchData(const std::string& jsonStr, std::string& errMsg) {
  Json::Value root;
  if (!ReadJsonObject(jsonStr, root)) {
    errMsg = "Parse gslb response failed, decode json failed.";
    ZLOG_ERROR("jsonStr: %_\n", ShownText(RedactDispatchBody(jsonStr)));
    return kFailed;
  }
  if (!IsIntegerZero(root["stat"])) {
    errMsg = root["message"].isString() ? root["message"].asString()
                                        : std::string("Parse gslb response failed, stat failed.");
    ZLOG_ERROR("jsonStr: %_\n", ShownText(RedactDispatchBody(jsonStr)));
    return kFailed;
  }
  const Json::Value& content = root["content"];
  if (!content.isObject()) {
    errMsg = "parse gslb response failed, content error.";
    ZLOG_ERROR("jsonStr: %_\n", ShownText(RedactDispatchBody(jsonStr)));
    return kFailed;
  }
  if (content["token"].isString())
    access_.SetToken(content["token"].asString());
  std::vector<AccessAddr> normal;
  std::vector<AccessAddr> accelerated;
  ReadAccessList(content["endpoint"], normal);
  ReadAccessList(content["tcp_acceleration"], accelerated);
  if (!access_.StoreDispatchLists(normal, accelerated)) {
    errMsg = "parse gslb response failed, access address empty.";
    return kFailed;
  }
  return 0;
}

int32_t AccessQueries::ParseConfigData(const std::string& jsonStr, std::string& errMsg) {
  Json::Value root;
  if (!ReadJsonObject(jsonStr, root)) {
    errMsg = "Parse config response failed.";
    ZLOG_WARN("parse jsonStr error, jsonStr: %_\n", ShownText(jsonStr));
    return kFailed;
  }
  if (!IsIntegerZero(root["stat"])) {
    errMsg = root["message"].isString() ? root["message"].asString()
                                        : std::string("Parse config response failed, stat error!");
    ZLOG_ERROR("jsonStr: %_\n", ShownText(jsonStr));
    return kFailed;
  }
  const Json::Value& data = root["data"];
  if (!data.isObject() || !data["gslb"].isArray()) {
    errMsg = "Parse config response failed, data or gslb error.";
    ZLOG_ERROR("jsonStr: %_\n", ShownText(jsonStr));
    return kFailed;
  }
  std::vector<GslbServerInfo> servers;
  for (const Json::Value& item : data["gslb"]) {
    // One bad server entry is dropped; the answer as a whole fails only when no entry is left.
    GslbServerInfo server;
    if (ParseGslbServer(item, server) == 0)
      servers.push_back(server);
  }
  if (servers.empty()) {
    errMsg = "Parse config response failed, no gslb.";
    return kFailed;
  }
  // Reached only once the answer has a usable server, so settings from a refused answer are not
  // applied. The call is made before lock_ is taken: std::mutex is not recursive, and a callback
  // that came back to a method using lock_ would deadlock.
  if (data["sdkconfig"].isObject() && onSdkConfig_)
    onSdkConfig_(data["sdkconfig"]);
  std::lock_guard<std::mutex> guard(lock_);
  servers_ = servers;
  return 0;
}

void AccessQueries::FillDispatchHeaders(std::map<std::string, std::string>& headers) {
  std::string id;
  std::string key;
  profile_.GetAppCredentials(id, key);
  // 1800 seconds ahead of the clock, unlike in FillAuthHeaders: at 1000000 it is 1001800. The
  // header and the signature must use the same text, so it is formed once.
  const std::string timestamp = std::to_string(NowMs() / 1000 + 1800);
  headers["X-JW-AppID"] = id;
  headers["X-JW-Timestamp"] = timestamp;
  headers["X-JW-Version"] = "1";
  headers["X-JW-Signature"] = Md5Hex(id + "\n" + key + "\n" + timestamp + "\n");
  headers["User-Agent"] = UserAgent(device_.get());
}

void AccessQueries::FillAuthHeaders(std::map<std::string, std::string>& headers) {
  std::string id;
  std::string key;
  profile_.GetAppCredentials(id, key);
  const std::string timestamp = std::to_string(NowMs() / 1000);
  headers["X-Auth-Appid"] = id;
  headers["X-Auth-TimeStamp"] = timestamp;
  // The signed text is id, '&', timestamp and then the key with nothing between them. It differs
  // from the newline-separated form of the dispatch headers, so the two cannot share a helper as
  // they are.
  headers["X-Auth-Sign"] = Md5Hex(id + "&" + timestamp + key);
  headers["User-Agent"] = UserAgent(device_.get());
}

int32_t AccessQueries::GslbServerCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(servers_.size());
}

// Picks the next server and moves `index` past it. With two servers the calls give the first and
// second by host name, then both by address, then by host name again, as each wrap flips `useIp`.
// The size is checked on each call, so a list that became shorter in between only causes an
// earlier wrap. With no servers `url` and `host` come back empty.
void AccessQueries::GetGslbUrl(std::string& url, unsigned& index, bool& useIp, std::string& host) {
  std::lock_guard<std::mutex> guard(lock_);
  url.clear();
  host.clear();
  if (servers_.empty())
    return;
  if (index >= servers_.size()) {
    index = 0;
    useIp = !useIp;
  }
  const GslbServerInfo& server = servers_[index++];
  const std::string port = ":" + std::to_string(server.port);
  if (useIp) {
    // Set only for a URL with an address; an empty `host` tells the caller that no Host header is
    // needed.
    host = server.hostname;
    url = server.protocol + "://" + server.ipaddr + port + server.url;
  } else {
    url = server.protocol + "://" + server.hostname + port + server.url;
  }
}

void AccessQueries::GetConfigUrl(std::string& url, bool useIp, std::string& host) {
  const JWServerInfo server = profile_.GetConfigServerInfo();
  // Port 0 leaves the port out of the URL, so the protocol's default applies.
  const std::string port = server.port != 0 ? ":" + std::to_string(server.port) : std::string();
  if (useIp) {
    host = server.hostname;
    url = server.protocol + "://" + server.backupIp + port + server.url;
  } else {
    host.clear();
    url = server.protocol + "://" + server.hostname + port + server.url;
  }
}

}  // namespace jw_chat
