/*
 * Fits the libcurl adapter to the HttpConnection interface. Both transfer methods follow the same
 * steps: they hand the current abort flag to the adapter, run the blocking call, then copy its
 * last status into error_code. That copy is made after a success too, so GetErrorCode may then
 * return 200 or 206.
 */
#include "pc_update_exe/downloader/http_connection_curl.h"

namespace downloader {

HttpConnectionCurl::HttpConnectionCurl(AddressLookup lookup) : adapter_(std::move(lookup)) {}

bool HttpConnectionCurl::StartDownload(const std::string& url,
                                       const std::string& file_name,
                                       Client* client,
                                       const std::string& host) {
  std::function<void(int)> progress;
  if (client)
    progress = [client](int percent) { client->OnDownloadProgress(percent); };
  adapter_.set_abort_flag(abort_);
  bool result = adapter_.StartDownload(url, file_name, progress, host);
  error_code = adapter_.last_status();
  return result;
}

std::string HttpConnectionCurl::GetPostResponse(const std::string&, const std::string&) {
  return std::string();
}

bool HttpConnectionCurl::DownloadUpdateInfo(const std::string& url,
                                            const std::string& paras,
                                            const std::string& file_name,
                                            const std::string& host) {
  adapter_.set_abort_flag(abort_);
  bool result = adapter_.DownloadUpdateInfo(url, paras, file_name, host);
  error_code = adapter_.last_status();
  return result;
}

bool HttpConnectionCurl::GetRequest(const std::string&) {
  return true;
}

int HttpConnectionCurl::GetErrorCode() {
  return error_code;
}

}  // namespace downloader
