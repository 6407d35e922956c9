/*
 * Implements the updater's connection with separate requests over net::PerformHttpRequest, each
 * set up by Prepare. StartDownload first asks with a HEAD through GetContentSize what is left of
 * the file, then sends a ranged GET whose sink appends to it or starts it again.
 * DownloadUpdateInfo writes a POST answer to a file, GetPostResponse returns one as text, and
 * GetRequest only checks that an answer came. Failures store a libcurl code, an HTTP status or an
 * errno value in error_code, which a later success does not reset.
 */
#include "pc_update_exe/downloader/http_connection_win.h"

#include <curl/curl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/http/http_transport.h"
#include "src/settings/core_settings.h"

namespace downloader {

namespace {

constexpr char kFormHeader[] = "Content-type: application/x-www-form-urlencoded";
constexpr size_t kFileBufferBytes = 1 << 20;

// Gives -1 when the header is missing, does not start with a number or is negative, so that a
// stated length of 0 stays distinct from an unknown one.
int64_t ContentLengthOf(const net::HttpResponse& response) {
  std::string text = response.GetHeader("Content-Length");
  if (text.empty())
    return -1;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  return end == text.c_str() || value < 0 ? -1 : value;
}

// The number a failed step leaves: libcurl's code, or the HTTP status of an
// answer that was refused.
int32_t FailureCode(const net::HttpResponse& response) {
  // The transfer's own error comes first; the HTTP status is used only when libcurl reports none.
  return response.curl_code != 0 ? response.curl_code : static_cast<int32_t>(response.status);
}

}  // namespace

HttpConnectionWin::HttpConnectionWin(AddressLookup lookup) : lookup_(std::move(lookup)) {}

// Expects a fresh request, because it appends to the header and pin lists without clearing them.
// Callers add their own headers and any different time limit after this call.
void HttpConnectionWin::Prepare(net::HttpRequest* request,
                                const std::string& url,
                                const std::string& host) const {
  const UpdaterLimits& limits = GetUpdaterLimits();
  std::shared_ptr<const settings::CoreSettings> core = settings::GetCoreSettings();
  AddressedUrl addressed = AddressRequest(url, host, lookup_);
  request->url = addressed.url;
  if (!addressed.resolve_pin.empty())
    request->resolve.push_back(addressed.resolve_pin);
  if (!host.empty())
    request->headers.push_back("Host: " + host);
  request->connect_timeout_ms = limits.win_step_timeout_ms;
  request->low_speed_timeout_ms = limits.win_step_timeout_ms;
  request->total_timeout_ms = limits.request_total_timeout_ms;
  request->ca_bundle = core->builtins.ca_bundle;
  request->ca_folder = core->builtins.ca_folder;
  request->abort = abort_;
  // A positive limit replaces all three timeouts at once; otherwise the configured ones stand.
  if (time_limit_ms_ > 0) {
    request->connect_timeout_ms = time_limit_ms_;
    request->low_speed_timeout_ms = time_limit_ms_;
    request->total_timeout_ms = time_limit_ms_;
  }
}

// Sends the same range as the coming GET but asks for headers only. The size is the length stated
// in the answer: what remains on a 206, the whole file on a 200. It is meaningful only when the
// result is kKnown, and error_code is set when it is kFailed.
HttpConnectionWin::ContentSize HttpConnectionWin::GetContentSize(const std::string& url,
                                                                 const std::string& range_header,
                                                                 int64_t /*resume_offset*/,
                                                                 int64_t* size) {
  *size = 0;
  net::HttpRequest request;
  request.method = "HEAD";
  Prepare(&request, url, "");
  if (!range_header.empty())
    request.headers.push_back(range_header);
  net::HttpResponse response;
  if (net::PerformHttpRequest(request, &response) != net::kHttpOk) {
    error_code = FailureCode(response);
    UpdaterLog(kLogError, "GetContentSize():WinHttpSendRequest failed, ec= " + std::to_string(error_code));
    return ContentSize::kFailed;
  }
  // Nothing is left past the offset.
  if (response.status == 416)
    return ContentSize::kNothingLeft;
  if (response.status < 200 || response.status >= 300) {
    error_code = static_cast<int32_t>(response.status);
    UpdaterLog(kLogError, "GetContentSize():WinHttpReceiveResponse failed, ec= " +
                              std::to_string(error_code));
    return ContentSize::kFailed;
  }
  // Without a length the caller could not tell a complete file from a cut one, so this counts as a
  // failure even though the status was good.
  int64_t length = ContentLengthOf(response);
  if (length < 0) {
    error_code = static_cast<int32_t>(response.status);
    UpdaterLog(kLogError, "GetContentSize():WinHttpQueryHeaders failed, ec= " + std::to_string(error_code));
    return ContentSize::kFailed;
  }
  // Only a 206 tells what is left; a 200 ignores the range and the GET then
  // starts the file again.
  *size = length;
  return response.status == 206 && length == 0 ? ContentSize::kNothingLeft : ContentSize::kKnown;
}

// Resumes from the file's current size. The file is closed on each way out once it is open, and
// after a failure it stays on disk so that a later call can continue it.
bool HttpConnectionWin::StartDownload(const std::string& url,
                                      const std::string& file_name,
                                      Client* client,
                                      const std::string& host) {
  if (url.empty() || file_name.empty())
    return false;
  if (RefusePlainHttp(url, kPhaseDownload)) {
    error_code = kPlainHttpRefusedCode;
    return false;
  }
  UpdaterLog(kLogInfo, "HttpConnectionWin::StartDownload url: " + url + " file_name: " + file_name);
  // Append mode creates a missing file, keeps the bytes of an existing one and puts each write at
  // the end.
  FILE* file = fopen(file_name.c_str(), "ab+");
  if (!file) {
    UpdaterLog(kLogError, "StartDownload():open file failed, ec= " + std::to_string(errno));
    return false;
  }
  // The answer arrives in pieces of at most 16 KiB; a large buffer turns them
  // into a few large writes instead of one system call each. It outlives the
  // stream: fclose below writes its last bytes.
  std::unique_ptr<char[]> file_buffer(new char[kFileBufferBytes]);
  // setvbuf has to come before any other operation on the stream, so it precedes the seek.
  setvbuf(file, file_buffer.get(), _IOFBF, kFileBufferBytes);
  fseeko(file, 0, SEEK_END);
  int64_t offset = static_cast<int64_t>(ftello(file));
  std::string range = "Range:bytes=" + std::to_string(offset) + "-";
  UpdaterLog(kLogInfo, "StartDownload():RangeHead: " + range);
  int64_t expected = 0;
  ContentSize size = GetContentSize(url, range, offset, &expected);
  if (size == ContentSize::kFailed) {
    UpdaterLog(kLogError, "StartDownload():GetContentSize return false");
    fclose(file);
    return false;
  }
  UpdaterLog(kLogInfo, "StartDownload():GetContentSize, total_size=" + std::to_string(expected));
  // The file already holds everything, so this is a success without a GET, and the client still
  // hears 100 percent.
  if (size == ContentSize::kNothingLeft) {
    UpdaterLog(kLogInfo,
               "StartDownload():GetContentSize total_size=0 || total_size == file_total_size, just skip");
    fclose(file);
    if (client)
      client->OnDownloadProgress(100);
    return true;
  }

  // Known only once the first piece arrives, because the GET's status decides whether the old
  // bytes count.
  int64_t total = 0;
  int64_t counter = offset;
  int last_percent = 0;
  bool started = false;
  bool write_failed = false;
  net::HttpRequest request;
  request.method = "GET";
  Prepare(&request, url, host);
  request.headers.push_back(range);
  // Prepare has written the total for ordinary requests, so the download's own limit must be set
  // after it.
  request.total_timeout_ms = GetUpdaterLimits().download_total_timeout_ms;
  // The sink works on this function's locals by reference, which holds because the transfer ends
  // before the function returns. Its first call settles the total and the starting point; each
  // call then writes and reports.
  request.body_sink = [&](const net::HttpResponse& head, const char* data, size_t bytes) {
    if (!started) {
      started = true;
      int64_t length = ContentLengthOf(head);
      if (head.status == 206) {
        // With 300 bytes present and 700 left, the total is 1000 and the counter already stands at
        // 300. The HEAD's size fills in when this answer states no length.
        total = offset + (length >= 0 ? length : expected);
      } else if (head.status == 200) {
        // The server sends the whole file: start it again from zero.
        if (ftruncate(fileno(file), 0) != 0) {
          write_failed = true;
          return false;
        }
        fseeko(file, 0, SEEK_SET);
        // The old bytes are gone, so they must no longer count towards the total.
        counter = 0;
        total = length >= 0 ? length : expected;
      } else {
        return false;
      }
    }
    if (fwrite(data, 1, bytes, file) != bytes) {
      write_failed = true;
      return false;
    }
    counter += static_cast<int64_t>(bytes);
    // The counter includes the bytes from before: 300 old and 200 new out of 1000 give 50 percent.
    // A total of 0 is reported as 100, which also avoids a division by zero.
    int percent = total > 0 ? static_cast<int>(static_cast<double>(counter) * 100.0 / total) : 100;
    if (percent > 100)
      percent = 100;
    // Only a rise is passed on, so the client is called at most 100 times however many pieces
    // arrive.
    if (percent > last_percent) {
      if (client)
        client->OnDownloadProgress(percent);
      last_percent = percent;
    }
    return true;
  };
  net::HttpResponse response;
  int result = net::PerformHttpRequest(request, &response);
  // The last buffered bytes reach the file only here: a failure to write them
  // fails the download like any other write.
  if (fflush(file) != 0)
    write_failed = true;
  if (fclose(file) != 0)
    write_failed = true;
  // Tested before the transfer's result, because a sink that returns false also stops the transfer
  // and the disk error is the real cause.
  if (write_failed) {
    UpdaterLog(kLogError, "StartDownload():WinHttpReadData failed, ec= " + std::to_string(EIO));
    error_code = EIO;
    return false;
  }
  if (result != net::kHttpOk || (response.status != 200 && response.status != 206)) {
    error_code = FailureCode(response);
    UpdaterLog(kLogError, "StartDownload():WinHttpReadData failed, ec= " + std::to_string(error_code));
    return false;
  }
  // No piece arrived, so the sink never set a total. For a 206 with 300 bytes present and 700
  // expected it becomes 1000, and the test below fails the download.
  if (!started)
    total = response.status == 206 ? offset + expected : expected;
  // A transfer can end without an error and still be short; only this comparison notices it.
  if (counter < total) {
    UpdaterLog(kLogError,
               "StartDownload():WinHttpReadData failed, result=1, read_bytes=0, current_total_size < "
               "total_size, current_total_size=" +
                   std::to_string(counter) + " total_size=" + std::to_string(total));
    return false;
  }
  return true;
}

// An empty string stands for bad arguments, a failed transfer, a refused status and an empty
// answer alike.
std::string HttpConnectionWin::GetPostResponse(const std::string& url, const std::string& paras) {
  if (url.empty() || paras.empty())
    return std::string();
  net::HttpRequest request;
  request.method = "POST";
  Prepare(&request, url, "");
  request.headers.push_back(kFormHeader);
  request.body = paras;
  // The answer is kept in memory here and not sent to a sink, so its size is limited to 1 MiB.
  request.max_body_bytes = 1024 * 1024;
  net::HttpResponse response;
  if (net::PerformHttpRequest(request, &response) != net::kHttpOk) {
    error_code = FailureCode(response);
    UpdaterLog(kLogError, "GetPostResponse():WinHttpReceiveResponse failed, ec= " +
                              std::to_string(error_code));
    return std::string();
  }
  // An error page is not the answer asked for.
  if (response.status < 200 || response.status >= 300) {
    error_code = static_cast<int32_t>(response.status);
    UpdaterLog(kLogError, "GetPostResponse():WinHttpReceiveResponse failed, ec= " +
                              std::to_string(error_code));
    return std::string();
  }
  return response.body;
}

bool HttpConnectionWin::DownloadUpdateInfo(const std::string& url,
                                           const std::string& paras,
                                           const std::string& file_name,
                                           const std::string& host) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (url.empty() || paras.empty() || file_name.empty()) {
    reporter->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeIllegPara,
                        "HttpConnectionWin::DownloadUpdateInfo url/paras/file_name empty! url: " +
                            url + "paras: " + paras + "file_name: " + file_name,
                        "");
    return false;
  }
  if (RefusePlainHttp(url, kPhaseReqUpdate)) {
    error_code = kPlainHttpRefusedCode;
    return false;
  }
  // The sink opens the file in append mode, so an older answer has to go first or the new one
  // would be added to it.
  unlink(file_name.c_str());
  UpdaterLog(kLogInfo, "HttpConnectionWin::DownloadUpdateInfo url: " + url + " paras: " + paras);
  FILE* file = nullptr;
  net::HttpRequest request;
  request.method = "POST";
  Prepare(&request, url, host);
  request.headers.push_back(kFormHeader);
  request.body = paras;
  bool write_failed = false;
  request.body_sink = [&](const net::HttpResponse& head, const char* data, size_t bytes) {
    // An error page is no update information: the transfer ends at its first byte, so a body
    // of any length costs nothing and never reaches the file.
    if (head.status < 200 || head.status >= 300)
      return false;
    // The file is created with the first accepted piece, so a refused answer never makes one.
    if (!file)
      file = fopen(file_name.c_str(), "ab+");
    if (!file || fwrite(data, 1, bytes, file) != bytes) {
      write_failed = true;
      return false;
    }
    return true;
  };
  net::HttpResponse response;
  int result = net::PerformHttpRequest(request, &response);
  // Closing writes out the buffered bytes, so a full disk may show up only here.
  if (file && fclose(file) != 0)
    write_failed = true;
  // The sink sees only answers that have a body. An error status with an empty body ends as a
  // normal transfer and is caught by this test. Status 0 means that no answer came.
  const bool error_page = response.status != 0 && (response.status < 200 || response.status >= 300);
  if (result != net::kHttpOk || write_failed || error_page) {
    // The most telling cause wins. A 404 page makes the sink stop the transfer, yet the code kept
    // is 404 and not the transfer's own error.
    error_code = write_failed ? EIO
                 : error_page ? static_cast<int32_t>(response.status)
                              : FailureCode(response);
    // A partly written answer must not be taken for update information.
    unlink(file_name.c_str());
    std::string text = std::string(response.status == 0
                                       ? "HttpConnectionWin::DownloadUpdateInfo WinHttpSendRequest "
                                         "error, ret = "
                                       : "HttpConnectionWin::DownloadUpdateInfo WinHttpReadData "
                                         "error, ret = ") +
                       "0" + " GetLastError = " + std::to_string(error_code);
    UpdaterLog(kLogError, text);
    reporter->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeNetError, text, std::to_string(error_code));
    return false;
  }
  if (!file) {
    // An empty answer still leaves the (empty) answer file.
    FILE* empty = fopen(file_name.c_str(), "ab+");
    if (empty)
      fclose(empty);
  }
  UpdaterLog(kLogInfo, "DownloadUpdateInfo():WinHttpReadData read_bytes=0");
  reporter->SetStatus(kWorkWip, kPhaseReqUpdate, kCodeSuccess,
                      "HttpConnectionWin::DownloadUpdateInfo ", "");
  return true;
}

// True means that the server answered, whatever the status, so a 404 counts as well.
bool HttpConnectionWin::GetRequest(const std::string& url) {
  net::HttpRequest request;
  request.method = "GET";
  Prepare(&request, url, "");
  // The answer's arrival is all that counts; its body is not read.
  request.body_sink = [](const net::HttpResponse&, const char*, size_t) { return false; };
  net::HttpResponse response;
  // The result is not used: the sink refuses the first piece of a body, so an answer with a body
  // ends as a stopped transfer. The status shows whether the headers arrived.
  net::PerformHttpRequest(request, &response);
  if (response.status == 0) {
    error_code = FailureCode(response);
    UpdaterLog(kLogError, "GetRequest():WinHttpReceiveResponse failed, ec= " + std::to_string(error_code));
    return false;
  }
  return true;
}

int HttpConnectionWin::GetErrorCode() {
  return error_code;
}

}  // namespace downloader
