#ifndef PLATFORM_CEF_QT_RUNTIME_LOG_FILE_H_
#define PLATFORM_CEF_QT_RUNTIME_LOG_FILE_H_

#include <cstddef>
#include <string>

namespace platform {
namespace cef {

// The engine writes here whatever a page's console says, so no page may
// fill the disk through it. The file is rotated at this size, once: the
// engine's own warnings are a few kilobytes a session, and 4 MiB still holds
// some thousand page errors of the last minutes for a bug report.
constexpr std::size_t kRuntimeLogFileBytes = 4 * 1024 * 1024;
// The older file kept beside the current one ("<stem>.1.log"): the log never
// takes more than twice kRuntimeLogFileBytes.
constexpr std::size_t kRuntimeLogBackupFiles = 1;
// A message longer than this is cut: one error with a megabyte of text is a
// page's, not the engine's, and its start says what it was.
constexpr std::size_t kRuntimeLogMessageBytes = 4096;
// The stamp, level and category before the message, and the note of a cut.
constexpr std::size_t kRuntimeLogPrefixBytes = 256;
// Console lines of frames that are not classroom pages (a foreign iframe)
// kept per minute; the rest are dropped and counted in one line.
constexpr int kOtherConsoleLinesPerMinute = 60;
// Console lines whose source is a classroom page's, kept per minute. The
// engine tells no frame, and any frame can name its eval'd code
// "//# sourceURL=zarn://classroom/...", so these share a bound too: ten a
// second on average over the minute, more than the classroom's own pages
// write in a lesson (a few lines per action, a burst while loading), while a
// frame that borrows the name writes at most 600 cut lines (some 2.4 MiB) a
// minute, so the log still spans minutes, not seconds.
constexpr int kClassroomConsoleLinesPerMinute = 600;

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

  bool is_open() const { return open_; }

 private:
  bool open_ = false;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_RUNTIME_LOG_FILE_H_
