/*
 * Hands out increasing object ids from one atomic counter and keeps a mutex-guarded table of id
 * kinds. The two are independent: taking an id adds no row, so the caller does that with Add.
 */
#include "plugins/lumeth/media_ids.h"

#include <atomic>

namespace lumeth {
namespace {

std::atomic<int>& Counter() {
  static std::atomic<int> counter{100};
  return counter;
}

}  // namespace

int NextMediaObjectId() {
  return ++Counter();
}

int CurrentMediaObjectId() {
  return Counter().load();
}

void RaiseMediaObjectId(int restored_id) {
  std::atomic<int>& counter = Counter();
  int current = counter.load();
  // A failed exchange reloads current, so the loop ends once the counter is at or above
  // restored_id: from 105, restoring 120 makes the next id 121, and restoring 103 changes nothing.
  while (current < restored_id && !counter.compare_exchange_weak(current, restored_id)) {
  }
}

MediaIdRegistry& MediaIdRegistry::Instance() {
  static MediaIdRegistry registry;
  return registry;
}

MediaIdRegistry::MediaIdRegistry(size_t max_rows)
    : max_rows_(max_rows), kinds_{{1, "player"}, {2, "capturer"}} {}

bool MediaIdRegistry::Add(int id, const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = kinds_.find(id);
  if (it != kinds_.end()) {
    it->second = kind;
    return true;
  }
  // Checked only for new ids, so a full table still accepts a changed kind for an id it holds.
  if (kinds_.size() >= max_rows_)
    return false;
  kinds_.emplace(id, kind);
  return true;
}

void MediaIdRegistry::Remove(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  kinds_.erase(id);
}

std::string MediaIdRegistry::KindOf(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = kinds_.find(id);
  return it == kinds_.end() ? std::string() : it->second;
}

size_t MediaIdRegistry::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kinds_.size();
}

}  // namespace lumeth
