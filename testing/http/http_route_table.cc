/*
 * Finds the route for a request, and holds requests back at a gate until enough have come or the
 * gate is opened. Match hands out shared pointers to the route and its gate along with the
 * request's index, so a request in progress keeps what it matched even when Add or Clear changes
 * the table meanwhile.
 */
#include "testing/http/http_route_table.h"

#include <utility>

namespace zarn_testing {

void HttpRouteTable::Add(HttpRoute route) {
  auto shared = std::make_shared<const HttpRoute>(std::move(route));
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.route->method == shared->method && entry.route->path == shared->path &&
        entry.route->is_prefix == shared->is_prefix) {
      entry.route = std::move(shared);
      entry.requests = 0;
      entry.gate = std::make_shared<HttpRouteGate>();
      return;
    }
  }
  Entry entry;
  entry.route = std::move(shared);
  entries_.push_back(std::move(entry));
}

void HttpRouteTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

HttpRouteMatch HttpRouteTable::Match(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = FindLocked(method, path);
  // A HEAD route, even a prefix one, is preferred. On the fallback, HEAD requests advance the GET
  // route's count too.
  if (!entry && method == "HEAD")
    entry = FindLocked("GET", path);
  if (!entry)
    return HttpRouteMatch();
  return HttpRouteMatch{entry->route, entry->requests++, entry->gate};
}

std::size_t HttpRouteTable::OpenGates(const std::string& path) {
  std::vector<std::shared_ptr<HttpRouteGate>> gates;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_) {
      if (entry.route->path == path)
        gates.push_back(entry.gate);
    }
  }
  // Outside the table's lock: a release posts to a connection, which may match a route.
  for (auto& gate : gates)
    gate->Open();
  return gates.size();
}

// The caller must hold mutex_ for as long as it uses the result, which points into entries_.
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
    // A path shorter than the prefix compares unequal. For /a/b/c, the prefix /a/b/ beats /a/ in
    // either order of registration.
    if (path.compare(0, route.path.size(), route.path) == 0 &&
        (!best_prefix || route.path.size() > best_prefix->route->path.size())) {
      best_prefix = &entry;
    }
  }
  return best_prefix;
}

void HttpRouteGate::Arrive(std::size_t count, std::function<void()> release) {
  std::vector<std::function<void()>> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a count of 3, arrivals 1 and 2 are kept, the third releases all three, and the fourth
    // passes straight through.
    if (++arrived_ < count) {
      held_.push_back(std::move(release));
      return;
    }
    released.swap(held_);
  }
  released.push_back(std::move(release));
  for (auto& callback : released)
    callback();
}

void HttpRouteGate::WaitForOpen(std::function<void()> release) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Testing and queueing under the lock that Open takes means a release is either in the list
    // Open swaps out or called here; none is left behind.
    if (!open_) {
      waiting_for_open_.push_back(std::move(release));
      return;
    }
  }
  release();
}

void HttpRouteGate::Open() {
  std::vector<std::function<void()>> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    released.swap(waiting_for_open_);
  }
  for (auto& callback : released)
    callback();
}

}  // namespace zarn_testing
