// Quillet's log lines: levels 1 debug, 2 information, 3 warning, 4 error;
// "%_" placeholders; the source file and the writing function on each line.
#ifndef QUILLET_QUILLETLOG_H_
#define QUILLET_QUILLETLOG_H_

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace jw_chat {
namespace log {

enum Level : int32_t { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

// True from kDebug upward, so all four levels pass and 0 does not.
bool IsEnabled(int32_t level);
void Write(int32_t level, const char* file, const char* function, int line,
           const std::string& text);

// Test seam: receives every written line (level and text) while installed.
using CaptureSink = std::function<void(int32_t level, const std::string& text)>;
// An empty sink stops delivery. Once this returns, the replaced sink is no longer running, so what
// it captured may be destroyed.
void SetCaptureSink(CaptureSink sink);

// Ends the recursion: with no values left the rest is written as it stands, so a surplus "%_"
// stays in the text.
inline void FormatInto(std::ostringstream& out, const char* format) { out << format; }

// Fills the first "%_" and recurses on the text after it: "a %_ b %_" with 1 gives "a 1 b %_".
// Values beyond the last placeholder are dropped, as the loop then reaches the end of the text.
template <typename T, typename... Rest>
void FormatInto(std::ostringstream& out, const char* format, const T& value,
                const Rest&... rest) {
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == '_') {
      out << value;
      FormatInto(out, p + 2, rest...);
      return;
    }
    out << *p;
  }
}

template <typename... Args>
std::string Format(const char* format, const Args&... args) {
  std::ostringstream out;
  FormatInto(out, format, args...);
  return out.str();
}

}  // namespace log
}  // namespace jw_chat

// The arguments are evaluated and formatted only when the level is enabled, so they must have no
// needed side effects. The do-while makes the macro one statement, usable in an unbraced if-else.
#define QLOG(level, ...)                                                              \
  do {                                                                                \
    if (::jw_chat::log::IsEnabled(level))                                             \
      ::jw_chat::log::Write(level, __FILE__, __PRETTY_FUNCTION__, __LINE__,           \
                            ::jw_chat::log::Format(__VA_ARGS__));                     \
  } while (0)
#define QLOG_DEBUG(...) QLOG(::jw_chat::log::kDebug, __VA_ARGS__)
#define QLOG_INFO(...) QLOG(::jw_chat::log::kInfo, __VA_ARGS__)
#define QLOG_WARN(...) QLOG(::jw_chat::log::kWarn, __VA_ARGS__)
#define QLOG_ERROR(...) QLOG(::jw_chat::log::kError, __VA_ARGS__)

#endif  // QUILLET_QUILLETLOG_H_
