#ifndef TESTING_CHAT_SERVICES_CHAT_SERVICES_H_
#define TESTING_CHAT_SERVICES_CHAT_SERVICES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testing/http/http_message.h"
#include "testing/http/http_test_server.h"

namespace zarn_testing {

// The three HTTP services a chat client meets before and beside its long link, on one
// loopback HttpTestServer:
//   GET  /config    the configuration service: "X-Auth-*" signed, answers the dispatch
//                   servers ("gslb") and the client settings ("sdkconfig");
//   GET  /dispatch  the dispatch service: "X-JW-*" signed, answers the access token and the
//                   access endpoints (normal and accelerated);
//   POST /log       the report log: one record per request.
// Both signatures are recomputed with OpenSSL's MD5 from the app id and key given here; a
// request whose signature does not match is answered 401 and counted. Each service can be
// made to refuse (an HTTP status) or to hang (held until released or stopped), and every
// request stays in the server's log.
//
//   ChatServices services("app-1", "key-1");
//   ASSERT_EQ(services.Start(), HttpTestServer::kOk);
//   services.SetAccessEndpoints({{"127.0.0.1", chat_server.port()}});
//   ... client: config server 127.0.0.1:services.port() path ChatServices::kConfigPath ...
//   ASSERT_TRUE(services.WaitForLogRecords(1, std::chrono::seconds(5)));
class ChatServices {
 public:
  static constexpr char kConfigPath[] = "/config";
  static constexpr char kDispatchPath[] = "/dispatch";
  static constexpr char kLogPath[] = "/log";

  enum class Service { kConfig, kDispatch, kLog };

  // How a service answers.
  struct Behaviour {
    // 0: the scripted answer; any other value: that status with a short text body.
    int status = 0;
    // Hold every answer until ReleaseHeld(service) (or the server stops).
    bool hang = false;
    // Read the request, then close the connection without an answer.
    bool close_without_answer = false;
  };

  // A dispatch server as the configuration service lists it.
  struct DispatchServer {
    std::string hostname;
    std::string ipaddr;
    int port = 0;
    std::string protocol = "http";
    std::string url = kDispatchPath;
  };

  // An access endpoint as the dispatch service lists it; the port goes out as a string, as
  // the field's service writes it.
  struct Endpoint {
    std::string host;
    int port = 0;
  };

  ChatServices(std::string app_id,
               std::string app_key,
               HttpTestServer::Scheme scheme = HttpTestServer::Scheme::kHttp);
  ~ChatServices();
  ChatServices(const ChatServices&) = delete;
  ChatServices& operator=(const ChatServices&) = delete;

  // Starts the server on 127.0.0.1 and installs the routes. With no dispatch server set, the
  // configuration answer lists this server itself, by "localhost" with backup IP 127.0.0.1.
  // Returns an HttpTestServer::Error.
  int Start();
  void Stop();
  HttpTestServer& server() { return server_; }
  std::uint16_t port() const { return server_.port(); }

  // Scripts. Each replaces what was set before and holds for later requests.
  void SetDispatchServers(std::vector<DispatchServer> servers);
  // The "sdkconfig" object's JSON text; empty leaves the member out.
  void SetSdkConfig(std::string sdk_config_json);
  // A configuration answer with this "stat" and "message" and no data, or (stat 0) the
  // normal answer.
  void SetConfigStat(int stat, std::string message);
  // A raw configuration answer body in place of the scripted one; empty restores it.
  void SetConfigBody(std::string body);
  void SetAccessToken(std::string token);
  void SetAccessEndpoints(std::vector<Endpoint> endpoints);
  void SetAcceleratedEndpoints(std::vector<Endpoint> endpoints);
  void SetDispatchBody(std::string body);
  void SetBehaviour(Service service, Behaviour behaviour);
  // Answers the held requests of `service`, and later ones at once until the next
  // SetBehaviour.
  void ReleaseHeld(Service service);

  // What arrived.
  std::vector<HttpRequest> Requests(Service service) const;
  std::size_t RequestCount(Service service) const;
  bool WaitForRequests(Service service, std::size_t count, std::chrono::milliseconds timeout) const;
  // The log records' bodies in arrival order (every POST to the log, whatever its answer).
  std::vector<std::string> LogBodies() const;
  // Waits until `count` log POSTs have arrived.
  bool WaitForLogRecords(std::size_t count, std::chrono::milliseconds timeout) const;
  // Requests whose signature (or app id) did not match, per service.
  std::size_t BadSignatures(Service service) const;
  // For each dispatch request with a good signature: its "X-JW-Timestamp" minus this
  // machine's clock, in seconds.
  std::vector<std::int64_t> DispatchTimestampOffsets() const;

  // The signatures as the services compute them, for tests that check a client's headers.
  static std::string Md5Hex(const std::string& text);
  std::string ConfigSignature(const std::string& timestamp) const;
  std::string DispatchSignature(const std::string& timestamp) const;

 private:
  static const char* PathOf(Service service);
  void InstallRoute(Service service);
  HttpResponse AnswerConfig(const HttpRequest& request);
  HttpResponse AnswerDispatch(const HttpRequest& request);
  HttpResponse AnswerLog(const HttpRequest& request);
  std::string ConfigBodyLocked() const;
  std::string DispatchBodyLocked() const;

  const std::string app_id_;
  const std::string app_key_;
  HttpTestServer server_;

  mutable std::mutex mutex_;
  std::vector<DispatchServer> dispatch_servers_;
  bool dispatch_servers_set_ = false;
  std::string sdk_config_;
  int config_stat_ = 0;
  std::string config_message_;
  std::string config_body_;
  std::string token_ = "token-1";
  std::vector<Endpoint> endpoints_;
  std::vector<Endpoint> accelerated_;
  std::string dispatch_body_;
  Behaviour behaviours_[3];
  std::size_t bad_signatures_[3] = {0, 0, 0};
  std::vector<std::int64_t> dispatch_offsets_;
};

}  // namespace zarn_testing

#endif  // TESTING_CHAT_SERVICES_CHAT_SERVICES_H_
