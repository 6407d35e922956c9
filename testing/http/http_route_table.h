#ifndef TESTING_HTTP_HTTP_ROUTE_TABLE_H_
#define TESTING_HTTP_HTTP_ROUTE_TABLE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/http/http_message.h"
#include "testing/http/http_route_options.h"

namespace zarn_testing {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpRoute {
  std::string method;
  std::string path;
  bool is_prefix = false;
  HttpHandler handler;  // when empty, `static_response` is served (with byte ranges)
  HttpResponse static_response;
  HttpRouteOptions options;
};

// The requests one route holds (HttpRouteOptions::hold_until_requests). Safe to use from any
// thread.
class HttpRouteGate {
 public:
  // Counts one arrival. Once `count` requests have arrived (this one included), calls every
  // held `release` and this one; until then keeps `release`.
  void Arrive(std::size_t count, std::function<void()> release);

  // Keeps `release` until Open() (HttpRouteOptions::hold_until_released); after Open() calls
  // it at once.
  void WaitForOpen(std::function<void()> release);
  void Open();

 private:
  std::mutex mutex_;
  std::size_t arrived_ = 0;
  std::vector<std::function<void()>> held_;
  bool open_ = false;
  std::vector<std::function<void()>> waiting_for_open_;
};

struct HttpRouteMatch {
  std::shared_ptr<const HttpRoute> route;  // null: no route
  std::size_t index = 0;                   // how many requests this route had before
  std::shared_ptr<HttpRouteGate> gate;
};

// Routes by method and path. An exact path wins over a prefix, a longer prefix over a shorter
// one; HEAD falls back to the GET route. Safe to use from any thread.
class HttpRouteTable {
 public:
  // Replaces a route with the same method, path and kind, and restarts its request count (and
  // its gate).
  void Add(HttpRoute route);
  void Clear();
  HttpRouteMatch Match(const std::string& method, const std::string& path);
  // Opens the gate of every route (any method, exact or prefix) registered under `path`.
  // Returns how many routes it opened.
  std::size_t OpenGates(const std::string& path);

 private:
  struct Entry {
    std::shared_ptr<const HttpRoute> route;
    std::size_t requests = 0;
    std::shared_ptr<HttpRouteGate> gate = std::make_shared<HttpRouteGate>();
  };

  Entry* FindLocked(const std::string& method, const std::string& path);

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace zarn_testing

#endif  // TESTING_HTTP_HTTP_ROUTE_TABLE_H_
