#ifndef ZARN_EXTENSION_EXTENSION_NETWORK_DELEGATE_H_
#define ZARN_EXTENSION_EXTENSION_NETWORK_DELEGATE_H_

#include <cstdint>

namespace zarn {
namespace extension {

// HTTP requests made by the host on behalf of a plug-in.
class IExtensionNetworkDelegate {
 public:
  // Implemented by the plug-in; called on host network threads until the
  // plug-in releases the request.
  class RequestClient {
   public:
    virtual ~RequestClient() {}
    // End of the request: 0 for a finished transfer whatever its HTTP status
    // (the status is the member ":status" of headers), else a network error.
    // headers is a JSON object text of response header names to values.
    virtual void OnComplete(int error_code, const char* headers, int length) = 0;
    virtual void OnData(const void* data, int length) = 0;
    virtual void OnProgress(int64_t received, int64_t total) = 0;
  };

  virtual ~IExtensionNetworkDelegate() {}
  // options is a JSON object: member "method" names the HTTP method, the
  // others are request headers; exactly options_length bytes are parsed. url
  // and body are read to their NUL. Answers the request id.
  virtual int StartRequest(const char* url,
                           int url_length,
                           const char* options,
                           int options_length,
                           const char* body,
                           int body_length,
                           RequestClient* client) = 0;
  virtual void CancelRequest(int id) = 0;
  // No further client calls after this; the host forgets the id.
  virtual void ReleaseRequest(int id) = 0;
};

}  // namespace extension
}  // namespace zarn

#endif  // ZARN_EXTENSION_EXTENSION_NETWORK_DELEGATE_H_
