/*
 * Routes media inside one process: whatever is published under a key is handed straight to the
 * subscribers of that key, on the publishing thread. Both sides are held by weak pointers, so
 * being registered keeps nobody alive. Each operation takes the one mutex, and calls into
 * publishers or subscribers happen after it is released, on strong references taken under it.
 * Either side may register first, and media published while a key has no subscribers is dropped.
 */
#include "platform/media_sdk/loopback_registry.h"

#include <algorithm>

namespace platform {
namespace media_sdk {
namespace {

// The caller holds the registry's mutex. Expired pointers go along with the item, which is
// compared by address and never dereferenced. Survivors keep their order, on which PublisherLevel
// depends.
template <typename T>
void Forget(std::vector<std::weak_ptr<T>>* list, const T* item) {
  list->erase(std::remove_if(list->begin(), list->end(),
                             [&](const std::weak_ptr<T>& weak) {
                               auto strong = weak.lock();
                               return !strong || strong.get() == item;
                             }),
              list->end());
}

}  // namespace

void LoopbackRegistry::DropIfUnused(std::map<std::string, Entry>::iterator it) {
  // A key nobody publishes or plays any more goes with its last user, so the
  // URLs and stream ids of a long session leave no entry each.
  Forget<LoopbackPublisher>(&it->second.publishers, nullptr);
  // Null equals no live object, so these calls remove expired pointers only. The template argument
  // is spelled out because T cannot be deduced from nullptr.
  Forget<LoopbackSubscriber>(&it->second.subscribers, nullptr);
  if (it->second.publishers.empty() && it->second.subscribers.empty())
    entries_.erase(it);
}

LoopbackRegistry& LoopbackRegistry::Instance() {
  // Never destroyed: the SDK's own instance, destroyed at exit, may still
  // take its objects out of it then.
  static LoopbackRegistry* registry = new LoopbackRegistry;
  return *registry;
}

void LoopbackRegistry::AddPublisher(const std::string& key,
                                    const std::shared_ptr<LoopbackPublisher>& publisher) {
  std::vector<std::shared_ptr<LoopbackSubscriber>> subscribers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[key];
    // Adding the same publisher twice leaves one pointer, now last: with A, B listed, adding A
    // again gives B, A, and PublisherLevel then asks B.
    Forget(&entry.publishers, publisher.get());
    entry.publishers.push_back(publisher);
  }
  // The mutex must be free here, as SubscribersOf locks it again and it is not recursive. The
  // publisher is already listed, so a subscriber can find it from within the callback.
  for (const auto& subscriber : SubscribersOf(key))
    subscriber->OnPublisherAppeared();
}

void LoopbackRegistry::RemovePublisher(const std::string& key, const LoopbackPublisher* publisher) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end())
    return;
  Forget(&it->second.publishers, publisher);
  DropIfUnused(it);
}

bool LoopbackRegistry::HasPublisher(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end())
    return false;
  return std::any_of(it->second.publishers.begin(), it->second.publishers.end(),
                     [](const std::weak_ptr<LoopbackPublisher>& p) { return !p.expired(); });
}

int LoopbackRegistry::PublisherLevel(const std::string& key) {
  std::shared_ptr<LoopbackPublisher> publisher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end())
      return 0;
    for (const auto& weak : it->second.publishers) {
      // The strong reference keeps the publisher alive for the call made after unlocking; if every
      // pointer has expired it stays null and the level is 0.
      if ((publisher = weak.lock()))
        break;
    }
  }
  return publisher ? publisher->PublishedLevel() : 0;
}

void LoopbackRegistry::Subscribe(const std::string& key,
                                 const std::shared_ptr<LoopbackSubscriber>& subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Creates the entry when no publisher has come yet. A publisher already present is not announced
  // to the new subscriber.
  Entry& entry = entries_[key];
  Forget(&entry.subscribers, subscriber.get());
  entry.subscribers.push_back(subscriber);
}

void LoopbackRegistry::Unsubscribe(const std::string& key, const LoopbackSubscriber* subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end())
    return;
  Forget(&it->second.subscribers, subscriber);
  DropIfUnused(it);
}

// The result is a snapshot: a subscriber removed after the copy can still receive the delivery in
// progress, and stays alive until the vector is gone.
std::vector<std::shared_ptr<LoopbackSubscriber>> LoopbackRegistry::SubscribersOf(
    const std::string& key) {
  std::vector<std::shared_ptr<LoopbackSubscriber>> result;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end())
    return result;
  for (const auto& weak : it->second.subscribers) {
    if (auto subscriber = weak.lock())
      result.push_back(std::move(subscriber));
  }
  return result;
}

void LoopbackRegistry::PublishVideo(const std::string& key,
                                    const VideoBufferRef& buffer,
                                    const std::string& conference) {
  for (const auto& subscriber : SubscribersOf(key))
    subscriber->OnVideo(buffer, conference);
}

void LoopbackRegistry::PublishAudio(const std::string& key,
                                    const AudioBufferRef& buffer,
                                    const std::string& conference) {
  for (const auto& subscriber : SubscribersOf(key))
    subscriber->OnAudio(buffer, conference);
}

void LoopbackRegistry::PublishSideInfo(const std::string& key, const std::string& data) {
  for (const auto& subscriber : SubscribersOf(key))
    subscriber->OnSideInfo(data);
}

size_t LoopbackRegistry::KeyCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// Publishers and subscribers themselves live on; removing one afterwards finds no key and does
// nothing.
void LoopbackRegistry::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace media_sdk
}  // namespace platform
