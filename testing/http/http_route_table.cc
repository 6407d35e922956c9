#include "testing/http/http_route_table.h"

#include <utility>

namespace testing {

void HttpRouteTable::Add(HttpRoute route) {
  auto shared = std::make_shared<const HttpRoute>(std::move(route));
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.route->method == shared->method && entry.route->path == shared->path &&
        entry.route->is_prefix == shared->is_prefix) {
      entry.route = std::move(shared);
      entry.requests = 0;
      return;
    }
  }
  entries_.push_back(Entry{std::move(shared), 0});
}

void HttpRouteTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

HttpRouteMatch HttpRouteTable::Match(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = FindLocked(method, path);
  if (!entry && method == "HEAD")
    entry = FindLocked("GET", path);
  if (!entry)
    return HttpRouteMatch();
  return HttpRouteMatch{entry->route, entry->requests++};
}

HttpRouteTable::Entry* HttpRouteTable::FindLocked(const std::string& method,
                                                  const std::string& path) {
  Entry* best_prefix = nullptr;
  for (Entry& entry : entries_) {
    const HttpRoute& route = *entry.route;
    if (route.method != method)
      continue;
    if (!route.is_prefix) {
      if (route.path == path)
        return &entry;
      continue;
    }
    if (path.compare(0, route.path.size(), route.path) == 0 &&
        (!best_prefix || route.path.size() > best_prefix->route->path.size())) {
      best_prefix = &entry;
    }
  }
  return best_prefix;
}

}  // namespace testing
