#ifndef TESTING_HTTP_HTTP_TEST_SERVER_H_
#define TESTING_HTTP_HTTP_TEST_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/http/http_message.h"
#include "testing/http/http_route_options.h"
#include "testing/http/http_route_table.h"

namespace zarn_testing {

// An HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS (with a certificate authority
// generated in process), answering from scripted routes and logging every request.
//
// It owns its io threads: Stop() (or the destructor) closes every connection and joins them.
// Handlers run on those threads and must return; Stop() must not be called from a handler.
// Routes may be added and the log read from any thread while it runs.
//
//   HttpTestServer server(HttpTestServer::Scheme::kHttps);
//   ASSERT_EQ(server.Start(), HttpTestServer::kOk);
//   server.WriteCaCertificate(ca_path);  // for CURLOPT_CAINFO
//   HttpRouteOptions flaky;
//   flaky.status_sequence = {500, 500};
//   server.ServeBody("/pkg.zip", bytes, flaky);
//   ... client downloads server.Url("/pkg.zip") ...
//   ASSERT_TRUE(server.WaitForRequests("/pkg.zip", 3, std::chrono::seconds(5)));
class HttpTestServer {
 public:
  enum class Scheme { kHttp, kHttps };

  enum Error {
    kOk = 0,
    kAlreadyStarted = 1,
    kTlsSetupFailed = 2,
    kListenFailed = 3,
    kNoCertificate = 4,
    kWriteFailed = 5,
  };

  explicit HttpTestServer(Scheme scheme = Scheme::kHttp);
  ~HttpTestServer();

  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port the system picks). Returns an Error.
  int Start(std::uint16_t port = 0);
  // Listens on another loopback address (127.0.0.2, ...), so that two servers can share a
  // port and a client's choice between them shows in their request logs. Anything outside
  // 127.0.0.0/8 is refused with kListenFailed.
  int Start(std::uint16_t port, const std::string& loopback_address);
  // Closes the listener and every connection and joins the io threads. Idempotent.
  void Stop();

  bool running() const;
  std::uint16_t port() const;
  // "http://<address>:<port>" or "https://<address>:<port>", the address it listens on.
  std::string BaseUrl() const;
  // BaseUrl() followed by `path_and_query` (which starts with '/').
  std::string Url(const std::string& path_and_query) const;

  // Routes. A route for GET also answers HEAD (without the body). Unknown paths get 404.
  void Handle(const std::string& method,
              const std::string& path,
              HttpHandler handler,
              HttpRouteOptions options = HttpRouteOptions());
  void HandlePrefix(const std::string& method,
                    const std::string& path_prefix,
                    HttpHandler handler,
                    HttpRouteOptions options = HttpRouteOptions());
  // A fixed answer; a 200 answer to GET is served with byte ranges.
  void Serve(const std::string& method,
             const std::string& path,
             HttpResponse response,
             HttpRouteOptions options = HttpRouteOptions());
  // GET `path` answers 200 with `body` as application/octet-stream, with byte ranges.
  void ServeBody(const std::string& path,
                 std::string body,
                 HttpRouteOptions options = HttpRouteOptions());
  void ClearRoutes();
  // Answers every request held by the routes registered under `path` with
  // HttpRouteOptions::hold_until_released, and every later one at once. Returns how many
  // routes were opened.
  std::size_t ReleaseHeld(const std::string& path);

  // HTTPS only, after a successful Start(): the authority that signed the server certificate,
  // for clients to verify the peer against (libcurl: CURLOPT_CAINFO).
  const std::string& CaCertificatePem() const;
  // Writes CaCertificatePem() to `file_path`. Returns an Error.
  int WriteCaCertificate(const std::string& file_path) const;

  // The request log.
  std::vector<HttpRequest> Requests() const;
  std::vector<HttpRequest> RequestsTo(const std::string& path) const;
  std::size_t RequestCount(const std::string& path) const;
  // Waits until `count` requests to `path` have arrived; false after `timeout`.
  bool WaitForRequests(const std::string& path,
                       std::size_t count,
                       std::chrono::milliseconds timeout) const;
  void ClearRequests();
  // Waits until `count` held requests to `path` have ended their hold (HttpRequest::hold_ended);
  // false after `timeout`.
  bool WaitForHoldsEnded(const std::string& path,
                         std::size_t count,
                         std::chrono::milliseconds timeout) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn_testing

#endif  // TESTING_HTTP_HTTP_TEST_SERVER_H_
