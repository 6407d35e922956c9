#ifndef INSTALLER_SORBEL_HTTP_CONNECTION_WIN_H_
#define INSTALLER_SORBEL_HTTP_CONNECTION_WIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "installer/sorbel/http_connection.h"
#include "uploader/common/service_connection.h"

namespace downloader {

using ConnectionSettings = upload::ConnectionSettings;

// The shared service requests, with traces in the module's trace log.
class HttpConnectionWin final : public HttpConnection {
 public:
  explicit HttpConnectionWin(ConnectionSettings settings);
  ~HttpConnectionWin() = default;

  std::string GetStsToken(const std::string& server_url) override;
  bool SaveOssKeyToServer(const std::string& url, const std::string& body) override;
  std::string PostForm(const std::string& url, const std::string& body) override;
  bool ParseSaveResult(const std::string& answer) override;

  // A GET without a body; true when an answer arrived, whatever its status. Its body is not read.
  bool GetRequest(const std::string& url);

 private:
  ConnectionSettings settings_;
};

}  // namespace downloader

#endif  // INSTALLER_SORBEL_HTTP_CONNECTION_WIN_H_
