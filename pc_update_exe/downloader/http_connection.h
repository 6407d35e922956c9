// The updater's one small connection interface. Every call is blocking and
// self-contained; the only state kept between calls is the last error code.
#ifndef PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_H_
#define PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace downloader {

// The address the HttpDNS resolver holds for a host; empty when none.
using AddressLookup = std::function<std::string(const std::string& host)>;
// The process's resolver (its single-address lookup).
AddressLookup DefaultAddressLookup();

class HttpConnection {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    // 0..100, on the calling thread.
    virtual void OnDownloadProgress(int percent) = 0;
  };

  virtual bool StartDownload(const std::string& url,
                             const std::string& file_name,
                             Client* client,
                             const std::string& host) = 0;
  virtual std::string GetPostResponse(const std::string& url, const std::string& paras) = 0;
  virtual bool DownloadUpdateInfo(const std::string& url,
                                  const std::string& paras,
                                  const std::string& file_name,
                                  const std::string& host) = 0;
  virtual bool GetRequest(const std::string& url) = 0;
  virtual int GetErrorCode() = 0;

  virtual ~HttpConnection() = default;

  // When set and it becomes true, a running transfer stops at once and
  // fails; a cancelled run need not wait for its download to end.
  void set_abort_flag(const std::atomic<bool>* abort) { abort_ = abort; }

 protected:
  int32_t error_code = 0;
  const std::atomic<bool>* abort_ = nullptr;
};

// Update information and packages travel only over https, with the server's
// certificate checked: whoever could answer a plain-http request could serve
// any package together with a matching MD5. Answers true, after logging and
// recording the refusal (fail, |phase|, illeg_para), when |url| is not an
// https URL.
bool RefusePlainHttp(const std::string& url, int phase);
// The libcurl code a refused URL leaves as the connection's error code.
constexpr int kPlainHttpRefusedCode = 1;  // CURLE_UNSUPPORTED_PROTOCOL

// How a request "by address" goes out: the URL keeps (or gets back) the host
// name, so TLS checks the name, and the address is pinned for the URL's port.
struct AddressedUrl {
  std::string url;
  // "host:port:address" for CURLOPT_RESOLVE; empty when nothing is pinned.
  std::string resolve_pin;
};
// |url| addressed to |host| (may be empty: the URL as it is). When the URL's
// host is an IPv4 address and |host| is given, the name goes back into the URL
// and that address is pinned; otherwise |lookup| gives the address to pin.
AddressedUrl AddressRequest(const std::string& url,
                            const std::string& host,
                            const AddressLookup& lookup);

}  // namespace downloader

#endif  // PC_UPDATE_EXE_DOWNLOADER_HTTP_CONNECTION_H_
