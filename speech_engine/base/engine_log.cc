/*
 * Formats log lines into fixed stack buffers, writes them to standard output and flushes after
 * each one. The gate is a level kept in EngineState, read and written with relaxed atomics, where
 * zero means off. The printf-style functions expand their arguments first and hand the text to
 * LogMessage or LogInfoLine, which add the tag.
 */
#include "base/engine_log.h"

#include <cstdarg>
#include <cstdio>

#include "engine_state.h"

namespace mirabel {
namespace {

constexpr int kLineBufferSize = 4096;
constexpr char kTag[] = "VOVU";

const char* LevelName(int level) {
  switch (level) {
    case kLogRepair:
      return "REPAIR";
    case kLogWarning:
      return "WARNING";
    case kLogSerious:
      return "SERIOUS";
    case kLogHorrible:
      return "HORRIBLE";
    default:
      return "OK";
  }
}

}  // namespace

void SetEngineLogLevel(int level) {
  EngineState::Get().log_level.store(level, std::memory_order_relaxed);
}

int EngineLogLevel() {
  return EngineState::Get().log_level.load(std::memory_order_relaxed);
}

bool LoggingOn() {
  return EngineLogLevel() != 0;
}

bool LogMessage(const char* text, int level) {
  // An empty text returns true before the level is looked at, so even level 3 reports no failure
  // here.
  if (!text || !*text)
    return true;
  if (!LoggingOn() && (level == kLogRepair || level == kLogWarning))
    return true;
  char line[kLineBufferSize];
  std::snprintf(line, sizeof line, "%s: %s  %s\n", kTag, LevelName(level), text);
  std::fputs(line, stdout);
  std::fflush(stdout);
  return level != kLogHorrible;
}

bool LogMessageF(int level, const char* format, ...) {
  // Holds 4095 bytes and a terminator; longer text is cut.
  char text[kLineBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return LogMessage(text, level);
}

void LogInfoLine(const std::string& text) {
  if (!LoggingOn())
    return;
  char line[kLineBufferSize];
  std::snprintf(line, sizeof line, "%s: %s\n", kTag, text.c_str());
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void LogInfoF(const char* format, ...) {
  if (!LoggingOn())
    return;
  char text[kLineBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogInfoLine(text);
}

}  // namespace mirabel
