#ifndef PLUGINS_AMBREL_HTTP_CONNECTION_WIN_H_
#define PLUGINS_AMBREL_HTTP_CONNECTION_WIN_H_

#include <cstdint>
#include <string>

#include "plugins/ambrel/http_connection.h"

namespace lib_http {

struct ConnectionSettings {
  long connect_timeout_seconds = 15;
  // A transfer below one byte per second for this long is abandoned.
  long low_speed_timeout_seconds = 30;
  // Trusted certificates; empty means libcurl's default store. Peer and host
  // checks are always on.
  std::string ca_file;
};

// Over libcurl. No proxy is used (direct connections only). Redirects are
// followed for a few hops, never from https to http.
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
