#ifndef PLATFORM_CEF_QT_RUNTIME_LOG_FILE_H_
#define PLATFORM_CEF_QT_RUNTIME_LOG_FILE_H_

#include <string>

namespace platform {
namespace cef {

// The browser runtime's own log: every message of Qt and Qt WebEngine (its
// warnings and the pages' console messages, category "js") is appended to one
// file, and still reaches the handler that was there before. One at a time
// per process; the previous handler is back once it is destroyed.
class RuntimeLogFile {
 public:
  // An empty path or a file that cannot be opened leaves messages where they
  // went before.
  explicit RuntimeLogFile(const std::string& path);
  ~RuntimeLogFile();
  RuntimeLogFile(const RuntimeLogFile&) = delete;
  RuntimeLogFile& operator=(const RuntimeLogFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_RUNTIME_LOG_FILE_H_
