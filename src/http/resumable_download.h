// One resumable step of a download into a file, over the transport: a ranged
// HEAD asks how much is left, a ranged GET appends it. The status decides
// what happens to the file, so an error page or a server that ignores the
// range never corrupts what is there.
#ifndef SRC_HTTP_RESUMABLE_DOWNLOAD_H_
#define SRC_HTTP_RESUMABLE_DOWNLOAD_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/http_transport.h"

namespace net {

struct ResumableDownloadResult {
  bool ok = false;
  // Size of the target file when the step began (the Range start).
  int64_t resume_offset = 0;
  // HTTP status of the GET (0 when none was made or none arrived).
  long status = 0;
  // The transport's code of the failing request, kHttpOk otherwise.
  int error = kHttpOk;
};

// Fetches |base.url| into |path|. |base| gives the time-outs, trust settings
// and stop flags of both requests; its method, headers and body are not used.
// The rules:
//  - the file is opened for appending (created when missing); its size is the
//    resume offset, sent as "Range:bytes=<offset>-" with HEAD and GET;
//  - a 416 to the HEAD, or a HEAD answer with Content-Length 0, is success
//    with nothing written; a HEAD without a length reads the GET to its end;
//  - a 206 to the GET appends; a 200 rewrites the file from zero; any other
//    status fails without writing;
//  - a known length that does not arrive whole is a failure (the bytes kept
//    resume at the next call).
// |progress| (may be empty) gets whole percents of the whole file, rising only.
ResumableDownloadResult DownloadResumable(const HttpRequest& base,
                                          const std::string& path,
                                          const std::function<void(int)>& progress);

// The Range header line for |offset|, in the form the download sends.
std::string RangeHeaderFrom(int64_t offset);

}  // namespace net

#endif  // SRC_HTTP_RESUMABLE_DOWNLOAD_H_
