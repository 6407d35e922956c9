#ifndef QUILLET_BLOCKING_QUEUE_H_
#define QUILLET_BLOCKING_QUEUE_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace jw_chat {

// A bounded queue that hands work from producer threads to a consumer thread.
// The hard bound is the capacity given at construction; the public `capacity`
// is a soft limit an owner may lower later (the report log does), and readers of
// it clamp it to [1, construction capacity] with SoftCapacity().
//
// Items may also carry a weight (the bytes they hold): a queue built with a
// weight bound takes an item only while the weights queued leave room for it,
// or when it holds none (so one item past the bound still passes alone).
//
// Close() wakes every waiter: afterwards pushes are dropped and Pop/TryPop
// return empty at once, which is how a consumer thread is told to end. The
// queue does not own what pointer elements point to.
template <typename T>
class BlockingQueue {
 public:
  explicit BlockingQueue(int capacity, size_t max_weight = SIZE_MAX)
      : capacity(capacity), hard_capacity_(capacity < 1 ? 1 : capacity), max_weight_(max_weight) {}
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Waits for a free place; returns false when the queue is closed.
  bool Push(T item) {
    return Push(std::move(item), 0, [] { return false; });
  }

  // As Push, but stops waiting and queues past the bound as soon as
  // `mayOverfill` answers true; WakeProducers makes waiters ask it again.
  bool Push(T item, size_t weight, const std::function<bool()>& mayOverfill) {
    std::unique_lock<std::mutex> lock(lock_);
    auto mayPush = [&] {
      return closed_ ||
             (static_cast<int>(items_.size()) < hard_capacity_ &&
              (weight_ == 0 || (weight <= max_weight_ && weight_ <= max_weight_ - weight))) ||
             mayOverfill();
    };
    if (!mayPush()) {
      ++waiting_producers_;
      not_full_.wait(lock, mayPush);
      --waiting_producers_;
    }
    if (closed_)
      return false;
    items_.push_back({std::move(item), weight});
    weight_ += weight;
    // Woken under the lock: a producer on another thread may be the last to
    // touch the queue before its owner closes and destroys it, and the
    // owner's Close waits for the lock. Signalled after letting it go, the
    // producer could still be inside the signal while the condition variable
    // was destroyed.
    not_empty_.notify_one();
    return true;
  }

  void WakeProducers() {
    { std::lock_guard<std::mutex> lock(lock_); }
    not_full_.notify_all();
  }

  // Waits for an item; returns an empty T once the queue is closed.
  T Pop() {
    std::unique_lock<std::mutex> lock(lock_);
    auto mayPop = [this] { return closed_ || !items_.empty(); };
    if (!mayPop()) {
      ++waiting_consumers_;
      not_empty_.wait(lock, mayPop);
      --waiting_consumers_;
    }
    if (closed_)
      return T();
    T item = TakeFrontLocked();
    lock.unlock();
    not_full_.notify_one();
    return item;
  }

  std::optional<T> TryPop() {
    std::unique_lock<std::mutex> lock(lock_);
    if (closed_ || items_.empty())
      return std::nullopt;
    T item = TakeFrontLocked();
    lock.unlock();
    not_full_.notify_one();
    return item;
  }

  // The weights of the items queued.
  size_t Weight() const {
    std::lock_guard<std::mutex> lock(lock_);
    return weight_;
  }

  int Size() const {
    std::lock_guard<std::mutex> lock(lock_);
    return static_cast<int>(items_.size());
  }

  // Producers waiting inside Push for a free place, and consumers inside
  // Pop for an item.
  int WaitingProducers() const {
    std::lock_guard<std::mutex> lock(lock_);
    return waiting_producers_;
  }
  int WaitingConsumers() const {
    std::lock_guard<std::mutex> lock(lock_);
    return waiting_consumers_;
  }

  bool Empty() const {
    std::lock_guard<std::mutex> lock(lock_);
    return items_.empty();
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool IsClosed() const {
    std::lock_guard<std::mutex> lock(lock_);
    return closed_;
  }

  int HardCapacity() const { return hard_capacity_; }

  // The soft limit clamped to [1, construction capacity].
  int SoftCapacity() const { return std::clamp(capacity.load(), 1, hard_capacity_); }

  // Soft limit; see the class comment. An owner may change it while producers
  // and the consumer read it (a configuration that arrives mid-run).
  std::atomic<int> capacity;

 private:
  struct Entry {
    T item;
    size_t weight;
  };
  T TakeFrontLocked() {
    T item = std::move(items_.front().item);
    weight_ -= items_.front().weight;
    items_.pop_front();
    return item;
  }

  const int hard_capacity_;
  const size_t max_weight_;
  mutable std::mutex lock_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Entry> items_;
  size_t weight_ = 0;
  int waiting_producers_ = 0;
  int waiting_consumers_ = 0;
  bool closed_ = false;
};

}  // namespace jw_chat

#endif  // QUILLET_BLOCKING_QUEUE_H_
