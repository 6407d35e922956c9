#ifndef UPLOADER_DOWNLOADER_HTTP_CONNECTION_WIN_H_
#define UPLOADER_DOWNLOADER_HTTP_CONNECTION_WIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "uploader/downloader/http_connection.h"

namespace downloader {

struct ConnectionSettings {
  std::string signing_key;
  std::string ca_bundle;
  std::string ca_folder;
  int64_t connect_timeout_ms = 10000;
  int64_t total_timeout_ms = 30000;
};

// Every request is a POST of its own over the core transport: TLS verified
// when the URL's scheme is https, no proxy, time-outs from the settings,
// answers capped at 1 MiB. The HTTP status is not examined; only the body
// counts, and any failure gives an empty body.
class HttpConnectionWin final : public HttpConnection {
 public:
  explicit HttpConnectionWin(ConnectionSettings settings);
  ~HttpConnectionWin() = default;

  std::string GetStsToken(const std::string& server_url) override;
  bool SaveOssKeyToServer(const std::string& url, const std::string& body) override;
  int RequestToUpload(const std::string& url, const std::string& body) override;
  bool ParseSaveResult(const std::string& answer) override;
  int ParseUploadResult(const std::string& answer) override;
  std::string PostForm(const std::string& url, const std::string& body) override;

 private:
  std::string Post(const std::string& url,
                   const std::vector<std::string>& headers,
                   const std::string& body);

  ConnectionSettings settings_;
};

}  // namespace downloader

#endif  // UPLOADER_DOWNLOADER_HTTP_CONNECTION_WIN_H_
