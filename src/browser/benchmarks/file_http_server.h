// The browser's own network path as a floor for the zarn scheme: one file
// over loopback HTTP/1.1, read from the file for each request (no copy of
// the whole body first), with byte ranges ("bytes=<start>-") and the CORS
// answers a page of another origin needs (its preflight for Range too).
// Each connection has a thread of its own, joined by Stop; a connection
// that stays silent or stalls for kIdleSeconds is closed.
#ifndef SRC_BROWSER_BENCHMARKS_FILE_HTTP_SERVER_H_
#define SRC_BROWSER_BENCHMARKS_FILE_HTTP_SERVER_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class FileHttpServer {
 public:
  static constexpr int kIdleSeconds = 30;
  static constexpr int kMaxConnections = 64;

  FileHttpServer() = default;
  ~FileHttpServer();
  FileHttpServer(const FileHttpServer&) = delete;
  FileHttpServer& operator=(const FileHttpServer&) = delete;

  // Serves |file| at "/<name>" on a free port of 127.0.0.1.
  bool Start(const std::string& file, const std::string& name);
  void Stop();
  std::string Url() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::string file_;
  std::string name_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
};

}  // namespace bench

#endif  // SRC_BROWSER_BENCHMARKS_FILE_HTTP_SERVER_H_
