/*
 * Declares a connection that owns one adapter and delegates its transfers to it, so callers can
 * use it through the HttpConnection interface.
 */
#ifndef PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_CURL_H_
#define PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_CURL_H_

#include <string>

#include "pc_update_exe/downloader/http_client_curl_adapter.h"
#include "pc_update_exe/downloader/http_connection.h"

namespace downloader {

// The libcurl connection: downloads and the update-information request; the
// other two operations do nothing.
class HttpConnectionCurl : public HttpConnection {
 public:
  // The lookup goes to the adapter, which asks it for an address to pin; another one can be passed
  // in to replace the process's resolver.
  explicit HttpConnectionCurl(AddressLookup lookup = DefaultAddressLookup());

  bool StartDownload(const std::string& url,
                     const std::string& file_name,
                     Client* client,
                     const std::string& host) override;
  std::string GetPostResponse(const std::string& url, const std::string& paras) override;
  bool DownloadUpdateInfo(const std::string& url,
                          const std::string& paras,
                          const std::string& file_name,
                          const std::string& host) override;
  bool GetRequest(const std::string& url) override;
  int GetErrorCode() override;

 private:
  // Kept across calls, so it also holds the status of the last transfer between them.
  HttpClientCurlAdapter adapter_;
};

}  // namespace downloader

#endif  // PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_CURL_H_
