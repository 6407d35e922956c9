#include "platform/player_lib/media_source.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/player_lib/hls_cache.h"
#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/library_state.h"
#include "platform/http/http_transport.h"

namespace kxplayer {

namespace {

int HttpStatusToErrorCode(long status) {
  switch (status) {
    case 400:
      return AVERROR_HTTP_BAD_REQUEST;
    case 401:
      return AVERROR_HTTP_UNAUTHORIZED;
    case 403:
      return AVERROR_HTTP_FORBIDDEN;
    case 404:
      return AVERROR_HTTP_NOT_FOUND;
    default:
      return status < 500 ? AVERROR_HTTP_OTHER_4XX : AVERROR_HTTP_SERVER_ERROR;
  }
}

int TransportErrorCode(int http_error) {
  switch (http_error) {
    case net::kHttpTimedOut:
      return -ETIMEDOUT;
    case net::kHttpConnectFailed:
      return -ECONNREFUSED;
    default:
      return -EIO;
  }
}

void MediaFailure(const std::string& message, FetchResult* result) {
  result->error_type = JW_ERROR_MEDIA;
  result->error_code = AVERROR_INVALIDDATA;
  result->message = message;
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
    --end;
  return text.substr(begin, end - begin);
}

bool ParseSeconds(const std::string& text, double* seconds) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(trimmed.c_str(), &end);
  if (errno != 0 || end == trimmed.c_str() || !std::isfinite(value))
    return false;
  *seconds = value;
  return true;
}

}  // namespace

bool IsHttpUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

std::string ResolveUri(const std::string& base, const std::string& reference) {
  if (IsHttpUrl(reference))
    return reference;
  const size_t scheme_end = base.find("://");
  if (scheme_end == std::string::npos)
    return reference;
  const size_t path_start = base.find('/', scheme_end + 3);
  const std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
  if (!reference.empty() && reference[0] == '/')
    return origin + reference;
  std::string directory = path_start == std::string::npos ? "/" : base.substr(path_start);
  const size_t query = directory.find('?');
  if (query != std::string::npos)
    directory.resize(query);
  directory.resize(directory.rfind('/') + 1);
  return origin + directory + reference;
}

void FetchUrl(const std::string& url, const std::atomic<bool>* abort, FetchResult* result) {
  *result = FetchResult();
  if (!IsHttpUrl(url)) {
    result->error_type = JW_ERROR_URL;
    result->error_code = AVERROR_PROTOCOL_NOT_FOUND;
    result->message = "unsupported protocol";
    return;
  }
  const Scripts scripts = LibraryState::Get().scripts();
  auto failure = scripts.url_failures.find(url);
  if (failure != scripts.url_failures.end()) {
    result->error_type = failure->second.error_type;
    result->error_code = failure->second.error_code;
    result->message = "scripted failure";
    return;
  }
  if (HlsCache::Get().Read(url, &result->body)) {
    result->from_cache = true;
    return;
  }
  auto delay = scripts.url_delays.find(url);
  if (delay != scripts.url_delays.end()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay->second);
    while (std::chrono::steady_clock::now() < until) {
      if (abort && abort->load()) {
        result->aborted = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  net::HttpRequest request;
  request.url = url;
  request.connect_timeout_ms = scripts.fetch_timeout_ms;
  request.total_timeout_ms = scripts.fetch_timeout_ms;
  request.ca_bundle = scripts.ca_bundle;
  request.ca_folder = scripts.ca_folder;
  request.abort = abort;
  net::HttpResponse response;
  LibraryState::Get().CountNetworkFetch();
  const int error = net::PerformHttpRequest(request, &response);
  if (error == net::kHttpAborted) {
    result->aborted = true;
    return;
  }
  if (error != net::kHttpOk) {
    result->error_type = error == net::kHttpBodyTooLarge ? JW_ERROR_MEDIA : JW_ERROR_TRANSPORT;
    result->error_code =
        error == net::kHttpBodyTooLarge ? AVERROR_INVALIDDATA : TransportErrorCode(error);
    result->message = response.error_message.empty() ? "transfer failed" : response.error_message;
    return;
  }
  if (response.status >= 400) {
    result->error_type = JW_ERROR_HTTP;
    result->error_code = HttpStatusToErrorCode(response.status);
    result->message = "HTTP error " + std::to_string(response.status);
    return;
  }
  if (response.status != 200 && response.status != 206) {
    result->error_type = JW_ERROR_HTTP;
    result->error_code = AVERROR_HTTP_OTHER_4XX;
    result->message = "unexpected HTTP status " + std::to_string(response.status);
    return;
  }
  result->body = std::move(response.body);
  HlsCache::Get().Write(url, result->body);
}

bool LooksLikePlaylist(const std::string& bytes) {
  return bytes.rfind("#EXTM3U", 0) == 0;
}

bool ParsePlaylist(const std::string& url,
                   const std::string& text,
                   MediaDescription* media,
                   std::string* error) {
  *media = MediaDescription();
  media->playlist = true;
  std::istringstream lines(text);
  std::string line;
  bool have_duration = false;
  double pending_seconds = 0;
  double total_seconds = 0;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty())
      continue;
    if (line.rfind("#EXTINF:", 0) == 0) {
      std::string value = line.substr(8);
      value = value.substr(0, value.find(','));
      if (!ParseSeconds(value, &pending_seconds) || pending_seconds <= 0 ||
          pending_seconds > kMaxSegmentSeconds) {
        *error = "bad #EXTINF";
        return false;
      }
      have_duration = true;
    } else if (line.rfind(kFrameRateTag, 0) == 0) {
      double rate = 0;
      if (!ParseSeconds(line.substr(std::string(kFrameRateTag).size()), &rate) || rate < 1 ||
          rate > 120) {
        *error = "bad frame rate";
        return false;
      }
      media->frame_rate = rate;
    } else if (line[0] == '#') {
      continue;  // #EXT-X-ENDLIST and tags the player does not need
    } else {
      if (!have_duration) {
        *error = "segment without #EXTINF";
        return false;
      }
      if (media->segments.size() >= kMaxPlaylistEntries) {
        *error = "too many segments";
        return false;
      }
      Segment segment;
      segment.url = ResolveUri(url, line);
      segment.start_ms = static_cast<int64_t>(std::llround(total_seconds * 1000));
      total_seconds += pending_seconds;
      segment.duration_ms =
          static_cast<int64_t>(std::llround(total_seconds * 1000)) - segment.start_ms;
      media->segments.push_back(segment);
      have_duration = false;
    }
  }
  if (media->segments.empty()) {
    *error = "empty playlist";
    return false;
  }
  media->duration_ms = static_cast<int64_t>(std::llround(total_seconds * 1000));
  return true;
}

bool SplitMjpeg(const std::string& bytes, std::vector<std::pair<size_t, size_t>>* frames) {
  frames->clear();
  size_t position = 0;
  while (true) {
    const size_t start = bytes.find("\xFF\xD8", position);
    if (start == std::string::npos)
      break;
    const size_t end = bytes.find("\xFF\xD9", start + 2);
    if (end == std::string::npos)
      break;  // a cut last picture is left out
    if (frames->size() >= kMaxFramesPerFile)
      return false;
    frames->emplace_back(start, end + 2 - start);
    position = end + 2;
  }
  return !frames->empty();
}

bool DescribeMedia(const std::string& url,
                   const std::atomic<bool>* abort,
                   MediaDescription* media,
                   std::string* single_file_bytes,
                   FetchResult* failure) {
  FetchResult fetched;
  FetchUrl(url, abort, &fetched);
  if (fetched.aborted || fetched.error_type != 0) {
    *failure = fetched;
    return false;
  }
  if (LooksLikePlaylist(fetched.body)) {
    std::string error;
    if (!ParsePlaylist(url, fetched.body, media, &error)) {
      MediaFailure(error, failure);
      return false;
    }
    return true;
  }
  std::vector<std::pair<size_t, size_t>> frames;
  if (!SplitMjpeg(fetched.body, &frames)) {
    MediaFailure("no pictures in the file", failure);
    return false;
  }
  *media = MediaDescription();
  Segment whole;
  whole.url = url;
  whole.duration_ms =
      static_cast<int64_t>(std::llround(frames.size() * 1000.0 / media->frame_rate));
  media->segments.push_back(whole);
  media->duration_ms = whole.duration_ms;
  *single_file_bytes = std::move(fetched.body);
  return true;
}

}  // namespace kxplayer
