// Log lines of the extension system. Every line goes to the client's main log
// through the core logging; tests may watch the lines as well.
#ifndef SRC_EXTENSION_COMMON_EXTENSION_LOG_H_
#define SRC_EXTENSION_COMMON_EXTENSION_LOG_H_

#include <functional>
#include <sstream>
#include <string>

namespace Corvane {
namespace extension_log {

enum Severity {
  kDebug = 0,
  kInfo = 1,
  kWarning = 2,
  kError = 3,
  kCritical = 4,
};

// file and line start the line's prefix, as for every core-library line.
void Write(int severity, const std::string& text, const char* file = "", int line = 0);

// Sees every line written through Write (null removes it). For tests.
using Observer = std::function<void(int severity, const std::string& text)>;
void SetObserverForTesting(Observer observer);

// Collects one statement and writes it when destroyed.
class LogStatement {
 public:
  LogStatement(int severity, const char* file, int line)
      : severity_(severity), file_(file), line_(line) {}
  ~LogStatement() { Write(severity_, stream_.str(), file_, line_); }
  std::ostream& stream() { return stream_; }

 private:
  int severity_;
  const char* file_;
  int line_;
  std::ostringstream stream_;
};

}  // namespace extension_log
}  // namespace Corvane

#define EXTENSION_LOG(severity) \
  ::Corvane::extension_log::LogStatement(::Corvane::extension_log::severity, __FILE__, __LINE__) \
      .stream()

#endif  // SRC_EXTENSION_COMMON_EXTENSION_LOG_H_
