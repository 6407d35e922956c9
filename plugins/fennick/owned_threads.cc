#include "plugins/fennick/owned_threads.h"

#include <chrono>
#include <system_error>
#include <vector>

namespace fennick {
namespace {

std::atomic<bool> g_fail_starts{false};

}  // namespace

OwnedThreads::~OwnedThreads() {
  StopAndJoin();
}

void OwnedThreads::FailStartsForTesting(bool fail) {
  g_fail_starts = fail;
}

void OwnedThreads::ReapFinished() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

bool OwnedThreads::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_ || g_fail_starts)
    return false;
  ReapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([body = std::move(body), done]() {
      body();
      done->store(true);
    });
    threads_.push_back(Entry{std::move(thread), done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void OwnedThreads::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void OwnedThreads::StopAndJoin() {
  std::list<Entry> joining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    joining.swap(threads_);
  }
  wake_.notify_all();
  for (Entry& entry : joining)
    entry.thread.join();
}

bool OwnedThreads::Wait(int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                         [this] { return stop_.load(); });
}

size_t OwnedThreads::live_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReapFinished();
  return threads_.size();
}

}  // namespace fennick
