// The one thread that writes the log lines of the browser-side threads, so
// that lines from many threads reach the files in posting order without every
// caller touching the files.
#ifndef SRC_LOGGING_LOG_WRITER_H_
#define SRC_LOGGING_LOG_WRITER_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace logging {

class LogWriter {
 public:
  struct Line {
    int severity;
    std::string text;
    std::string file_stem;
    std::string logger_name;
  };
  using WriteFunction = std::function<void(const Line&)>;

  explicit LogWriter(WriteFunction write);
  ~LogWriter();  // Stop()
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Starts the thread; nothing when it runs already.
  void Start();
  // Writes every line posted so far, then ends and joins the thread. Lines
  // posted afterwards are refused until the next Start.
  void Stop();
  // Queues a line; false when the writer is not running.
  bool Post(Line line);
  // True on this writer's own thread.
  bool IsOnWriterThread() const;
  bool IsRunning() const;

 private:
  void Run();

  WriteFunction write_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Line> lines_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace logging

#endif  // SRC_LOGGING_LOG_WRITER_H_
