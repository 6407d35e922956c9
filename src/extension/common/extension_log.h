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

void Write(int severity, const std::string& text);

// Sees every line written through Write (null removes it). For tests.
using Observer = std::function<void(int severity, const std::string& text)>;
void SetObserverForTesting(Observer observer);

// Collects one statement and writes it when destroyed.
class LogStatement {
 public:
  explicit LogStatement(int severity) : severity_(severity) {}
  ~LogStatement() { Write(severity_, stream_.str()); }
  std::ostream& stream() { return stream_; }

 private:
  int severity_;
  std::ostringstream stream_;
};

}  // namespace extension_log
}  // namespace Corvane

#define EXTENSION_LOG(severity) \
  ::Corvane::extension_log::LogStatement(::Corvane::extension_log::severity).stream()

#endif  // SRC_EXTENSION_COMMON_EXTENSION_LOG_H_
