// The libcurl side of the updater's connections: request and response records
// and one transfer over the project's HTTP transport.
#ifndef PC_UPDATE_EXE_DOWNLOADER_HTTP_CLIENT_CURL_ADAPTER_H_
#define PC_UPDATE_EXE_DOWNLOADER_HTTP_CLIENT_CURL_ADAPTER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "pc_update_exe/downloader/http_connection.h"

namespace downloader {

class HttpMessage {
 public:
  // Adding a name that exists replaces its value.
  void AddHeader(const std::string& name, const std::string& value) { headers[name] = value; }

  std::string body;
  std::map<std::string, std::string> headers;
  std::shared_ptr<std::iostream> body_stream;
};

class HttpRequest : public HttpMessage {
 public:
  enum class Method { kGet, kPost };
  Method method = Method::kGet;
  std::string url;
  std::function<std::shared_ptr<std::iostream>()> stream_factory;
  // The same sink emptied, for a 200 answer to a request that resumed at a non-zero offset:
  // such a server ignored the Range and sends the whole body. Unset: such an answer fails.
  std::function<std::shared_ptr<std::iostream>()> restart_stream_factory;
  std::function<void(int percent)> progress_callback;
};

class HttpResponse : public HttpMessage {
 public:
  std::shared_ptr<HttpRequest> request;
  // -1 until the transfer ends; then the HTTP status when the exchange
  // completed, else libcurl's result code.
  int32_t status_code = -1;
  std::string error_text;
};

class HttpClientCurlAdapter {
 public:
  explicit HttpClientCurlAdapter(AddressLookup lookup = DefaultAddressLookup());

  bool StartDownload(const std::string& url,
                     const std::string& file_name,
                     std::function<void(int)> progress,
                     const std::string& host);
  bool DownloadUpdateInfo(const std::string& url,
                          const std::string& paras,
                          const std::string& file_name,
                          const std::string& host);
  std::shared_ptr<HttpResponse> Request(const std::shared_ptr<HttpRequest>& request);

  int32_t last_status() const { return last_status_; }
  // When set and it becomes true, a running transfer stops and fails.
  void set_abort_flag(const std::atomic<bool>* abort) { abort_ = abort; }

 private:
  AddressLookup lookup_;
  int32_t last_status_ = 0;
  const std::atomic<bool>* abort_ = nullptr;
};

}  // namespace downloader

#endif  // PC_UPDATE_EXE_DOWNLOADER_HTTP_CLIENT_CURL_ADAPTER_H_
