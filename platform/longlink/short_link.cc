/*
 * Gives short links their clock, network label, thread id, handler queue and eventfd breaker.
 * Posted work goes through a handler table behind one mutex: Post checks the handler and hands a
 * wrapper to the kit, and the wrapper checks again on the I/O thread before it counts the run.
 * CancelAndWait marks the handler and waits for that count to reach zero. A handler must be
 * registered before work is posted to it, as an unknown id is refused.
 */
#include "longlink/short_link.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "longlink/longlink_kit.h"

namespace base_chat {
namespace stn {

namespace {

std::atomic<bool> g_failBreakers{false};

struct HandlerState {
  bool cancelled = false;
  int running = 0;
};

std::mutex g_queueLock;
std::condition_variable g_queueIdle;
std::map<MessageQueue::HandlerId, HandlerState> g_handlers;
MessageQueue::HandlerId g_nextHandler = 1;

}  // namespace

std::string CurrentNetLabel() {
  return HasNetwork() ? "wifi" : "none";
}

uint64_t MonotonicTickMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 3 s and 250000000 ns give 3250.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

int LocalIpStack() {
  return 1;
}

uint64_t CurrentThreadId() {
  return static_cast<uint64_t>(syscall(SYS_gettid));
}

MessageQueue::HandlerId MessageQueue::RegisterHandler() {
  std::lock_guard<std::mutex> lock(g_queueLock);
  const HandlerId id = g_nextHandler++;
  g_handlers[id];
  return id;
}

bool MessageQueue::Post(HandlerId id, std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(g_queueLock);
    auto it = g_handlers.find(id);
    if (it == g_handlers.end() || it->second.cancelled)
      return false;
  }
  DefaultKit().Post([id, work = std::move(work)] {
    {
      std::lock_guard<std::mutex> lock(g_queueLock);
      auto it = g_handlers.find(id);
      if (it == g_handlers.end() || it->second.cancelled)
        return;
      // Counted under the same lock as the check, so CancelAndWait cannot miss a run about to
      // start.
      ++it->second.running;
    }
    work();
    std::lock_guard<std::mutex> lock(g_queueLock);
    // Looked up again because the work may have cancelled its own handler, which erases the entry.
    auto it = g_handlers.find(id);
    if (it != g_handlers.end() && --it->second.running == 0)
      g_queueIdle.notify_all();
  });
  return true;
}

void MessageQueue::CancelAndWait(HandlerId id) {
  std::unique_lock<std::mutex> lock(g_queueLock);
  auto it = g_handlers.find(id);
  if (it == g_handlers.end())
    return;
  // Set before the wait, which releases the lock: wrappers still queued then return without
  // running.
  it->second.cancelled = true;
  if (!OnQueueThread())
    g_queueIdle.wait(lock, [&] { return g_handlers[id].running == 0; });
  g_handlers.erase(id);
}

bool MessageQueue::OnQueueThread() {
  return DefaultKit().OnIoThread();
}

SocketBreaker::SocketBreaker() {
  if (!g_failBreakers.load())
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SocketBreaker::~SocketBreaker() {
  Close();
}

bool SocketBreaker::Break() {
  if (fd_ < 0)
    return false;
  const uint64_t one = 1;
  return write(fd_, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one));
}

bool SocketBreaker::Clear() {
  if (fd_ < 0)
    return false;
  // One read takes the sum of the Breaks so far and resets it to zero; with none pending, the
  // non-blocking read fails and this returns false.
  uint64_t value = 0;
  return read(fd_, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

void SocketBreaker::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

void SocketBreaker::FailCreationForTesting(bool fail) {
  g_failBreakers = fail;
}

}  // namespace stn
}  // namespace base_chat
