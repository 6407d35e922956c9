/*
 * Builds one log line in a temporary object: the constructor writes the prefix, the caller streams
 * the text, and the destructor hands the finished line to the sink or to standard error.
 */
#include "src/browser/browser_log.h"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <mutex>

namespace Corvane {

namespace {

struct LogState {
  std::mutex lock;
  LogSink sink;
  std::string process_type = "browser";
};

LogState& State() {
  static LogState state;
  return state;
}

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().sink = std::move(sink);
}

void SetLogProcessType(const std::string& type) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().process_type = type.empty() ? "browser" : type;
}

LogStatement::LogStatement(const char* file, int line, int severity) : severity_(severity) {
  std::string type;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    type = State().process_type;
  }
  stream_ << "[(" << getpid() << " " << type << ") " << BaseName(file) << "(" << line << ")] ";
}

LogStatement::~LogStatement() {
  // The sink is copied under the lock and called outside it, so a sink that itself logs or calls
  // SetLogSink does not deadlock on the non-recursive mutex.
  LogSink sink;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    sink = State().sink;
  }
  const std::string line = stream_.str();
  if (sink) {
    sink(severity_, line);
  } else {
    std::cerr << line << std::endl;
  }
}

}  // namespace Corvane
