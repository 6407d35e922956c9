/*
 * Runs a loopback listener on its own io threads and answers through a route table and a request
 * log that tests can reach at the same time. The public class passes its calls to Impl, which owns
 * all the state. Start checks the address, prepares TLS if needed, listens, queues the first
 * accept and then starts the threads; each accepted socket is handed to a connection with pointers
 * to the table and the log. Stop undoes this in reverse, but routes, log and certificates stay, so
 * the server can be started again.
 */
#include "testing/http/http_test_server.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

#include "testing/http/http_connection.h"
#include "testing/http/http_request_log.h"
#include "testing/http/test_certificates.h"

namespace zarn_testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Two threads, so that one slow handler does not hold every other connection up.
constexpr int kIoThreads = 2;

}  // namespace

// A non-null io_ is what marks the server as running. Start and Stop hold lifecycle_mutex_ from
// their first look at io_ to the end, so they cannot interleave. The route table and the log have
// locks of their own and are reached without this one.
class HttpTestServer::Impl {
 public:
  explicit Impl(Scheme scheme) : scheme_(scheme) {}
  ~Impl() { Stop(); }

  int Start(std::uint16_t port, const std::string& address_text) {
    boost::system::error_code parse_error;
    const net::ip::address_v4 address = net::ip::make_address_v4(address_text, parse_error);
    // Only IPv4 literals parse, so a name such as localhost is refused, and so is 0.0.0.0. This
    // test comes first: a bad address gives kListenFailed even while the server runs.
    if (parse_error || !address.is_loopback())
      return kListenFailed;
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    if (io_)
      return kAlreadyStarted;
    // Done once per server: a restart reuses the context, so a CA certificate that a client
    // already holds stays valid for it.
    if (scheme_ == Scheme::kHttps && !tls_) {
      const int result = SetUpTls();
      if (result != kOk)
        return result;
    }
    io_ = std::make_unique<net::io_context>(kIoThreads);
    acceptor_ = std::make_unique<tcp::acceptor>(*io_);
    boost::system::error_code error;
    const tcp::endpoint endpoint(address, port);
    acceptor_->open(endpoint.protocol(), error);
    // From here on each step runs only if the ones before it succeeded, so `error` keeps the first
    // failure. The option must be set before bind to have an effect on it.
    if (!error)
      acceptor_->set_option(net::socket_base::reuse_address(true), error);
    if (!error)
      acceptor_->bind(endpoint, error);
    if (!error)
      acceptor_->listen(net::socket_base::max_listen_connections, error);
    // Asking the socket gives the real port when `port` was 0 and the system picked one.
    const tcp::endpoint bound = error ? tcp::endpoint() : acceptor_->local_endpoint(error);
    if (error) {
      // The acceptor uses the io_context, so it goes first. With io_ null again, a later Start can
      // try once more.
      acceptor_.reset();
      io_.reset();
      return kListenFailed;
    }
    port_ = bound.port();
    address_ = address_text;
    // The accept must be queued before the threads start, because run() returns as soon as the
    // io_context has no work left.
    Accept();
    for (int i = 0; i < kIoThreads; ++i)
      threads_.emplace_back([io = io_.get()] { io->run(); });
    return kOk;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    if (!io_)
      return;
    // run() returns without working off the queue, but a handler that is already executing
    // finishes first, and the joins wait for it. Only after them may the acceptor and the
    // io_context go, since handlers use both.
    io_->stop();
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
    acceptor_.reset();
    // Destroying the io_context frees the handlers still queued, and with them the last
    // references to every connection, so their sockets close here.
    io_.reset();
    // address_ is left alone, so after a stop BaseUrl() still names the last address, with port 0.
    port_ = 0;
  }

  bool running() const {
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    return io_ != nullptr;
  }

  std::uint16_t port() const { return port_; }
  std::string address() const {
    std::lock_guard<std::mutex> lock(lifecycle_mutex_);
    return address_;
  }
  Scheme scheme() const { return scheme_; }
  const std::string& ca_certificate_pem() const { return certificates_.ca_certificate_pem; }

  HttpRouteTable& routes() { return routes_; }
  HttpRequestLog& log() { return log_; }

 private:
  // Builds everything in locals and stores it only when every step has worked. After a failure
  // tls_ is still null, so the next Start tries again.
  int SetUpTls() {
    TestCertificates certificates;
    if (GenerateTestCertificates(&certificates) != 0)
      return kTlsSetupFailed;
    auto tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    boost::system::error_code error;
    // With these versions switched off, TLS 1.2 is the oldest a client can use.
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                         net::ssl::context::no_tlsv1_1,
                     error);
    if (!error)
      tls->use_certificate_chain(net::buffer(certificates.server_certificate_pem), error);
    if (!error) {
      tls->use_private_key(net::buffer(certificates.server_private_key_pem), net::ssl::context::pem,
                           error);
    }
    if (error)
      return kTlsSetupFailed;
    certificates_ = std::move(certificates);
    tls_ = std::move(tls);
    return kOk;
  }

  // Keeps one accept pending at a time: the completion handler hands the socket on and then calls
  // this again.
  void Accept() {
    // Each connection gets its own strand: its stream time-out runs beside its operations.
    acceptor_->async_accept(net::make_strand(*io_),
                            [this](boost::system::error_code error, tcp::socket socket) {
                              // A cancelled accept or a closed acceptor ends the loop. Any other
                              // error costs just this one connection, and accepting goes on.
                              if (error == net::error::operation_aborted || !acceptor_->is_open())
                                return;
                              if (!error) {
                                // Both pointers lead to members of Impl, which outlive the
                                // io_context and therefore the connections it keeps alive.
                                const HttpConnectionContext context{&routes_, &log_};
                                // tls_ is set by now: for kHttps, Start does not get as far as
                                // listening without it.
                                if (scheme_ == Scheme::kHttps)
                                  StartHttpsConnection(std::move(socket), *tls_, context);
                                else
                                  StartHttpConnection(std::move(socket), context);
                              }
                              Accept();
                            });
  }

  const Scheme scheme_;
  HttpRouteTable routes_;
  HttpRequestLog log_;
  TestCertificates certificates_;
  // Declared before the io_context: connections use it until the io_context is gone.
  std::unique_ptr<net::ssl::context> tls_;

  mutable std::mutex lifecycle_mutex_;
  std::unique_ptr<net::io_context> io_;
  // Declared after io_, which it refers to, so that it is destroyed before it.
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::vector<std::thread> threads_;
  // Atomic because port() reads it without taking lifecycle_mutex_.
  std::atomic<std::uint16_t> port_{0};
  std::string address_ = "127.0.0.1";  // guarded by lifecycle_mutex_
};

HttpTestServer::HttpTestServer(Scheme scheme) : impl_(std::make_unique<Impl>(scheme)) {}

HttpTestServer::~HttpTestServer() = default;

int HttpTestServer::Start(std::uint16_t port) {
  return impl_->Start(port, "127.0.0.1");
}

int HttpTestServer::Start(std::uint16_t port, const std::string& loopback_address) {
  return impl_->Start(port, loopback_address);
}

void HttpTestServer::Stop() {
  impl_->Stop();
}

bool HttpTestServer::running() const {
  return impl_->running();
}

std::uint16_t HttpTestServer::port() const {
  return impl_->port();
}

std::string HttpTestServer::BaseUrl() const {
  const char* scheme = impl_->scheme() == Scheme::kHttps ? "https" : "http";
  return std::string(scheme) + "://" + impl_->address() + ":" + std::to_string(impl_->port());
}

std::string HttpTestServer::Url(const std::string& path_and_query) const {
  return BaseUrl() + path_and_query;
}

void HttpTestServer::Handle(const std::string& method,
                            const std::string& path,
                            HttpHandler handler,
                            HttpRouteOptions options) {
  HttpRoute route;
  route.method = method;
  route.path = path;
  route.handler = std::move(handler);
  route.options = std::move(options);
  impl_->routes().Add(std::move(route));
}

void HttpTestServer::HandlePrefix(const std::string& method,
                                  const std::string& path_prefix,
                                  HttpHandler handler,
                                  HttpRouteOptions options) {
  HttpRoute route;
  route.method = method;
  route.path = path_prefix;
  route.is_prefix = true;
  route.handler = std::move(handler);
  route.options = std::move(options);
  impl_->routes().Add(std::move(route));
}

// The handler stays empty, and that is what selects the fixed response when the route is served.
void HttpTestServer::Serve(const std::string& method,
                           const std::string& path,
                           HttpResponse response,
                           HttpRouteOptions options) {
  HttpRoute route;
  route.method = method;
  route.path = path;
  route.static_response = std::move(response);
  route.options = std::move(options);
  impl_->routes().Add(std::move(route));
}

void HttpTestServer::ServeBody(const std::string& path,
                               std::string body,
                               HttpRouteOptions options) {
  Serve("GET", path, HttpResponse::Text(200, std::move(body), "application/octet-stream"),
        std::move(options));
}

void HttpTestServer::ClearRoutes() {
  impl_->routes().Clear();
}

// `path` is compared with the registered text, not matched like a request: a prefix route for
// /files/ is opened by /files/ but not by /files/a. The result is 0 when no route fits.
std::size_t HttpTestServer::ReleaseHeld(const std::string& path) {
  return impl_->routes().OpenGates(path);
}

const std::string& HttpTestServer::CaCertificatePem() const {
  return impl_->ca_certificate_pem();
}

int HttpTestServer::WriteCaCertificate(const std::string& file_path) const {
  const std::string& pem = impl_->ca_certificate_pem();
  // The text is empty for a plain HTTP server, and for an HTTPS one until its TLS set-up has
  // succeeded.
  if (pem.empty())
    return kNoCertificate;
  std::ofstream file(file_path, std::ios::binary | std::ios::trunc);
  file.write(pem.data(), static_cast<std::streamsize>(pem.size()));
  // Closing before the check flushes the buffer, so a late write error shows in the stream's
  // state, as does a file that could not be opened.
  file.close();
  return file ? kOk : kWriteFailed;
}

std::vector<HttpRequest> HttpTestServer::Requests() const {
  return impl_->log().All();
}

std::vector<HttpRequest> HttpTestServer::RequestsTo(const std::string& path) const {
  return impl_->log().To(path);
}

// The log compares paths without the query, so a request for /a?x=1 counts under /a and a `path`
// with a query in it finds nothing.
std::size_t HttpTestServer::RequestCount(const std::string& path) const {
  return impl_->log().CountTo(path);
}

bool HttpTestServer::WaitForRequests(const std::string& path,
                                     std::size_t count,
                                     std::chrono::milliseconds timeout) const {
  return impl_->log().WaitFor(path, count, timeout);
}

bool HttpTestServer::WaitForHoldsEnded(const std::string& path,
                                       std::size_t count,
                                       std::chrono::milliseconds timeout) const {
  return impl_->log().WaitForHoldsEnded(path, count, timeout);
}

void HttpTestServer::ClearRequests() {
  impl_->log().Clear();
}

}  // namespace zarn_testing
