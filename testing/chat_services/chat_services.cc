/*
 * Runs the configuration, dispatch and log services of a chat backend on one HttpTestServer, with
 * answers that a test scripts. Setters store values under `mutex_`, and the config and dispatch
 * handlers take the same mutex to check a signature and build the JSON body at request time, so a
 * changed script shows in the next answer. Behaviours work differently: each is copied into its
 * route's handler when the route is installed, so changing one on a running server means
 * installing the route again. Request records and waits come from the server's own log, while
 * signature failures and timestamp offsets are counted here.
 */
#include "testing/chat_services/chat_services.h"
#include "platform/base/json.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace zarn_testing {

namespace {

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

Json::Value EndpointList(const std::vector<ChatServices::Endpoint>& endpoints) {
  Json::Value list(Json::arrayValue);
  for (const auto& endpoint : endpoints) {
    Json::Value item(Json::objectValue);
    item["host"] = endpoint.host;
    item["port"] = std::to_string(endpoint.port);
    list.append(item);
  }
  return list;
}

// The result indexes `behaviours_` and `bad_signatures_`, which have three slots each; another
// enumerator needs larger arrays, a path in PathOf and a place in Start's list.
int ServiceIndex(ChatServices::Service service) {
  return static_cast<int>(service);
}

}  // namespace

// Before C++17 a static constexpr array that is used by address needs this definition outside the
// class, or linking fails.
constexpr char ChatServices::kConfigPath[];
constexpr char ChatServices::kDispatchPath[];
constexpr char ChatServices::kLogPath[];

ChatServices::ChatServices(std::string app_id, std::string app_key, HttpTestServer::Scheme scheme)
    : app_id_(std::move(app_id)), app_key_(std::move(app_key)), server_(scheme) {}

ChatServices::~ChatServices() {
  // Members are destroyed in reverse order, so `mutex_` and the scripts would go before `server_`,
  // whose handlers reach them through `this`. Stopping the server comes first for that reason.
  Stop();
}

int ChatServices::Start() {
  const int result = server_.Start();
  if (result != HttpTestServer::kOk)
    return result;
  // Behaviours set before Start were only stored; installing the routes here puts them into
  // effect.
  for (Service service : {Service::kConfig, Service::kDispatch, Service::kLog})
    InstallRoute(service);
  return result;
}

void ChatServices::Stop() {
  server_.Stop();
}

const char* ChatServices::PathOf(Service service) {
  switch (service) {
    case Service::kConfig:
      return kConfigPath;
    case Service::kDispatch:
      return kDispatchPath;
    case Service::kLog:
      return kLogPath;
  }
  return kConfigPath;
}

void ChatServices::InstallRoute(Service service) {
  Behaviour behaviour;
  {
    // The lock covers only the copy and is released before the server is called. SetBehaviour
    // likewise leaves its locked block before calling here, since `mutex_` is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour = behaviours_[ServiceIndex(service)];
  }
  HttpRouteOptions options;
  options.hold_until_released = behaviour.hang;
  options.close_without_answer = behaviour.close_without_answer;
  HttpHandler handler = [this, service, behaviour](const HttpRequest& request) {
    // A scripted status wins before any signature check, so a refused request adds neither to the
    // bad signature count nor to the dispatch offsets.
    if (behaviour.status != 0)
      return HttpResponse::Text(behaviour.status, "refused");
    switch (service) {
      case Service::kConfig:
        return AnswerConfig(request);
      case Service::kDispatch:
        return AnswerDispatch(request);
      case Service::kLog:
        return AnswerLog(request);
    }
    return HttpResponse::Text(500, "no service");
  };
  server_.Handle(service == Service::kLog ? "POST" : "GET", PathOf(service), std::move(handler),
                 options);
}

void ChatServices::SetDispatchServers(std::vector<DispatchServer> servers) {
  std::lock_guard<std::mutex> lock(mutex_);
  dispatch_servers_ = std::move(servers);
  // Tells an explicitly empty list from one never set: after SetDispatchServers({}) the answer
  // carries an empty "gslb", not this server's own entry.
  dispatch_servers_set_ = true;
}

void ChatServices::SetSdkConfig(std::string sdk_config_json) {
  std::lock_guard<std::mutex> lock(mutex_);
  sdk_config_ = std::move(sdk_config_json);
}

void ChatServices::SetConfigStat(int stat, std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_stat_ = stat;
  config_message_ = std::move(message);
}

void ChatServices::SetConfigBody(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_body_ = std::move(body);
}

void ChatServices::SetAccessToken(std::string token) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = std::move(token);
}

void ChatServices::SetAccessEndpoints(std::vector<Endpoint> endpoints) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoints_ = std::move(endpoints);
}

void ChatServices::SetAcceleratedEndpoints(std::vector<Endpoint> endpoints) {
  std::lock_guard<std::mutex> lock(mutex_);
  accelerated_ = std::move(endpoints);
}

void ChatServices::SetDispatchBody(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  dispatch_body_ = std::move(body);
}

void ChatServices::SetBehaviour(Service service, Behaviour behaviour) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviours_[ServiceIndex(service)] = behaviour;
  }
  // The installed handler holds a copy of the old behaviour, so a running server needs the route
  // replaced. Otherwise the stored value waits for Start.
  if (server_.running())
    InstallRoute(service);
}

void ChatServices::ReleaseHeld(Service service) {
  server_.ReleaseHeld(PathOf(service));
}

std::vector<HttpRequest> ChatServices::Requests(Service service) const {
  return server_.RequestsTo(PathOf(service));
}

std::size_t ChatServices::RequestCount(Service service) const {
  return server_.RequestCount(PathOf(service));
}

bool ChatServices::WaitForRequests(Service service,
                                   std::size_t count,
                                   std::chrono::milliseconds timeout) const {
  return server_.WaitForRequests(PathOf(service), count, timeout);
}

std::vector<std::string> ChatServices::LogBodies() const {
  std::vector<std::string> bodies;
  for (const HttpRequest& request : server_.RequestsTo(kLogPath))
    bodies.push_back(request.body);
  return bodies;
}

bool ChatServices::WaitForLogRecords(std::size_t count, std::chrono::milliseconds timeout) const {
  return server_.WaitForRequests(kLogPath, count, timeout);
}

// Stays 0 for kLog, because AnswerLog checks no signature.
std::size_t ChatServices::BadSignatures(Service service) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bad_signatures_[ServiceIndex(service)];
}

std::vector<std::int64_t> ChatServices::DispatchTimestampOffsets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dispatch_offsets_;
}

std::string ChatServices::Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Two hex digits and the terminating NUL. The "02" keeps leading zeros, so byte 0x0a gives "0a"
  // and a 16-byte MD5 always gives 32 characters.
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::string ChatServices::ConfigSignature(const std::string& timestamp) const {
  // With app id "app-1", key "key-1" and timestamp "100" the hashed text is "app-1&100key-1", with
  // no separator before the key. It reads only const members, so it can be called with or without
  // `mutex_` held.
  return Md5Hex(app_id_ + "&" + timestamp + app_key_);
}

std::string ChatServices::DispatchSignature(const std::string& timestamp) const {
  // Here the key precedes the timestamp and each part ends in a newline, the last one included:
  // "app-1\nkey-1\n100\n".
  return Md5Hex(app_id_ + "\n" + app_key_ + "\n" + timestamp + "\n");
}

// The caller must hold `mutex_`. A raw body takes precedence over everything, even a nonzero stat;
// next a nonzero stat yields only "stat" and "message"; otherwise the full data is built.
std::string ChatServices::ConfigBodyLocked() const {
  if (!config_body_.empty())
    return config_body_;
  Json::Value root(Json::objectValue);
  root["stat"] = config_stat_;
  if (config_stat_ != 0) {
    root["message"] = config_message_;
    return CompactJson(root);
  }
  Json::Value gslb(Json::arrayValue);
  std::vector<DispatchServer> servers = dispatch_servers_;
  // The port is read while answering, when the server is already running, so the entry names the
  // port in use. The default goes into a local copy and leaves the script untouched.
  if (!dispatch_servers_set_)
    servers.push_back(DispatchServer{"localhost", "127.0.0.1", server_.port()});
  for (const DispatchServer& server : servers) {
    Json::Value item(Json::objectValue);
    item["hostname"] = server.hostname;
    item["ipaddr"] = server.ipaddr;
    // Goes out as a JSON number, unlike the endpoint ports, which EndpointList turns into strings.
    item["port"] = server.port;
    item["protocol"] = server.protocol;
    item["url"] = server.url;
    gslb.append(item);
  }
  Json::Value data(Json::objectValue);
  data["gslb"] = gslb;
  if (!sdk_config_.empty()) {
    Json::Value sdk;
    // Text that fails to parse leaves "sdkconfig" out, just as empty text does.
    if (platform::base::ParseJson(sdk_config_, &sdk))
      data["sdkconfig"] = sdk;
  }
  root["data"] = data;
  return CompactJson(root);
}

// The caller must hold `mutex_`. "stat" is fixed at 0 here, so a test that wants a failing stat
// has to supply the whole body through SetDispatchBody.
std::string ChatServices::DispatchBodyLocked() const {
  if (!dispatch_body_.empty())
    return dispatch_body_;
  Json::Value content(Json::objectValue);
  content["token"] = token_;
  content["endpoint"] = EndpointList(endpoints_);
  content["tcp_acceleration"] = EndpointList(accelerated_);
  Json::Value root(Json::objectValue);
  root["stat"] = 0;
  root["content"] = content;
  return CompactJson(root);
}

HttpResponse ChatServices::AnswerConfig(const HttpRequest& request) {
  const std::string timestamp = request.Header("X-Auth-TimeStamp");
  std::lock_guard<std::mutex> lock(mutex_);
  // An absent or empty timestamp is rejected even if the signature over it would match. The lock
  // taken above covers both the counter and the body building.
  if (request.Header("X-Auth-Appid") != app_id_ || timestamp.empty() ||
      request.Header("X-Auth-Sign") != ConfigSignature(timestamp)) {
    ++bad_signatures_[ServiceIndex(Service::kConfig)];
    return HttpResponse::Text(401, "bad signature");
  }
  return HttpResponse::Text(200, ConfigBodyLocked(), "application/json");
}

HttpResponse ChatServices::AnswerDispatch(const HttpRequest& request) {
  const std::string timestamp = request.Header("X-JW-Timestamp");
  std::lock_guard<std::mutex> lock(mutex_);
  if (request.Header("X-JW-AppID") != app_id_ || timestamp.empty() ||
      request.Header("X-JW-Signature") != DispatchSignature(timestamp)) {
    ++bad_signatures_[ServiceIndex(Service::kDispatch)];
    return HttpResponse::Text(401, "bad signature");
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Positive when the client's clock is ahead: timestamp 1000 at local time 1003 records -3. Text
  // that does not start with a number parses as 0. Only requests that passed the signature check
  // get here.
  dispatch_offsets_.push_back(std::strtoll(timestamp.c_str(), nullptr, 10) - now);
  return HttpResponse::Text(200, DispatchBodyLocked(), "application/json");
}

HttpResponse ChatServices::AnswerLog(const HttpRequest&) {
  return HttpResponse::Text(200, "{\"stat\":0}", "application/json");
}

}  // namespace zarn_testing
