/*
 * Runs one blocking HTTP transfer through net::PerformHttpRequest and streams the body into a sink
 * opened by the request's factory. StartDownload and DownloadUpdateInfo first refuse a URL that is
 * not https, then build a request for Request, which measures the sink for the resume offset, sets
 * headers, timeouts and address pin, and starts the transfer. OnCurlWrite receives the body pieces
 * with one CurlWriteContext held on Request's stack; the first accepted piece takes the headers
 * and opens the sink. The outcome goes to last_status_, where HTTP statuses and libcurl codes
 * share one number.
 */
#include "pc_update_exe/downloader/http_client_curl_adapter.h"

#include <curl/curl.h>

#include <fstream>
#include <sstream>

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/http/http_transport.h"
#include "src/settings/core_settings.h"

namespace downloader {

namespace {

// What one transfer's write callback works with.
struct CurlWriteContext {
  std::shared_ptr<HttpRequest> request;
  std::shared_ptr<HttpResponse> response;
  uint64_t received = 0;
  // Stays -1 until a usable Content-Length is seen. Zero is a real length, so it cannot stand for
  // unknown.
  int64_t content_length = -1;
  bool first_write = true;
  std::streamoff body_start_pos = -1;
  std::function<void(int)> progress_callback;
  // Bytes the sink held before this transfer. It goes back to 0 when the server sends the whole
  // body, so that progress is counted from the start.
  int64_t resume_offset = 0;
  bool headers_taken = false;
};

// Runs with the first accepted piece of the body, before any progress is worked out, because the
// percentage needs the length. The flag makes later calls return at once and tells Request that
// the headers are already in the response.
void TakeHeaders(const net::HttpResponse& head, CurlWriteContext* context) {
  if (context->headers_taken)
    return;
  context->headers_taken = true;
  for (const auto& header : head.headers) {
    UpdaterLog(kLogInfo, "curl response header," + header.first + ":" + header.second);
    context->response->AddHeader(header.first, header.second);
    // Only the two usual spellings are taken as the length.
    if (header.first == "Content-Length" || header.first == "content-length") {
      char* end = nullptr;
      long long length = strtoll(header.second.c_str(), &end, 10);
      // A value without leading digits leaves the end pointer at the start and is ignored, as is a
      // negative one. The length then stays unknown.
      if (end != header.second.c_str() && length >= 0)
        context->content_length = length;
    }
  }
}

// Returning false stops the transfer. The sink is opened here and not before the request, because
// only the answer's status tells whether to continue it or start it again.
bool OnCurlWrite(const net::HttpResponse& head,
                 const char* data,
                 size_t size,
                 CurlWriteContext* context) {
  if (!context || !context->response || size == 0) {
    UpdaterLog(kLogError, "CURL recv param error ");
    return false;
  }
  // An error page never reaches the file: the transfer stops at its first bytes. Only a 206
  // continues the sink; a 200 is the whole body, which starts it again.
  if (head.status != 200 && head.status != 206)
    return false;
  TakeHeaders(head, context);
  if (context->first_write) {
    // With an offset of 0 a 200 and a 206 both begin at the first byte, so the normal factory
    // serves. Only a 200 after a non-zero offset needs the emptied sink; appending the whole body
    // to the old bytes would spoil the file.
    const bool restart = head.status == 200 && context->resume_offset > 0;
    if (restart && !context->request->restart_stream_factory) {
      UpdaterLog(kLogError, "CURL whole body for a resumed request, no way to restart the sink");
      return false;
    }
    if (restart) {
      UpdaterLog(kLogWarn, "CURL range ignored by the server, the sink starts again");
      context->resume_offset = 0;
    }
    context->response->body_stream = restart ? context->request->restart_stream_factory()
                                             : context->request->stream_factory();
    if (context->response->body_stream)
      context->body_start_pos = context->response->body_stream->tellp();
    context->first_write = false;
  }
  std::iostream* stream = context->response->body_stream.get();
  // A factory that could not open its file returns null, which ends the transfer here before
  // anything is written.
  if (!stream || stream->fail()) {
    UpdaterLog(kLogError, "CURL recv content fail or empty");
    return false;
  }
  stream->write(data, static_cast<std::streamsize>(size));
  if (stream->bad()) {
    UpdaterLog(kLogError, "CURL recv content bad");
    return false;
  }
  context->received += size;
  // Without a length the share is unknown: no progress is reported then.
  if (context->progress_callback && context->content_length >= 0) {
    // On a 206 the length covers only the remaining part, so the offset is added to both sides.
    // With 300 bytes present, 700 announced and 200 received, that is 500 of 1000, or 50 percent.
    double total = static_cast<double>(context->resume_offset + context->content_length);
    double done = static_cast<double>(context->resume_offset) + static_cast<double>(context->received);
    int percent = total <= 0 ? 100 : static_cast<int>(done * 100.0 / total);
    if (percent > 100)
      percent = 100;
    if (percent < 0)
      percent = 0;
    context->progress_callback(percent);
  }
  if (static_cast<int64_t>(context->received) == context->content_length)
    UpdaterLog(kLogInfo,
               "curl download finish,download size: " + std::to_string(context->content_length));
  return true;
}

// Gives null instead of a closed stream, so callers need only test the pointer.
std::shared_ptr<std::iostream> OpenFileStream(const std::string& path, std::ios::openmode mode) {
  auto stream = std::make_shared<std::fstream>(path, mode | std::ios::binary);
  if (!stream->is_open())
    return nullptr;
  return stream;
}

}  // namespace

HttpClientCurlAdapter::HttpClientCurlAdapter(AddressLookup lookup) : lookup_(std::move(lookup)) {}

// Always returns a response with a body stream, also after a failure. Callers judge the result by
// status_code, since nothing is thrown for a failed transfer.
std::shared_ptr<HttpResponse> HttpClientCurlAdapter::Request(
    const std::shared_ptr<HttpRequest>& request) {
  auto response = std::make_shared<HttpResponse>();
  response->request = request;
  const UpdaterLimits& limits = GetUpdaterLimits();
  std::shared_ptr<const settings::CoreSettings> core = settings::GetCoreSettings();

  // The resume offset: where the sink's stream ends now.
  int64_t resume_offset = 0;
  if (request->stream_factory) {
    // This stream serves only to find the end of the sink and is released before the transfer asks
    // the factory for its own. A factory that truncates, like the one in DownloadUpdateInfo,
    // empties the file here and so gives offset 0.
    std::shared_ptr<std::iostream> probe = request->stream_factory();
    if (probe) {
      probe->clear();
      probe->seekp(0, std::ios::end);
      std::streamoff end = probe->tellp();
      // tellp gives -1 on failure, which also counts as offset 0.
      resume_offset = end > 0 ? static_cast<int64_t>(end) : 0;
    }
  }

  net::HttpRequest transfer;
  transfer.method = request->method == HttpRequest::Method::kPost ? "POST" : "GET";
  std::string host;
  for (const auto& header : request->headers) {
    if (header.second.empty())
      continue;
    transfer.headers.push_back(header.first + ": " + header.second);
    if (header.first == "Host")
      host = header.second;
  }
  // The range is sent even for an empty sink, as bytes=0-, so a server may answer 206 to a fresh
  // download too.
  transfer.headers.push_back("Range: bytes=" + std::to_string(resume_offset) + "-");
  // The URL may come back with the host name in place of an address; the pin then makes libcurl
  // connect to that address while TLS checks the name.
  AddressedUrl addressed = AddressRequest(request->url, host, lookup_);
  transfer.url = addressed.url;
  if (!addressed.resolve_pin.empty())
    transfer.resolve.push_back(addressed.resolve_pin);
  if (request->method == HttpRequest::Method::kPost && !request->body.empty()) {
    transfer.body = request->body;
    transfer.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  }
  transfer.connect_timeout_ms = limits.curl_connect_timeout_ms;
  // A POST gets the limit for short requests, while a GET gets the one for downloads.
  transfer.total_timeout_ms = request->method == HttpRequest::Method::kPost
                                  ? limits.request_total_timeout_ms
                                  : limits.download_total_timeout_ms;
  transfer.low_speed_timeout_ms = limits.stall_timeout_ms;
  transfer.ca_bundle = core->builtins.ca_bundle;
  transfer.ca_folder = core->builtins.ca_folder;
  transfer.abort = abort_;

  CurlWriteContext context;
  context.request = request;
  context.response = response;
  context.progress_callback = request->progress_callback;
  context.resume_offset = resume_offset;
  // The sink refers to the local context, so the transfer must not outlive this call.
  // PerformHttpRequest blocks until it is over.
  transfer.body_sink = [&context](const net::HttpResponse& head, const char* data, size_t size) {
    return OnCurlWrite(head, data, size, &context);
  };

  net::HttpResponse result;
  net::PerformHttpRequest(transfer, &result);
  if (result.curl_code != CURLE_OK) {
    // libcurl's codes lie below 200, so the callers' test for 200 to 299 fails for them without a
    // separate flag.
    response->status_code = result.curl_code;
    response->error_text = curl_easy_strerror(static_cast<CURLcode>(result.curl_code));
    UpdaterLog(kLogError, "curl request failed code: " + std::to_string(result.curl_code) +
                              " msg: " + response->error_text);
  } else {
    response->status_code = static_cast<int32_t>(result.status);
    UpdaterLog(kLogInfo, "curl request success");
  }
  // The sink took no headers when the body was empty or its status was refused. They are copied
  // here so that the response carries them in those cases as well.
  if (!context.headers_taken) {
    for (const auto& header : result.headers)
      response->AddHeader(header.first, header.second);
  }

  if (response->body_stream) {
    response->body_stream->flush();
    if (result.curl_code != CURLE_OK && context.body_start_pos >= 0) {
      UpdaterLog(kLogWarn, "response body recvBodyPos: " + std::to_string(context.body_start_pos));
      // A stream in a failed state ignores seekp, so its error bits are cleared first.
      response->body_stream->clear();
      response->body_stream->seekp(context.body_start_pos);
    }
  } else {
    // Nothing opened a sink, so an empty stream stands in and callers need no null test.
    response->body_stream = std::make_shared<std::stringstream>();
  }
  return response;
}

// Appends to the named file, so a partial file left by an earlier call is resumed from its end. A
// failure leaves the received bytes in place for the next attempt.
bool HttpClientCurlAdapter::StartDownload(const std::string& url,
                                          const std::string& file_name,
                                          std::function<void(int)> progress,
                                          const std::string& host) {
  if (RefusePlainHttp(url, kPhaseDownload)) {
    last_status_ = kPlainHttpRefusedCode;
    return false;
  }
  auto request = std::make_shared<HttpRequest>();
  request->method = HttpRequest::Method::kGet;
  request->stream_factory = [file_name] {
    // Append mode creates a missing file and keeps an existing one, which lets Request measure how
    // much is already there.
    return OpenFileStream(file_name, std::ios::in | std::ios::out | std::ios::app);
  };
  // Used when the server ignores the range: the same file is opened emptied, and the whole body is
  // written from its start.
  request->restart_stream_factory = [file_name] {
    return OpenFileStream(file_name, std::ios::in | std::ios::out | std::ios::trunc);
  };
  UpdaterLog(kLogInfo, "HttpClientCurlAdapter::StartDownload url: " + url + " file_name: " + file_name);
  if (!host.empty())
    request->AddHeader("Host", host);
  request->url = url;
  request->progress_callback = std::move(progress);
  std::shared_ptr<HttpResponse> response = Request(request);
  last_status_ = response->status_code;
  bool success = last_status_ >= 200 && last_status_ < 300;
  if (success) {
    UpdaterLog(kLogInfo, "StartDownload,curl req success: " + response->error_text);
  } else {
    std::string text = "StartDownload,curl req failed code: " + std::to_string(last_status_) +
                       " msg:" + response->error_text;
    // A failed download is recorded with kWorkWip, while a failed update-information request below
    // is recorded with kWorkFail.
    RunDataReporter::GetInstance()->SetStatus(kWorkWip, kPhaseDownload, kCodeNetError, text, "");
    UpdaterLog(kLogError, text);
  }
  return success;
}

// Posts the parameters and replaces the file with the answer. No restart factory is needed,
// because the truncating factory keeps the offset at 0.
bool HttpClientCurlAdapter::DownloadUpdateInfo(const std::string& url,
                                               const std::string& paras,
                                               const std::string& file_name,
                                               const std::string& host) {
  if (RefusePlainHttp(url, kPhaseReqUpdate)) {
    last_status_ = kPlainHttpRefusedCode;
    return false;
  }
  UpdaterLog(kLogInfo, "HttpClientCurlAdapter::DownloadUpdateInfo url: " + url + " paras: " + paras);
  auto request = std::make_shared<HttpRequest>();
  request->method = HttpRequest::Method::kPost;
  request->body = paras;
  if (!host.empty())
    request->AddHeader("Host", host);
  request->stream_factory = [file_name] {
    return OpenFileStream(file_name, std::ios::out | std::ios::trunc);
  };
  request->url = url;
  std::shared_ptr<HttpResponse> response = Request(request);
  last_status_ = response->status_code;
  bool success = last_status_ >= 200 && last_status_ < 300;
  if (success) {
    UpdaterLog(kLogInfo, "DownloadUpdateInfo,curl req success: " + response->error_text);
  } else {
    std::string text =
        "HttpClientCurlAdapter::DownloadUpdateInfo download update.json failed! status code :" +
        std::to_string(last_status_);
    RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeNetError, text, "");
    UpdaterLog(kLogError, text);
  }
  return success;
}

}  // namespace downloader
