#ifndef UPLOADER_DOWNLOADER_HTTP_CONNECTION_WIN_H_
#define UPLOADER_DOWNLOADER_HTTP_CONNECTION_WIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "uploader/common/service_connection.h"
#include "uploader/downloader/http_connection.h"

namespace downloader {

using ConnectionSettings = upload::ConnectionSettings;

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
  ConnectionSettings settings_;
};

}  // namespace downloader

#endif  // UPLOADER_DOWNLOADER_HTTP_CONNECTION_WIN_H_
