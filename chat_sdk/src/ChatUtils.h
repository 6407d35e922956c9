#ifndef QUILLET_CHAT_UTILS_H_
#define QUILLET_CHAT_UTILS_H_

#include <cstdint>
#include <string>

namespace jw_chat {

// The next task id: 1 … 1999999999, then 1 again. Safe from any thread;
// concurrent callers get distinct ids except across a wrap.
uint32_t GenTaskId();

// Test seam: sets the value the next GenTaskId call starts from.
void SeedTaskIdCounterForTesting(uint32_t next);

// Wall-clock milliseconds since 1970-01-01 UTC.
uint64_t GetCurrentTimeMs();

// The text encoded for a URL query value: letters, digits and "-_.~" kept, a
// blank becomes '+', every other byte "%XX" with upper-case hex digits.
std::string UrlEncode(const std::string& text);

// Local time as "YYYY-MM-DD hh:mm:ss.mmm".
std::string GetCurrentTimeString();

}  // namespace jw_chat

#endif  // QUILLET_CHAT_UTILS_H_
