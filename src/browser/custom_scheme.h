// The zarn scheme: zarn://classroom/<path> serves the local pages and
// zarn://download/<path> the downloaded files, both from the user's data folder.
#ifndef SRC_BROWSER_CUSTOM_SCHEME_H_
#define SRC_BROWSER_CUSTOM_SCHEME_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "src/browser/file_buffer_manager.h"

namespace Corvane {
namespace custom_scheme {

struct SchemeRequest {
  std::string url;
  std::map<std::string, std::string> headers;  // names in any case
};

struct SchemeResponse {
  int status = 0;
  std::string mime_type = "text/plain";
  // Content-Length, Accept-Ranges and, for 206 and 416, Content-Range.
  std::map<std::string, std::string> headers;
  // Bytes the body will carry; -1 when there is none.
  int64_t length = -1;
};

// The folder a host's files are served from: <data folder>/localpages/<tn> or
// <data folder>/download/<tn>; empty for any other host.
std::string GetSchemeRootFolder(const std::string& data_folder, const std::string& tn,
                                const std::string& host);

// One zarn request. The URL path is decoded once and must name a regular file
// that stays inside its host's root once symbolic links are resolved; anything
// else is 404 and is never opened. A "Range" start serves the file from there
// with 206; a start at or beyond the end is 416. A suffix range (bytes=-N)
// serves the last N bytes (the whole file when it is shorter) with 206. Every operation may run on any thread; they
// are serialised by the handler's lock.
class ClientSchemeHandler {
 public:
  // |data_folder| is <LocalAppData>/zarnclient/tarvolesk.
  ClientSchemeHandler(std::string data_folder, std::string tn);

  bool Open(const SchemeRequest& request);
  void GetResponseHeaders(SchemeResponse* response);
  // The range start was applied when the file was opened, so a skip the
  // browser asks for afterwards must not move the position again.
  bool Skip(int64_t bytes_to_skip, int64_t* bytes_skipped);
  // False at the end of the body.
  bool Read(char* data_out, int bytes_to_read, int* bytes_read);
  void Cancel();

  // The first byte served: the Range header's start, or for a suffix range
  // the start it came to once the file's size was known; 0 without one.
  int64_t range_start();

  // The start of a Range header value: the digits between its first '=' and
  // its first '-' (0 when there are none, as for a suffix range); -1 when they
  // do not fit a 64-bit size.
  static int64_t ParseRangeStart(const std::string& value);
  // N of a suffix range "bytes=-N"; -1 for any other form.
  static int64_t ParseRangeSuffix(const std::string& value);

 private:
  // The served file, or empty when the URL names none inside its root; its
  // size goes to |size|. When the file was already opened on the way, its
  // descriptor goes to |opened| (else -1 stays there).
  std::string ResolveFilePath(const std::string& host, const std::string& decoded_path,
                              int64_t* size, int* opened);

  const std::string data_folder_;
  const std::string tn_;
  std::mutex lock_;
  std::string url_;
  int64_t range_start_ = 0;
  int64_t range_suffix_ = -1;
  std::string file_path_;
  FileBufferManager buffer_manager_;
};

}  // namespace custom_scheme
}  // namespace Corvane

#endif  // SRC_BROWSER_CUSTOM_SCHEME_H_
