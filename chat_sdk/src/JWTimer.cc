#include "JWTimer.h"

#include <atomic>
#include <chrono>
#include <climits>

#include "ChatUtils.h"

namespace jw_chat {
namespace {

constexpr int64_t kIdleWaitMs = 100;

std::atomic<int64_t> g_timerIdCounter{0};

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

}  // namespace

int64_t GenTimerId() {
  return g_timerIdCounter.fetch_add(1);
}

JWTimer::JWTimer() {
  // The lock is taken before notifying so that a move of the clock between
  // the thread's reading of the time and its wait is never missed.
  clockWaiter_ = AddChatClockWaiter([this] {
    { std::lock_guard<std::mutex> guard(lock_); }
    condition_.notify_all();
  });
}

JWTimer::~JWTimer() {
  Stop();
  RemoveChatClockWaiter(clockWaiter_);
  // A Stop from a callback left the thread to end by itself; it has nothing
  // left to touch but must not outlive the timer.
  std::lock_guard<std::mutex> life(lifeLock_);
  if (thread_.joinable()) {
    if (OnTimerThread())
      thread_.detach();
    else
      thread_.join();
  }
}

bool JWTimer::OnTimerThread() {
  std::lock_guard<std::mutex> guard(lock_);
  return timerThreadId_ == std::this_thread::get_id();
}

int JWTimer::Start() {
  if (OnTimerThread()) {
    // A callback that stopped the timer and starts it again: its own thread
    // simply goes on.
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = false;
    return 0;
  }
  std::lock_guard<std::mutex> life(lifeLock_);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (thread_.joinable() && !stop_)
      return 0;
  }
  // A thread told to stop from its own callback is ending; it is joined
  // before the next one starts.
  if (thread_.joinable())
    thread_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
  return 0;
}

int JWTimer::Stop() {
  const bool self = OnTimerThread();
  std::unique_lock<std::mutex> life(lifeLock_, std::defer_lock);
  if (!self)
    life.lock();
  {
    std::lock_guard<std::mutex> guard(lock_);
    dueTable_.clear();
    idTable_.clear();
    stop_ = true;
  }
  condition_.notify_all();
  if (!self && thread_.joinable())
    thread_.join();
  return 0;
}

bool JWTimer::HasThread() {
  std::lock_guard<std::mutex> life(lifeLock_);
  return thread_.joinable();
}

int64_t JWTimer::Add(int64_t delayMs, Callback callback) {
  if (delayMs < 0)
    delayMs = 0;
  auto item = std::make_shared<JWTimerItem>();
  const int64_t now = NowMs();
  item->fireTime = delayMs > INT64_MAX - now ? INT64_MAX : now + delayMs;
  item->callback = std::move(callback);
  {
    std::lock_guard<std::mutex> guard(lock_);
    item->id = GenTimerId();
    dueTable_.emplace(item->fireTime, item);
    idTable_[item->id] = item;
  }
  condition_.notify_all();
  return item->id;
}

size_t JWTimer::PendingCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return idTable_.size();
}

void JWTimer::Remove(const std::shared_ptr<JWTimerItem>& item) {
  auto byId = idTable_.find(item->id);
  if (byId == idTable_.end())
    return;
  idTable_.erase(byId);
  for (auto it = dueTable_.lower_bound(item->fireTime);
       it != dueTable_.end() && it->first == item->fireTime; ++it) {
    if (it->second->id == item->id) {
      dueTable_.erase(it);
      break;
    }
  }
}

void JWTimer::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  timerThreadId_ = std::this_thread::get_id();
  while (!stop_) {
    ++wakeUps_;
    if (dueTable_.empty()) {
      condition_.wait_for(guard, std::chrono::milliseconds(kIdleWaitMs));
      continue;
    }
    auto first = dueTable_.begin();
    const int64_t now = NowMs();
    if (first->first > now) {
      // A wake-up a day ahead at the latest keeps the duration in range.
      constexpr int64_t kLongestWaitMs = 24LL * 3600 * 1000;
      const int64_t wait = first->first - now;
      condition_.wait_for(guard, std::chrono::milliseconds(wait < kLongestWaitMs ? wait : kLongestWaitMs));
      continue;
    }
    std::shared_ptr<JWTimerItem> item = first->second;
    // Callbacks run without the lock, so they may add items.
    guard.unlock();
    if (item->callback)
      item->callback(item->id);
    guard.lock();
    Remove(item);
  }
  timerThreadId_ = std::thread::id();
}

}  // namespace jw_chat
