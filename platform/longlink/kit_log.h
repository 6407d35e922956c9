#ifndef PLATFORM_LONGLINK_KIT_LOG_H_
#define PLATFORM_LONGLINK_KIT_LOG_H_

// The kit's logger: levels 1 debug, 2 info, 3 warning, 4 error. A format takes
// typed "%_" placeholders (in argument order), numbered "%0".."%9" placeholders
// or printf-style conversions ("%d", "%02d", "%s", "%.3d", ...). Every line
// carries the source file, the function and the line number.
//
// Lines go to spdlog, to a file log once one is opened, and to a capture sink
// that tests install.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace base_chat::log {

enum Level : int { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

// One formatted argument.
struct Arg {
  enum Kind { kSigned, kUnsigned, kDouble, kText, kPointer } kind = kText;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
  std::string text;
  const void* pointer = nullptr;
};

template <typename T>
Arg MakeArg(const T& value) {
  Arg arg;
  arg.kind = Arg::kText;
  if constexpr (std::is_same_v<T, bool>) {
    arg.text = value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    arg.kind = Arg::kSigned;
    arg.s = static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    arg.kind = Arg::kSigned;
    arg.s = value;
  } else if constexpr (std::is_integral_v<T>) {
    arg.kind = Arg::kUnsigned;
    arg.u = value;
  } else if constexpr (std::is_floating_point_v<T>) {
    arg.kind = Arg::kDouble;
    arg.d = value;
  } else if constexpr (std::is_convertible_v<T, std::string>) {
    arg.text = std::string(value);
  } else if constexpr (std::is_pointer_v<T>) {
    arg.kind = Arg::kPointer;
    arg.pointer = static_cast<const void*>(value);
  } else {
    arg.text = value.ToString();
  }
  return arg;
}

std::string FormatArgs(const char* format, const std::vector<Arg>& args);

template <typename... Args>
std::string Format(const char* format, const Args&... args) {
  return FormatArgs(format, std::vector<Arg>{MakeArg(args)...});
}

// Lines below this level are dropped (default kDebug: everything).
void SetLevel(int level);
int GetLevel();
inline bool IsEnabled(int level) {
  return level >= GetLevel();
}

void Write(int level, const char* file, const char* function, int line, const std::string& text);

// Opens "<folder>/<prefix>_YYYYMMDD.log" for appending; false when the folder
// cannot be created or the file opened. Replaces an earlier file log.
bool OpenFileLog(const std::string& folder, const std::string& prefix);
void CloseFileLog();

// Test seam: receives every written line (level and the whole line) while set.
// Once SetCaptureSink returns, no other thread is inside the sink it replaced.
using CaptureSink = std::function<void(int level, const std::string& line)>;
void SetCaptureSink(CaptureSink sink);
// How many SetCaptureSink calls are waiting for a call inside the sink they
// replaced.
int CaptureSinkReplacementsWaiting();

// When false, lines are not passed to spdlog (file and capture sinks still get them).
void EnableConsole(bool enabled);
// Builds the logger's process-wide state now. An owner of threads that log,
// built after this call, is destroyed before that state at exit, so its
// threads can log until it joins them.
void PrepareProcessState();

}  // namespace base_chat::log

#define ZLOG(level, ...)                                                              \
  do {                                                                                \
    if (::base_chat::log::IsEnabled(level))                                           \
      ::base_chat::log::Write(level, __FILE__, __func__, __LINE__,                    \
                              ::base_chat::log::Format(__VA_ARGS__));                 \
  } while (0)
#define ZLOG_DEBUG(...) ZLOG(::base_chat::log::kDebug, __VA_ARGS__)
#define ZLOG_INFO(...) ZLOG(::base_chat::log::kInfo, __VA_ARGS__)
#define ZLOG_WARN(...) ZLOG(::base_chat::log::kWarn, __VA_ARGS__)
#define ZLOG_ERROR(...) ZLOG(::base_chat::log::kError, __VA_ARGS__)

#endif  // PLATFORM_LONGLINK_KIT_LOG_H_
