#include "platform/player_lib/media_source.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "platform/player_lib/hls_cache.h"
#include "platform/player_lib/media_decoder.h"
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

bool DecryptAes128(const std::string& key, const uint8_t iv[16], std::string* bytes) {
  if (key.size() != 16 || bytes->empty() || bytes->size() % 16 != 0)
    return false;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context)
    return false;
  std::string clear(bytes->size() + 16, '\0');
  int written = 0;
  int last = 0;
  const bool ok =
      EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
      EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(&clear[0]), &written,
                        reinterpret_cast<const unsigned char*>(bytes->data()),
                        static_cast<int>(bytes->size())) == 1 &&
      EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(&clear[0]) + written,
                          &last) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok)
    return false;
  clear.resize(static_cast<size_t>(written + last));
  bytes->swap(clear);
  return true;
}

}  // namespace

void FetchUrl(const std::string& url,
              const std::atomic<bool>* abort,
              FetchResult* result,
              bool use_cache) {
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
  if (use_cache && HlsCache::Get().Read(url, &result->body)) {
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
  if (use_cache)
    HlsCache::Get().Write(url, result->body);
}

bool DescribeFile(const std::string& bytes,
                  double frame_rate_hint,
                  MediaDescription* media,
                  std::string* error) {
  *media = MediaDescription();
  MediaDecoder decoder;
  MediaScan scan;
  if (decoder.Open(std::make_shared<const std::string>(bytes), frame_rate_hint) !=
          MediaDecoder::kOk ||
      decoder.Scan(&scan) != MediaDecoder::kOk) {
    *error = decoder.last_error();
    return false;
  }
  media->frame_rate = scan.frame_rate > 0 ? scan.frame_rate : frame_rate_hint;
  media->frame_rate_given = true;
  media->frame_count = scan.frame_count;
  media->key_frames_ms = scan.key_frames_ms;
  media->duration_ms = scan.duration_ms;
  return true;
}

bool FetchSegment(const MediaDescription& media,
                  size_t index,
                  const std::atomic<bool>* abort,
                  std::string* bytes,
                  FetchResult* failure) {
  const Segment& segment = media.segments[index];
  bytes->clear();
  if (segment.url.empty()) {
    // A live segment played long ago: its address was let go.
    MediaFailure("segment no longer listed", failure);
    return false;
  }
  FetchResult fetched;
  if (!segment.init_url.empty()) {
    FetchUrl(segment.init_url, abort, &fetched, /*use_cache=*/media.ended);
    if (fetched.aborted || fetched.error_type != 0) {
      *failure = fetched;
      return false;
    }
    *bytes = std::move(fetched.body);
  }
  std::string key;
  if (!segment.key_url.empty()) {
    FetchUrl(segment.key_url, abort, &fetched, /*use_cache=*/false);
    if (fetched.aborted || fetched.error_type != 0) {
      *failure = fetched;
      return false;
    }
    key = std::move(fetched.body);
  }
  // A live playlist's segments are never taken from the cache: a segment
  // address of a live server may name other media later.
  FetchUrl(segment.url, abort, &fetched, /*use_cache=*/media.ended);
  if (fetched.aborted || fetched.error_type != 0) {
    *failure = fetched;
    return false;
  }
  if (!segment.key_url.empty() && !DecryptAes128(key, segment.iv, &fetched.body)) {
    MediaFailure("segment does not decrypt", failure);
    return false;
  }
  bytes->append(fetched.body);
  return true;
}

namespace {

// Reads the media playlist at |url| from |fetched|. A live one (no end) that
// came from the cache is read again from the network: the cache holds it as
// it was, with segments that have left the server's window since.
bool ReadMediaPlaylist(const std::string& url,
                       const std::atomic<bool>* abort,
                       FetchResult* fetched,
                       MediaDescription* media,
                       FetchResult* failure) {
  const auto parse = [&] {
    std::string error;
    if (LooksLikePlaylist(fetched->body) && ParsePlaylist(url, fetched->body, media, &error))
      return true;
    MediaFailure(error.empty() ? "bad playlist" : error, failure);
    return false;
  };
  if (!parse())
    return false;
  if (media->master || media->ended || !fetched->from_cache)
    return true;
  FetchUrl(url, abort, fetched, /*use_cache=*/false);
  if (fetched->aborted || fetched->error_type != 0) {
    *failure = *fetched;
    return false;
  }
  return parse();
}

}  // namespace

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
    if (!ReadMediaPlaylist(url, abort, &fetched, media, failure))
      return false;
    if (!media->master)
      return true;
    // The best variant; a variant that fails is reported as it failed, and
    // the caller's own backup address takes over.
    const std::string variant = media->variants.front();
    FetchUrl(variant, abort, &fetched);
    if (fetched.aborted || fetched.error_type != 0) {
      *failure = fetched;
      return false;
    }
    if (!ReadMediaPlaylist(variant, abort, &fetched, media, failure))
      return false;
    if (media->master) {
      MediaFailure("bad variant playlist", failure);
      return false;
    }
    return true;
  }
  std::string error;
  if (!DescribeFile(fetched.body, kDefaultFrameRate, media, &error)) {
    MediaFailure(error.empty() ? "not a media file" : error, failure);
    return false;
  }
  Segment whole;
  whole.url = url;
  whole.duration_ms = media->duration_ms;
  media->segments.push_back(whole);
  *single_file_bytes = std::move(fetched.body);
  return true;
}

}  // namespace kxplayer
