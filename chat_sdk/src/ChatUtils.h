#ifndef QUILLET_CHAT_UTILS_H_
#define QUILLET_CHAT_UTILS_H_

#include <cstdint>
#include <functional>
#include <string>

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace jw_chat {

// The next task id: 1 … 1999999999, then 1 again. Safe from any thread;
// concurrent callers get distinct ids except across a wrap.
uint32_t GenTaskId();

// Test seam: sets the value the next GenTaskId call starts from.
void SeedTaskIdCounterForTesting(uint32_t next);

// Wall-clock milliseconds since 1970-01-01 UTC, read from the chat clock.
uint64_t GetCurrentTimeMs();

// Sleeps `ms` milliseconds of the chat clock (a test clock moves at once).
void SleepChatMs(int64_t ms);

// Test seam: the clock GetCurrentTimeMs reads; null restores the system clock.
// The caller keeps the clock alive while it is installed.
void SetChatClockForTesting(platform::base::Clock* clock);

// Whoever waits for a chat-clock time (the timer) registers a wake-up here; a
// test that moves its clock calls NotifyChatClockMoved so that the waiters look
// at the new time at once. The shipped build never calls it: its waiters sleep
// until their real deadline. Returns an id for RemoveChatClockWaiter.
int64_t AddChatClockWaiter(std::function<void()> wake);
void RemoveChatClockWaiter(int64_t id);
void NotifyChatClockMoved();

// Reads a text as the C library's base-10 signed 64-bit conversion does:
// leading blanks and one sign are accepted, reading stops at the first
// non-digit, no digits give 0, and a value out of range is clamped to
// INT64_MIN or INT64_MAX.
int64_t TextToInt64(const std::string& text);

// The text encoded for a URL query value: letters, digits and "-_.~" kept, a
// blank becomes '+', every other byte "%XX" with upper-case hex digits.
std::string UrlEncode(const std::string& text);

// Local time as "YYYY-MM-DD hh:mm:ss.mmm".
std::string GetCurrentTimeString();

}  // namespace jw_chat

#endif  // QUILLET_CHAT_UTILS_H_
