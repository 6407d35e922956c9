// The engine log: lines on standard output tagged "VOVU", gated by the level
// that SetLogLevel stores. Every line is formatted on the caller's stack, so
// decoders on several threads may log at once.
#ifndef SPEECH_ENGINE_BASE_ENGINE_LOG_H_
#define SPEECH_ENGINE_BASE_ENGINE_LOG_H_

#include <string>

namespace mirabel {

constexpr int kLogRepair = 0;
constexpr int kLogWarning = 1;
constexpr int kLogSerious = 2;
constexpr int kLogHorrible = 3;

void SetEngineLogLevel(int level);
int EngineLogLevel();
bool LoggingOn();

// A levelled line "VOVU: <level name>  <text>". Levels 0 and 1 print only while
// logging is on; 2 and 3 always print. Returns false for level 3 (a failure the
// caller must pass up) and true otherwise; it never ends the process.
bool LogMessage(const char* text, int level);

// Printf-style convenience for LogMessage.
bool LogMessageF(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// An information line "VOVU: <text>" (only while logging is on), the parts
// joined with single blanks.
void LogInfoLine(const std::string& text);

inline void AppendLogPart(std::string& line, const char* part) {
  line += part ? part : "";
}
inline void AppendLogPart(std::string& line, const std::string& part) {
  line += part;
}
inline void AppendLogPart(std::string& line, int number) {
  line += std::to_string(number);
}

template <typename... Parts>
void LogInfo(const Parts&... parts) {
  if (!LoggingOn())
    return;
  std::string line;
  bool first = true;
  auto add = [&](const auto& part) {
    if (!first)
      line += ' ';
    first = false;
    AppendLogPart(line, part);
  };
  (add(parts), ...);
  LogInfoLine(line);
}

// Printf-style information line.
void LogInfoF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mirabel

#endif  // SPEECH_ENGINE_BASE_ENGINE_LOG_H_
