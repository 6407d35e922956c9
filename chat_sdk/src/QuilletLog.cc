/*
 * Passes each log line to the one installed sink and drops it when none is installed. Write and
 * SetCaptureSink share one lock, so a sink is never swapped during a call.
 */
#include "QuilletLog.h"

#include <mutex>

namespace jw_chat {
namespace log {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

CaptureSink& Sink() {
  static CaptureSink sink;
  return sink;
}

}  // namespace

bool IsEnabled(int32_t level) {
  return level >= kDebug;
}

void Write(int32_t level, const char* file, const char* function, int line,
           const std::string& text) {
  (void)file;
  (void)function;
  (void)line;
  // Held while the sink runs, so a sink must not log or install another: the mutex is not
  // recursive.
  std::lock_guard<std::mutex> guard(SinkLock());
  if (Sink())
    Sink()(level, text);
}

void SetCaptureSink(CaptureSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

}  // namespace log
}  // namespace jw_chat
