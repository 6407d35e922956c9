#ifndef INSTALLER_SORBEL_HTTP_CONNECTION_WIN_H_
#define INSTALLER_SORBEL_HTTP_CONNECTION_WIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "installer/sorbel/http_connection.h"

namespace downloader {

struct ConnectionSettings {
  std::string signing_key;
  std::string ca_bundle;
  std::string ca_folder;
  int64_t connect_timeout_ms = 10000;
  int64_t total_timeout_ms = 30000;
};

// Every request is one exchange over the core transport: TLS verified against the CA settings,
// no proxy, the settings' time-outs, answers capped at 1 MiB. Only the body counts; any failure
// gives an empty body. Traces go to the module's trace log.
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
  std::string Post(const std::string& url,
                   const std::vector<std::string>& headers,
                   const std::string& body);

  ConnectionSettings settings_;
};

}  // namespace downloader

#endif  // INSTALLER_SORBEL_HTTP_CONNECTION_WIN_H_
