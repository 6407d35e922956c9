// The one bounded log file of the tree: every log file a deliverable appends
// to goes through spdlog's rotating file sink, wrapped here so that
//  - a line past its bound is cut and names its size (ShownHead),
//  - the file is this user's own (created 0600, no link followed, not handed
//    to child processes), and
//  - several processes may append to one file: a process that finds the file
//    turned over by another one, or grown past the bound by the others' lines,
//    follows it instead of writing on into a renamed copy.
// Rotated copies are spdlog's: "name.log" -> "name.1.log" -> "name.2.log" ...
// On disk at most (rotated_files + 1) files of about file_bytes each.
#ifndef PLATFORM_BASE_ROTATING_LOG_H_
#define PLATFORM_BASE_ROTATING_LOG_H_

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace platform {
namespace base {

// The bound of one log: each writer names its three numbers as constants.
struct LogFileBound {
  size_t file_bytes = 0;     // a file turns over before a line takes it past this
  size_t rotated_files = 0;  // older copies kept beside it
  size_t line_bytes = 0;     // a longer line is cut and ends with its size
};

class RotatingLogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (creating) the file; nullptr when it cannot be opened as this
  // user's own regular file reached without a link.
  static std::shared_ptr<RotatingLogSink> Open(const std::string& path, const LogFileBound& bound);

  RotatingLogSink(const std::string& path, const LogFileBound& bound);
  ~RotatingLogSink() override;

  const std::string& path() const { return path_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
  void set_pattern_(const std::string& pattern) override;
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  // Opens the file again through spdlog's sink, turning it over first when
  // `turn_over`. Throws spdlog::spdlog_ex when it cannot.
  void OpenFile(bool turn_over);
  // Whether the path still names the file this process writes to, and that
  // file's real size.
  bool StillOurs(off_t* size) const;

  const std::string path_;
  const LogFileBound bound_;
  std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file_;
  int fd_ = -1;  // the descriptor of file_'s stream, for the checks
};

// A log of whole lines that carry their own format: each line is written as
// given, then `eol`, flushed at once.
class RotatingLogFile {
 public:
  // nullptr as RotatingLogSink::Open.
  static std::unique_ptr<RotatingLogFile> Open(const std::string& path,
                                               const LogFileBound& bound,
                                               const std::string& eol = "\n");
  // False when the line did not reach the file (full disk, file not ours).
  bool WriteLine(const std::string& text);

 private:
  explicit RotatingLogFile(std::shared_ptr<RotatingLogSink> sink);
  std::shared_ptr<RotatingLogSink> sink_;
};

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_ROTATING_LOG_H_
