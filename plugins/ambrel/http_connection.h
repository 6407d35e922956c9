// The plug-in's own HTTP client: a resumable download of one URL into one
// file, and a form POST.
#ifndef PLUGINS_AMBREL_HTTP_CONNECTION_H_
#define PLUGINS_AMBREL_HTTP_CONNECTION_H_

#include <string>

namespace lib_http {

class HttpConnection {
 public:
  // The party that watches a download, called on the downloading thread.
  class Client {
   public:
    virtual ~Client() = default;
    // Whole percent of the file, only when it has grown, never above 100.
    virtual void OnProgress(int percent) = 0;
    // True stops the transfer at its next read.
    virtual bool IsCancelled() = 0;
  };

  virtual ~HttpConnection() = default;
  // Downloads |url| into |path|, resuming after the bytes already present.
  // true when the whole answer is in the file.
  virtual bool Download(const std::string& url, const std::string& path, Client* client) = 0;
  // The answer body of a form POST; "" on failure or for an empty URL or body.
  virtual std::string Post(const std::string& url, const std::string& body) = 0;
};

}  // namespace lib_http

#endif  // PLUGINS_AMBREL_HTTP_CONNECTION_H_
