#include "testing/http/http_connection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "testing/http/http_answer.h"
#include "testing/http/http_request_log.h"
#include "testing/http/http_route_table.h"

namespace zarn_testing {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::chrono::seconds kHandshakeTimeout(10);
constexpr std::chrono::seconds kReadTimeout(30);
constexpr std::chrono::seconds kWriteTimeout(30);
constexpr std::uint64_t kBodyLimit = 256ull * 1024 * 1024;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::string ToString(beast::string_view text) {
  return std::string(text.data(), text.size());
}

// The path and query of an absolute-form target; any other target as it is.
std::string_view OriginFormOf(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.substr(0, scheme.size()) != scheme)
      continue;
    const std::size_t path = target.find_first_of("/?", scheme.size());
    if (path == std::string_view::npos)
      return "/";
    return target.substr(path);
  }
  return target;
}

HttpRequest ToHttpRequest(const http::request<http::string_body>& message, const char* scheme) {
  HttpRequest request;
  request.received_at = std::chrono::steady_clock::now();
  request.scheme = scheme;
  request.method = ToString(message.method_string());
  request.target = ToString(message.target());
  // A client that takes this server for a forward proxy sends the absolute form
  // ("GET http://host/x") and CONNECT the authority form ("host:443"): the log keeps the target
  // as sent, routes match its path, and a CONNECT is routed by its authority.
  const std::string_view origin_form = OriginFormOf(request.target);
  const std::size_t query = origin_form.find('?');
  request.path = std::string(origin_form.substr(0, query));
  if (query != std::string_view::npos)
    request.query = std::string(origin_form.substr(query + 1));
  for (const auto& field : message)
    request.headers.emplace_back(ToString(field.name_string()), ToString(field.value()));
  request.body = message.body();
  return request;
}

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

  template <class... StreamArgs>
  explicit Connection(const HttpConnectionContext& context, StreamArgs&&... stream_args)
      : context_(context),
        stream_(std::forward<StreamArgs>(stream_args)...),
        timer_(stream_.get_executor()) {}

  void Start() {
    if constexpr (kIsTls) {
      Socket().expires_after(kHandshakeTimeout);
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (error)
                                  return self->Close();
                                self->ReadHeader();
                              });
    } else {
      ReadHeader();
    }
  }

 private:
  beast::tcp_stream& Socket() { return beast::get_lowest_layer(stream_); }

  void ReadHeader() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    Socket().expires_after(kReadTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t) {
          if (error)
            return self->Close();
          self->OnHeader();
        });
  }

  void OnHeader() {
    if (parser_->is_done())
      return OnRequest();
    // Clients hold a larger body back until they see this (curl for a second), which would
    // slow every upload test down.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream_, net::buffer(kContinue, sizeof(kContinue) - 1),
                       [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                         if (error)
                           return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    Socket().expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (error)
                         return self->Close();
                       self->OnRequest();
                     });
  }

  void OnRequest() {
    Socket().expires_never();
    const auto& message = parser_->get();
    HttpRequest request = ToHttpRequest(message, kIsTls ? "https" : "http");
    const bool keep_alive = message.keep_alive();
    sequence_ = context_.log->Add(request);
    const HttpRouteMatch match = context_.routes->Match(request.method, request.path);
    answer_ = BuildHttpAnswer(match, request, keep_alive);
    if (answer_.hold_until_released && match.gate)
      return HoldUntilReleased(*match.gate);
    if (answer_.hold_until_requests > 0 && match.gate)
      return Hold(*match.gate);
    if (answer_.delay.count() <= 0)
      return Answer();
    timer_.expires_after(answer_.delay);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (error)
        return self->Close();
      self->Answer();
    });
  }

  // Waits for the route's gate (or for the delay, or the read time-out when none is set).
  void Hold(HttpRouteGate& gate) {
    holding_ = true;
    timer_.expires_after(answer_.delay.count() > 0
                             ? answer_.delay
                             : std::chrono::duration_cast<std::chrono::milliseconds>(kReadTimeout));
    timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (!self->holding_)
        return;  // released by the gate, which cancelled the timer
      if (error)
        return self->Close();
      self->EndHold();
    });
    // The gate may release from another connection's thread: come back to this strand.
    gate.Arrive(answer_.hold_until_requests,
                [weak = this->weak_from_this(), executor = stream_.get_executor()] {
                  net::post(executor, [weak] {
                    if (auto self = weak.lock())
                      self->EndHold();
                  });
                });
  }

  // Waits for the test to open the route's gate, at most the route's release bound.
  void HoldUntilReleased(HttpRouteGate& gate) {
    holding_ = true;
    recording_hold_ = true;
    timer_.expires_after(answer_.release_bound);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code) {
      if (self->holding_)
        self->EndHold();
    });
    // A connection that is gone (the server stopped) is not posted to: its executor may be
    // gone with it.
    gate.WaitForOpen([weak = this->weak_from_this()] {
      if (auto self = weak.lock())
        net::post(self->stream_.get_executor(), [self] { self->EndHold(); });
    });
  }

  void EndHold() {
    if (!holding_)
      return;
    holding_ = false;
    timer_.cancel();
    if (recording_hold_) {
      recording_hold_ = false;
      context_.log->EndHold(sequence_, PeerHasClosed());
    }
    Answer();
  }

  // Whether the client shut its side down (or reset the connection). Data it may have sent
  // before closing (a TLS close_notify) does not hide the shutdown from POLLRDHUP.
  bool PeerHasClosed() {
    pollfd entry{};
    entry.fd = Socket().socket().native_handle();
    entry.events = POLLIN | POLLRDHUP;
    if (::poll(&entry, 1, 0) != 1)
      return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void Answer() {
    if (answer_.close_without_answer)
      return Close();
    body_sent_ = 0;
    Socket().expires_after(kWriteTimeout);
    // Head and body go out as separate single-buffer writes, never as one gather write: over
    // TLS, Beast's flat_stream turns a gather whose first buffer is used up into a zero-byte
    // write, and asio's composed write then reports success with the body unsent.
    net::async_write(stream_, net::buffer(answer_.head), OnWritten(&Connection::WriteChunk));
  }

  void WriteChunk() {
    if (body_sent_ >= answer_.body_size)
      return AfterBody();
    const std::size_t left = answer_.body_size - body_sent_;
    const std::size_t size =
        answer_.throttle_chunk_bytes == 0 ? left : std::min(answer_.throttle_chunk_bytes, left);
    const net::const_buffer chunk = net::buffer(answer_.body_data() + body_sent_, size);
    body_sent_ += size;
    Socket().expires_after(kWriteTimeout);
    net::async_write(stream_, chunk, OnWritten(&Connection::PauseBeforeChunk));
  }

  void PauseBeforeChunk() {
    if (body_sent_ >= answer_.body_size)
      return AfterBody();
    Socket().expires_never();
    timer_.expires_after(answer_.throttle_pause);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (error)
        return self->Close();
      self->WriteChunk();
    });
  }

  void AfterBody() {
    if (answer_.close_after)
      return Close();
    ReadHeader();
  }

  // A write completion that closes on error and otherwise goes on with `next`.
  auto OnWritten(void (Connection::*next)()) {
    return [self = this->shared_from_this(), next](beast::error_code error, std::size_t) {
      if (error)
        return self->Close();
      ((*self).*next)();
    };
  }

  // Ends the connection with a FIN and no TLS close_notify: for a truncated transfer the
  // client must see the stream end early, not a clean end.
  void Close() {
    beast::error_code ignored;
    timer_.cancel();
    Socket().socket().shutdown(tcp::socket::shutdown_send, ignored);
    Socket().close();
  }

  HttpConnectionContext context_;
  Stream stream_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpAnswer answer_;
  std::size_t body_sent_ = 0;
  bool holding_ = false;
  bool recording_hold_ = false;
  std::uint64_t sequence_ = 0;
};

// Head and body are separate writes; without this the body of a small answer would wait for
// the client's delayed acknowledgement of the head.
void DisableNagle(tcp::socket& socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

}  // namespace

void StartHttpConnection(tcp::socket socket, const HttpConnectionContext& context) {
  DisableNagle(socket);
  std::make_shared<Connection<PlainStream>>(context, std::move(socket))->Start();
}

void StartHttpsConnection(tcp::socket socket,
                          net::ssl::context& tls,
                          const HttpConnectionContext& context) {
  DisableNagle(socket);
  std::make_shared<Connection<TlsStream>>(context, std::move(socket), tls)->Start();
}

}  // namespace zarn_testing
