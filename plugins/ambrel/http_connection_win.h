#ifndef PLUGINS_AMBREL_HTTP_CONNECTION_WIN_H_
#define PLUGINS_AMBREL_HTTP_CONNECTION_WIN_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "plugins/ambrel/http_connection.h"

namespace lib_http {

struct ConnectionSettings {
  int64_t connect_timeout_ms = 15000;
  // A transfer below one byte per second for this long is abandoned.
  int64_t low_speed_timeout_ms = 30000;
  // Bound of one whole transfer; a stalled one ends earlier by the low-speed
  // bound, so this only stops a trickle that never ends.
  int64_t total_timeout_ms = 3600 * 1000;
  // Trusted certificates, a bundle file and a hashed folder; both empty mean
  // the system's store. Peer and host checks are always on.
  std::string ca_file;
  std::string ca_folder;
  // When set and true, every transfer of the connection stops (the owner is shutting down).
  const std::atomic<bool>* abort = nullptr;
};

// Over the tree's one HTTP transport. No proxy is used (direct connections
// only). Redirects are followed for a few hops, never from https to http.
class HttpConnectionWin : public HttpConnection {
 public:
  explicit HttpConnectionWin(ConnectionSettings settings = ConnectionSettings());
  ~HttpConnectionWin() override;

  // 206 appends to the bytes present, 200 rewrites the file from its start;
  // any other status fails and empties the file. A cancel keeps the bytes
  // written so far, so the next call resumes after them.
  bool Download(const std::string& url, const std::string& path, Client* client) override;
  std::string Post(const std::string& url, const std::string& body) override;

  // Bytes the file held when the last Download began.
  uint32_t resume_offset() const { return resume_offset_; }

 private:
  ConnectionSettings settings_;
  uint32_t resume_offset_ = 0;
};

}  // namespace lib_http

#endif  // PLUGINS_AMBREL_HTTP_CONNECTION_WIN_H_
