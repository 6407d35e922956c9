#ifndef PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_WIN_H_
#define PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_WIN_H_

#include <cstdint>
#include <string>

#include "pc_update_exe/downloader/http_connection.h"

namespace net {
struct HttpRequest;
}

namespace downloader {

// The connection that stood on the system's HTTP service: a ranged HEAD then a
// ranged GET for downloads, form POSTs, no proxy, every step bounded.
class HttpConnectionWin : public HttpConnection {
 public:
  explicit HttpConnectionWin(AddressLookup lookup = DefaultAddressLookup());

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

  // Outcome of the ranged HEAD.
  enum class ContentSize { kFailed, kNothingLeft, kKnown };
  ContentSize GetContentSize(const std::string& url,
                             const std::string& range_header,
                             int64_t resume_offset,
                             int64_t* size);

  // Bounds every step and the whole request by |limit_ms| instead of the
  // usual step limit (a start-up request that must not hold the run up).
  void set_time_limit_ms(int64_t limit_ms) { time_limit_ms_ = limit_ms; }

 private:
  void Prepare(net::HttpRequest* request, const std::string& url, const std::string& host) const;

  AddressLookup lookup_;
  int64_t time_limit_ms_ = 0;
};

}  // namespace downloader

#endif  // PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_WIN_H_
