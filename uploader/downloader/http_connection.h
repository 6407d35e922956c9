#ifndef UPLOADER_DOWNLOADER_HTTP_CONNECTION_H_
#define UPLOADER_DOWNLOADER_HTTP_CONNECTION_H_

#include <string>

namespace downloader {

// The upload service's connection. Never deleted through this base, so it has
// no virtual destructor.
class HttpConnection {
 public:
  virtual std::string GetStsToken(const std::string& server_url) = 0;
  virtual bool SaveOssKeyToServer(const std::string& url, const std::string& body) = 0;
  virtual int RequestToUpload(const std::string& url, const std::string& body) = 0;
  virtual bool ParseSaveResult(const std::string& answer) = 0;
  virtual int ParseUploadResult(const std::string& answer) = 0;
  virtual std::string PostForm(const std::string& url, const std::string& body) = 0;

 protected:
  ~HttpConnection() = default;
};

}  // namespace downloader

#endif  // UPLOADER_DOWNLOADER_HTTP_CONNECTION_H_
