#ifndef TESTING_HTTP_HTTP_MESSAGE_H_
#define TESTING_HTTP_HTTP_MESSAGE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn_testing {

// Header fields in the order they were sent or are to be sent; names may repeat.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Value of the first field called `name` (compared without case), or empty.
std::string FindHttpHeader(const HttpHeaders& headers, std::string_view name);
bool HasHttpHeader(const HttpHeaders& headers, std::string_view name);

// A request as the loopback server received it.
struct HttpRequest {
  std::string scheme;  // "http" or "https"
  std::string method;
  std::string target;  // as sent: path plus query, a proxy's absolute URL, or CONNECT's host:port
  std::string path;    // the target's path up to '?' (for CONNECT: host:port)
  std::string query;   // after '?', without it
  HttpHeaders headers;
  std::string body;  // de-chunked when it came chunked
  std::chrono::steady_clock::time_point received_at;
  // Numbered by the server's log in arrival order, from 1.
  std::uint64_t sequence = 0;
  // For a route that holds answers until released: the hold has ended (released or bound
  // passed), and whether the client had closed its connection by then.
  bool hold_ended = false;
  bool client_closed_during_hold = false;

  std::string Header(std::string_view name) const { return FindHttpHeader(headers, name); }
  bool HasHeader(std::string_view name) const { return HasHttpHeader(headers, name); }
};

// An answer. Content-Length, Connection and Transfer-Encoding are written by the server from
// the body and the connection state; such fields given here are not sent.
struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  static HttpResponse Text(int status, std::string body, std::string content_type = "text/plain");
};

}  // namespace zarn_testing

#endif  // TESTING_HTTP_HTTP_MESSAGE_H_
