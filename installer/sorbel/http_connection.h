#ifndef INSTALLER_SORBEL_HTTP_CONNECTION_H_
#define INSTALLER_SORBEL_HTTP_CONNECTION_H_

#include <string>

namespace downloader {

// The install API server's connection as the installer's log upload uses it: credentials,
// registration, the form POST under both, and the registration answer. Never deleted through
// this base, so it has no virtual destructor.
class HttpConnection {
 public:
  virtual std::string GetStsToken(const std::string& server_url) = 0;
  virtual bool SaveOssKeyToServer(const std::string& url, const std::string& body) = 0;
  virtual std::string PostForm(const std::string& url, const std::string& body) = 0;
  virtual bool ParseSaveResult(const std::string& answer) = 0;

 protected:
  ~HttpConnection() = default;
};

}  // namespace downloader

#endif  // INSTALLER_SORBEL_HTTP_CONNECTION_H_
