// The dispatch query with its signed headers, server rotation and parsers,
// the configuration answer's parser, the GET both queries share, their
// reports, and the background dispatch refresh.
#include <json/json.h>
#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "CURLHandle.h"
#include "ChatDevice.h"
#include "ChatUtils.h"
#include "Md5.h"
#include "NetworkService.h"
#include "SdkVersion.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"
#include "platform/base/json.h"
#include "task/LogHandle.h"
#include "task/LogReport.h"

namespace jw_chat {
namespace {

const int kDispatchKind = 0;
// Both codes are negative while curl's own results are zero or positive, so one int32_t can carry
// a transfer result, a stop or a parse failure.
const int32_t kStopped = -999;
const int32_t kFailed = -9999;
const int kCouldNotResolveHost = 6;

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

std::string Md5Hex(const std::string& text) {
  unsigned char digest[16];
  ComputeMd5(reinterpret_cast<const unsigned char*>(text.data()),
             static_cast<uint32_t>(text.size()), digest);
  // Sixteen digest bytes give 32 hex digits, and the last place holds the terminator that the
  // string constructor needs.
  char hex[33];
  Md5DigestToHex(digest, hex);
  return std::string(hex);
}

bool ReadJsonObject(const std::string& text, Json::Value& root) {
  return platform::base::ParseJsonObject(text, &root);
}

// A missing "stat" reads as null and so counts as not zero, which makes the parsers reject the
// answer. The string "0" is rejected as well.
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
  // The unsigned type matters: isalnum is undefined for negative values, which a plain char can
  // give for bytes above 127. A colon is refused, so an IPv6 literal such as ::1 does not pass.
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
      return false;
  }
  return true;
}

// Bytes above 127 pass because they are compared unsigned; as negative chars they would count as
// controls. An empty text passes too.
bool HasControlOrBlank(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f)
      return true;
  }
  return false;
}

std::string UserAgent(ChatDevice* device) {
  return (device ? device->GetAgent() : std::string()) + " (" + kSdkVersionText + ")";
}

}  // namespace

// The dispatch answer as it may be logged or reported: its access token shows
// only as its length. A text that is not JSON carries no token and passes as
// it is.
std::string RedactDispatchBody(const std::string& body) {
  Json::Value root;
  if (!ReadJsonObject(body, root))
    return body;
  Json::Value* content = root.isMember("content") ? &root["content"] : nullptr;
  // With no token inside "content" there is nothing to hide, so the text is returned unchanged
  // instead of being written anew.
  if (!content || !content->isObject() || !content->isMember("token"))
    return body;
  Json::Value& token = (*content)["token"];
  // A token that is not a string is replaced too, and shown with length 0. The reference points
  // into root, so the assignment below changes what is written out: a token of 40 characters
  // becomes "<redacted 40 bytes>".
  const size_t length = token.isString() ? token.asString().size() : 0;
  token = "<redacted " + std::to_string(length) + " bytes>";
  Json::StreamWriterBuilder writer;
  // An empty indentation makes the writer put the whole answer on one line.
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

// Shared by all queries. WaitForNextAttempt reads the spacing once per wait but the step on every
// turn, so a new spacing applies from the next wait on.
std::atomic<int64_t> ZariWrapper::queryAttemptSpacingMs{10000};
std::atomic<int64_t> ZariWrapper::queryWaitStepMs{100};

// Set on the background refresh thread, whose waits also end on gslbStop_.
thread_local bool t_onRefreshThread = false;

// The spacing runs from the start of the previous attempt, not from its end: with 10000 ms, an
// attempt that took 4000 is followed by a wait of about 6000, and one that took 12000 by none.
// Returns 0 when the next attempt may start.
int32_t ZariWrapper::WaitForNextAttempt(int64_t attemptStart) {
  const int64_t spacing = queryAttemptSpacingMs.load();
  for (;;) {
    // Checked before the time, so a stop wins even when the spacing has already passed.
    if (queryMulti_->IsStopped() || (t_onRefreshThread && gslbStop_.load()))
      return kStopped;
    const int64_t now = NowMs();
    // A clock that went back ends the wait at once.
    if (now < attemptStart || now - attemptStart >= spacing)
      return 0;
    // Sleeping in short steps lets a stop be noticed within about one step, and the last step is
    // cut to the time left. The floor of 1 ms keeps a step setting of 0 from turning the wait into
    // a busy loop.
    const int64_t step = std::min<int64_t>(queryWaitStepMs.load(), spacing - (now - attemptStart));
    SleepChatMs(std::max<int64_t>(step, 1));
  }
}

// Asks the dispatch servers in turn until one answers, then leaves storing the token and addresses
// to parseDispatchData. Every failed attempt is reported on its own; a stop returns kStopped
// without a report. errMsg is written only by the parser.
int32_t ZariWrapper::getAccessAddrs(std::string& errMsg) {
  const int64_t queryStart = NowMs();
  const unsigned count = static_cast<unsigned>(GetGslbServerCount());
  unsigned index = 0;
  bool useIp = false;
  std::string url;
  std::string body;
  int64_t attemptStart = queryStart;
  int dnsSeconds = 0;
  while (index <= 2 * count) {
    const JWLiveInfo info = GetLiveInfo();
    const std::string appIdText = UrlEncode(GetAppId());
    std::string base;
    std::string host;
    // Advances index and may flip useIp, so each pass of the loop gets the next server or the next
    // way of addressing it.
    GetGslbUrl(base, index, useIp, host);
    url = base + "?appId=" + appIdText + "&liveId=" + UrlEncode(info.liveId) +
          "&location=" + UrlEncode(info.location) + "&jwId=" + UrlEncode(GetJwId()) +
          "&businessId=" + UrlEncode(info.businessId);
    std::map<std::string, std::string> headers;
    FillDispatchHeaders(headers);
    if (useIp && !host.empty())
      headers["Host"] = host;
    ZLOG_WARN("hostName: %_, url: %_", host, url);
    attemptStart = NowMs();
    double lookupSeconds = 0;
    const int32_t result = HttpGet(url, headers, lookupSeconds, body);
    ZLOG_WARN("iRes: %_, jsonStr: %_", result, RedactDispatchBody(body));
    if (result == kStopped)
      return kStopped;
    dnsSeconds = static_cast<int>(lookupSeconds);
    if (result == 0)
      break;
    ReportQueryResult(kDispatchKind, attemptStart, queryStart, dnsSeconds, url, result, body);
    body.clear();
    if (WaitForNextAttempt(attemptStart) == kStopped)
      return kStopped;
  }
  // A parse failure is reported with this time as its start, so its delay covers the parsing and
  // not the transfer.
  const int64_t parseStart = NowMs();
  const int32_t parsed = parseDispatchData(body, errMsg);
  if (parsed != 0) {
    ReportQueryError(kDispatchKind, parseStart, queryStart, 2, "Parse gslb response failed.", url,
                     body);
    return parsed;
  }
  ReportQueryResult(kDispatchKind, attemptStart, queryStart, dnsSeconds, url, 0, body);
  return 0;
}

int32_t ZariWrapper::parseAccessAddr(const Json::Value& item, AccessAddr& out) {
  // Reset first, so a rejected item leaves an empty address and not the values of an earlier one.
  out = AccessAddr();
  if (!item.isObject() || !item["host"].isString() || !item["port"].isString())
    return kFailed;
  const std::string host = item["host"].asString();
  const std::string portText = item["port"].asString();
  // strtol sets errno on overflow but does not clear it on success, so an old error would make a
  // good port look bad.
  errno = 0;
  char* end = nullptr;
  // The port has to be a JSON string: "443" is taken, the number 443 is not. "80a" fails because
  // end stops at the letter, and "70000" fails the range check, where 16 bits would have turned it
  // into 4464.
  const long port = std::strtol(portText.c_str(), &end, 10);
  // Only a whole number 1-65535 is a port; anything else would wrap in 16 bits.
  if (host.empty() || portText.empty() || errno != 0 || !end || *end != '\0' || port < 1 ||
      port > 65535)
    return kFailed;
  out.host = host;
  out.port = static_cast<int32_t>(port);
  return 0;
}

int32_t ZariWrapper::parseDispatchData(const std::string& jsonStr, std::string& errMsg) {
  Json::Value root;
  if (!ReadJsonObject(jsonStr, root)) {
    errMsg = "Parse gslb response failed, decode json failed.";
    ZLOG_ERROR("jsonStr: %_\n", RedactDispatchBody(jsonStr));
    return kFailed;
  }
  if (!IsIntegerZero(root["stat"])) {
    errMsg = root["message"].isString() ? root["message"].asString()
                                        : std::string("Parse gslb response failed, stat failed.");
    ZLOG_ERROR("jsonStr: %_\n", RedactDispatchBody(jsonStr));
    return kFailed;
  }
  const Json::Value& content = root["content"];
  if (!content.isObject()) {
    errMsg = "parse gslb response failed, content error.";
    ZLOG_ERROR("jsonStr: %_\n", RedactDispatchBody(jsonStr));
    return kFailed;
  }
  // Stored before the lists are looked at, so an answer without usable addresses can still replace
  // the token.
  if (content["token"].isString()) {
    std::lock_guard<std::mutex> guard(tokenLock_);
    accessToken = content["token"].asString();
  }
  // A missing list simply stays empty, and an unusable item is skipped without failing the whole
  // answer.
  auto readList = [this](const Json::Value& array, std::vector<AccessAddr>& list) {
    if (!array.isArray())
      return;
    for (const Json::Value& item : array) {
      AccessAddr addr;
      if (parseAccessAddr(item, addr) != 0)
        continue;
      ZLOG_WARN("info.addr: %_, info.port: %_", addr.host, addr.port);
      list.push_back(addr);
    }
  };
  std::vector<AccessAddr> normal;
  std::vector<AccessAddr> accelerated;
  readList(content["endpoint"], normal);
  readList(content["tcp_acceleration"], accelerated);
  bool empty = false;
  {
    // A list that came back empty does not erase the stored one. The query therefore fails only
    // when no address is known at all: after an earlier good answer, one with two empty lists
    // still returns 0.
    std::lock_guard<std::mutex> guard(accessAddrLock_);
    if (!normal.empty())
      normalAccessList = normal;
    if (!accelerated.empty())
      tcpAccAccessList = accelerated;
    empty = normalAccessList.empty() && tcpAccAccessList.empty();
  }
  if (empty) {
    errMsg = "parse gslb response failed, access address empty.";
    return kFailed;
  }
  return 0;
}

int32_t ZariWrapper::parseGslbServer(const Json::Value& item, GslbServerInfo& out) {
  out = GslbServerInfo();
  if (!item.isObject())
    return kFailed;
  const Json::Value& port = item["port"];
  if (!item["hostname"].isString() || !item["ipaddr"].isString() ||
      !(port.isInt() || port.isUInt()) || !item["protocol"].isString() || !item["url"].isString())
    return kFailed;
  // Filled apart and copied to out only after all checks, so a rejected server leaves out blank.
  // Unlike an access address, a server's port must be a JSON number.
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

int32_t ZariWrapper::parseConfigData(const std::string& jsonStr, std::string& errMsg) {
  Json::Value root;
  if (!ReadJsonObject(jsonStr, root)) {
    errMsg = "Parse config response failed.";
    ZLOG_WARN("parse jsonStr error, jsonStr: %_\n", jsonStr);
    return kFailed;
  }
  if (!IsIntegerZero(root["stat"])) {
    errMsg = root["message"].isString() ? root["message"].asString()
                                        : std::string("Parse config response failed, stat error!");
    ZLOG_ERROR("jsonStr: %_\n", jsonStr);
    return kFailed;
  }
  const Json::Value& data = root["data"];
  if (!data.isObject() || !data["gslb"].isArray()) {
    errMsg = "Parse config response failed, data or gslb error.";
    ZLOG_ERROR("jsonStr: %_\n", jsonStr);
    return kFailed;
  }
  std::vector<GslbServerInfo> servers;
  // One usable server is enough; faulty entries are left out.
  for (const Json::Value& item : data["gslb"]) {
    GslbServerInfo server;
    if (parseGslbServer(item, server) == 0)
      servers.push_back(server);
  }
  if (servers.empty()) {
    errMsg = "Parse config response failed, no gslb.";
    return kFailed;
  }
  // The settings are optional and are applied only once the answer has proved to hold a server.
  // This runs before gslbLock_ is taken, so the lock is not held while settings are parsed.
  if (data["sdkconfig"].isObject())
    parseSdkConfig(data["sdkconfig"]);
  std::lock_guard<std::mutex> guard(gslbLock_);
  // The only place in this parser that changes the server list, so every failure above keeps the
  // previous servers.
  gslbServers = servers;
  return 0;
}

void ZariWrapper::FillDispatchHeaders(std::map<std::string, std::string>& headers) {
  std::string id;
  std::string key;
  {
    // Id and key are copied under one lock, so a signature never mixes the id of one identity with
    // the key of another.
    std::lock_guard<std::mutex> guard(identityLock_);
    id = appId;
    key = appKey;
  }
  // Seconds, set 1800 ahead of now: at second 1000000 the header says 1001800. The same text goes
  // into the header and the signature, and the two must agree.
  const std::string timestamp = std::to_string(NowMs() / 1000 + 1800);
  headers["X-JW-AppID"] = id;
  headers["X-JW-Timestamp"] = timestamp;
  headers["X-JW-Version"] = "1";
  headers["X-JW-Signature"] = Md5Hex(id + "\n" + key + "\n" + timestamp + "\n");
  headers["User-Agent"] = UserAgent(GetDevice());
}

void ZariWrapper::FillAuthHeaders(std::map<std::string, std::string>& headers) {
  std::string id;
  std::string key;
  {
    std::lock_guard<std::mutex> guard(identityLock_);
    id = appId;
    key = appKey;
  }
  // The current second without an offset, unlike in the dispatch headers. The signed text also
  // differs: id, an ampersand, the timestamp and then the key with no separator.
  const std::string timestamp = std::to_string(NowMs() / 1000);
  headers["X-Auth-Appid"] = id;
  headers["X-Auth-TimeStamp"] = timestamp;
  headers["X-Auth-Sign"] = Md5Hex(id + "&" + timestamp + key);
  headers["User-Agent"] = UserAgent(GetDevice());
}

int32_t ZariWrapper::GetGslbServerCount() {
  std::lock_guard<std::mutex> guard(gslbLock_);
  return static_cast<int32_t>(gslbServers.size());
}

// Steps through the servers by name, then through the same servers by address. With servers A and
// B, starting at index 0 and useIp false, the calls give A by name, B by name, A by address, B by
// address, then A by name again. An empty server list yields an empty url and host and leaves
// index and useIp alone.
void ZariWrapper::GetGslbUrl(std::string& url, unsigned& index, bool& useIp, std::string& host) {
  std::lock_guard<std::mutex> guard(gslbLock_);
  url.clear();
  host.clear();
  if (gslbServers.empty())
    return;
  // Compared with the size of the moment, so an index left over from a longer list wraps instead
  // of reading past the end.
  if (index >= gslbServers.size()) {
    index = 0;
    useIp = !useIp;
  }
  const GslbServerInfo& server = gslbServers[index++];
  const std::string port = ":" + std::to_string(server.port);
  if (useIp) {
    // The URL carries only the address here, so the name is handed back for the caller's Host
    // header.
    host = server.hostname;
    url = server.protocol + "://" + server.ipaddr + port + server.url;
  } else {
    url = server.protocol + "://" + server.hostname + port + server.url;
  }
}

void ZariWrapper::GetConfigUrl(std::string& url, const bool& useIp, std::string& host) {
  JWServerInfo server;
  {
    std::lock_guard<std::mutex> guard(sdkPropertyLock_);
    server = sdkProperty.configServer;
  }
  // Port 0 means none is written, which leaves the protocol's default port.
  const std::string port = server.port != 0 ? ":" + std::to_string(server.port) : std::string();
  if (useIp) {
    host = server.hostname;
    url = server.protocol + "://" + server.backupIp + port + server.url;
  } else {
    host.clear();
    url = server.protocol + "://" + server.hostname + port + server.url;
  }
}

// Returns StartGET's result, or -1 when the request could not be prepared; lookupSeconds is then
// 0.
int32_t ZariWrapper::HttpGet(const std::string& url,
                             const std::map<std::string, std::string>& headers,
                             double& lookupSeconds,
                             std::string& body) {
  lookupSeconds = 0;
  CURLHandle easy;
  std::map<std::string, std::string> lines = headers;
  if (easy.GetData(body, url, lines) != 0)
    return -1;
  // One transfer at a time uses the shared queryMulti_; a second query waits here until the first
  // has removed its handle.
  std::lock_guard<std::mutex> guard(transferLock_);
  queryMulti_->AddHandle(easy.Easy());
  const int32_t result = queryMulti_->StartGET(lookupSeconds);
  // The handle has to leave the multi before easy goes out of scope.
  queryMulti_->RemoveHandle(easy.Easy());
  return result;
}

void ZariWrapper::RefreshAccessLists() {
  // Linux allows thread names of 15 characters; this one has 13.
  pthread_setname_np(pthread_self(), "::ZariWrapper");
  // From here on WaitForNextAttempt also obeys gslbStop_, on this thread only, so stopping the
  // refresh does not end the wait of a query made elsewhere.
  t_onRefreshThread = true;
  std::shared_ptr<AccessQuery> query;
  {
    // The copied pointer keeps the query alive if another is installed meanwhile, and lets it run
    // without the lock.
    std::lock_guard<std::mutex> guard(accessQueryLock_);
    query = accessQuery;
  }
  std::string err;
  if (query) {
    std::vector<AccessAddr> normalList;
    std::string token;
    // One dispatch query; only the stored lists and token matter.
    if (query->Query(gslbStop_, normalList, token, err) == 0) {
      // An empty list or token leaves the stored one in place. The accelerated list is not touched
      // on this path.
      if (!normalList.empty()) {
        std::lock_guard<std::mutex> guard(accessAddrLock_);
        normalAccessList = normalList;
      }
      if (!token.empty()) {
        std::lock_guard<std::mutex> guard(tokenLock_);
        accessToken = token;
      }
    }
  } else {
    getAccessAddrs(err);
  }
  // Failed refreshes count as well, since err is dropped. The counter rises before the running
  // flag falls, so a refresh that has ended is already counted.
  ++gslbRefreshes_;
  gslbRunning_ = false;
}

namespace {

void FillQueryReport(ZariWrapper& engine,
                     LogReport& report,
                     const int64_t& attemptStart,
                     const int64_t& queryStart,
                     const std::string& url) {
  engine.FillUpLog(report);
  // Set after FillUpLog, so these values stand whatever it fills in. For a third attempt,
  // timeStamp still names the start of the whole query, while reqStartTime and respDelay belong to
  // that attempt.
  report.reqStartTime = attemptStart;
  report.timeStamp = queryStart;
  report.respDelay = static_cast<int32_t>(NowMs() - attemptStart);
  report.url = url;
}

}  // namespace

void ZariWrapper::ReportQueryResult(int kind,
                                    const int64_t& attemptStart,
                                    const int64_t& queryStart,
                                    const int& dns,
                                    const std::string& url,
                                    const int& curlCode,
                                    const std::string& body) {
  LogReport report;
  FillQueryReport(*this, report, attemptStart, queryStart, url);
  // Result 0 gives code 0 and curl's 6 gives code 1. Everything else, including -1 from HttpGet,
  // gives 15 with the timeout text, so the actual cause has to be read from curl_code.
  int code = 15;
  std::string message = "connect gslb server timeout.";
  if (curlCode == 0) {
    code = 0;
    message = "Get access addr success.";
  } else if (curlCode == kCouldNotResolveHost) {
    code = 1;
    message = "Could not resolve host.";
  }
  report.msg = message;
  const JWLiveInfo info = GetLiveInfo();
  Json::Value pridata(Json::objectValue);
  pridata["chatUid"] = info.nickname;
  pridata["businessId"] = info.businessId;
  pridata["url"] = url;
  pridata["code"] = code;
  pridata["msg"] = message;
  pridata["dns"] = dns;
  pridata["delay"] = static_cast<Json::Int64>(NowMs() - attemptStart);
  pridata["curl_code"] = curlCode;
  // Answers of both query kinds pass through here, so a token under "content" does not reach the
  // report.
  pridata["recv_msg"] = RedactDispatchBody(body);
  NetworkService::GetInstance()->GetLogHandle().MakeLogRecord(report, pridata, kind);
}

// For an answer that arrived but could not be used: the caller supplies code and text, and the
// record has no curl_code because the transfer itself succeeded.
void ZariWrapper::ReportQueryError(int kind,
                                   const int64_t& attemptStart,
                                   const int64_t& queryStart,
                                   const int& code,
                                   const std::string& msg,
                                   const std::string& url,
                                   const std::string& body) {
  LogReport report;
  FillQueryReport(*this, report, attemptStart, queryStart, url);
  report.msg = msg;
  const JWLiveInfo info = GetLiveInfo();
  Json::Value pridata(Json::objectValue);
  pridata["chatUid"] = info.nickname;
  pridata["businessId"] = info.businessId;
  pridata["url"] = url;
  pridata["code"] = code;
  pridata["msg"] = msg;
  // This function is not given a lookup time, so the field is fixed at 0.
  pridata["dns"] = 0;
  pridata["delay"] = static_cast<Json::Int64>(NowMs() - attemptStart);
  pridata["recv_msg"] = RedactDispatchBody(body);
  NetworkService::GetInstance()->GetLogHandle().MakeLogRecord(report, pridata, kind);
}

}  // namespace jw_chat
