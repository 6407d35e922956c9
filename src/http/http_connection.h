// The small synchronous HTTP client of the core library: form posts and a
// resumable download into a file. Each use creates an object on the calling
// thread, makes one request and drops it.
#ifndef SRC_HTTP_HTTP_CONNECTION_H_
#define SRC_HTTP_HTTP_CONNECTION_H_

#include <string>

namespace Corvane {

class HttpConnection {
 public:
  // Told the download's progress in whole percents (0 to 100).
  class ProgressListener {
   public:
    virtual ~ProgressListener() = default;
    virtual void OnProgress(int percent) = 0;
  };

  virtual ~HttpConnection() = default;
  // True when the file holds the whole resource afterwards. |listener| may be null.
  virtual bool Download(const std::string& url,
                        const std::string& file_path,
                        ProgressListener* listener) = 0;
  // The answer body, whatever the status; empty for an empty URL or body or a
  // failed request. |header_lines| is empty or CR LF-ended lines.
  virtual std::string Post(const std::string& url,
                           const std::string& body,
                           const std::string& header_lines) = 0;
};

}  // namespace Corvane

#endif  // SRC_HTTP_HTTP_CONNECTION_H_
