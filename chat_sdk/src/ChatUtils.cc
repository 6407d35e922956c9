/*
 * Shared helpers for task ids, time, number parsing and URL encoding. GetCurrentTimeMs and
 * SleepChatMs go through a replaceable test clock when one is installed and use the system
 * otherwise, whereas GetCurrentTimeString reads the system clock directly. Threads waiting for a
 * chat time register a callback, which runs whenever the clock is replaced or reported as moved.
 */
#include "ChatUtils.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"

namespace jw_chat {

namespace {

// First value that is not handed out.
constexpr uint32_t kTaskIdLimit = 2000000000u;

std::atomic<uint32_t> g_task_id_counter{1};
std::mutex g_task_id_wrap_mutex;

std::atomic<platform::base::Clock*> g_test_clock{nullptr};

std::mutex g_waiter_lock;
int64_t g_next_waiter_id = 0;
// The map is never destroyed, so threads still running at process exit can use it.
std::map<int64_t, std::function<void()>>& Waiters() {
  static auto* waiters = new std::map<int64_t, std::function<void()>>();
  return *waiters;
}

}  // namespace

uint32_t GenTaskId() {
  uint32_t candidate = g_task_id_counter.fetch_add(1);
  while (candidate >= kTaskIdLimit) {
    std::lock_guard<std::mutex> lock(g_task_id_wrap_mutex);
    // Tested again under the lock so that only the first thread to arrive resets the counter. If a
    // thread draws 2000000000, the counter is set to 1, that thread gets 1 and the next one 2.
    if (g_task_id_counter.load() >= kTaskIdLimit)
      g_task_id_counter.store(1);
    candidate = g_task_id_counter.fetch_add(1);
  }
  return candidate;
}

void SeedTaskIdCounterForTesting(uint32_t next) {
  g_task_id_counter.store(next);
}

uint64_t GetCurrentTimeMs() {
  if (platform::base::Clock* clock = g_test_clock.load(std::memory_order_acquire)) {
    const int64_t ms = clock->NowMs();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
  }
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void SleepChatMs(int64_t ms) {
  if (platform::base::Clock* clock = g_test_clock.load(std::memory_order_acquire)) {
    clock->SleepMs(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetChatClockForTesting(platform::base::Clock* clock) {
  // Pairs with the acquire loads, so a thread that sees the pointer also sees the clock's prior
  // set-up.
  g_test_clock.store(clock, std::memory_order_release);
  NotifyChatClockMoved();
}

// The callback runs with g_waiter_lock held, so it must not add, remove or notify waiters itself:
// the mutex is not recursive.
int64_t AddChatClockWaiter(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(g_waiter_lock);
  const int64_t id = g_next_waiter_id++;
  Waiters()[id] = std::move(wake);
  return id;
}

void RemoveChatClockWaiter(int64_t id) {
  std::lock_guard<std::mutex> lock(g_waiter_lock);
  Waiters().erase(id);
}

void NotifyChatClockMoved() {
  // Waking only notifies a condition, so it is safe under this lock, and a
  // waiter cannot go away while it is being woken.
  std::lock_guard<std::mutex> lock(g_waiter_lock);
  for (auto& entry : Waiters())
    entry.second();
}

int64_t TextToInt64(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative number, whose range holds INT64_MIN.
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool overflow = false;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // The first test keeps value * 10 itself from overflowing, the second the digit. For
    // 9223372036854775808 the last step compares -9223372036854775800 with lowest + 8, which is
    // equal, so the digit is still accepted.
    if (!overflow && (value < lowest / 10 || value * 10 < lowest + digit))
      overflow = true;
    if (!overflow)
      value = value * 10 - digit;
  }
  if (overflow)
    return negative ? lowest : std::numeric_limits<int64_t>::max();
  if (negative)
    return value;
  // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus is clamped to
  // INT64_MAX instead of negated.
  return value == lowest ? std::numeric_limits<int64_t>::max() : -value;
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, so that bytes above 127 give a valid index into kHex: byte 0xE4 becomes %E4. A
  // literal plus becomes %2B and stays distinct from a blank.
  for (unsigned char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string GetCurrentTimeString() {
  auto now = std::chrono::system_clock::now();
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same instant as the seconds, so the two parts cannot disagree across a second
  // boundary.
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm local {};
  // Fills the caller's struct, unlike localtime, whose shared buffer another thread could
  // overwrite.
  localtime_r(&seconds, &local);
  char text[64];
  snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d.%.3d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return text;
}

}  // namespace jw_chat
