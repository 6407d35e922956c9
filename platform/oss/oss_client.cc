/*
 * Uploads objects to an OSS object store and builds signed download links. The upload variants
 * reduce their source to bytes in memory or to a descriptor with a length, compute its MD5 and
 * meet in Put, which signs the request, sends it and turns the response into an OssOutcome.
 * InitializeSdk must have run before an upload, or Put refuses it; building a link needs no such
 * call and sends nothing. Problems are reported through the outcome's message or, for a link, an
 * empty string.
 */
#include "platform/oss/oss_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/clock.h"
#include "platform/base/md5.h"
#include "platform/base/url.h"
#include "platform/oss/oss_signature.h"
#include "src/crypto/crypto_util.h"
#include "platform/http/http_transport.h"

namespace platform {
namespace oss {

namespace {

std::atomic<bool> g_initialized{false};

const char kContentType[] = "application/octet-stream";

// "https://" unless the endpoint names its scheme; the rest is host[:port].
void SplitEndpoint(const std::string& endpoint, std::string* scheme, std::string* authority) {
  size_t separator = endpoint.find("://");
  if (separator == std::string::npos) {
    *scheme = "https";
    *authority = endpoint;
  } else {
    *scheme = endpoint.substr(0, separator);
    *authority = endpoint.substr(separator + 3);
  }
  // ObjectUrl adds its own slash, so "host:80/" has to become "host:80".
  while (!authority->empty() && authority->back() == '/')
    authority->pop_back();
}

std::string XmlChildText(const tinyxml2::XMLElement* parent, const char* name) {
  const tinyxml2::XMLElement* child = parent->FirstChildElement(name);
  // GetText answers null for an element without text, and a std::string must not be built from
  // null.
  if (!child || !child->GetText())
    return std::string();
  return child->GetText();
}

}  // namespace

bool InitializeSdk() {
  net::EnsureCurlInitialized();
  g_initialized = true;
  return true;
}

// Put tests the flag once at its start, so this keeps later uploads from starting and leaves a
// running one alone.
void ShutdownSdk() {
  g_initialized = false;
}

bool IsSdkInitialized() {
  return g_initialized;
}

OssClient::OssClient(const std::string& endpoint,
                     const std::string& access_key_id,
                     const std::string& access_key_secret,
                     const std::string& security_token,
                     const ClientConfiguration& configuration)
    : endpoint_(endpoint),
      access_key_id_(access_key_id),
      access_key_secret_(access_key_secret),
      security_token_(security_token),
      configuration_(configuration) {}

// The bucket normally becomes a subdomain: authority host:80, bucket b and key k give the host
// b.host:80 and the path /k. An IP literal cannot carry a subdomain, so there the authority stays
// as it is and the path becomes /b/k.
std::string OssClient::ObjectUrl(const std::string& bucket, const std::string& key) const {
  std::string scheme, authority;
  SplitEndpoint(endpoint_, &scheme, &authority);
  std::string host, port;
  platform::base::SplitHostPort(authority, &host, &port);
  std::string encoded_key = PercentEncode(key, true);
  if (IsIpLiteralHost(host))
    return scheme + "://" + authority + "/" + bucket + "/" + encoded_key;
  return scheme + "://" + bucket + "." + authority + "/" + encoded_key;
}

OssOutcome OssClient::PutObject(const std::string& bucket,
                                const std::string& key,
                                const std::string& bytes,
                                const std::vector<std::string>& extra_headers) const {
  platform::base::Md5Digest digest = platform::base::Md5(bytes);
  return Put(bucket, key, bytes, -1, 0, crypto::Base64Encode(digest.data(), digest.size()),
             extra_headers);
}

OssOutcome OssClient::PutObjectFromFd(const std::string& bucket,
                                      const std::string& key,
                                      int fd,
                                      const std::vector<std::string>& extra_headers) const {
  OssOutcome outcome;
  struct stat info;
  // The pread loop below needs a seekable file; a pipe would fail with ESPIPE.
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    outcome.message = "not a readable regular file";
    return outcome;
  }
  platform::base::Md5Builder md5;
  std::vector<char> buffer(64 * 1024);
  int64_t length = 0;
  for (;;) {
    // Reading by offset leaves the descriptor's own position untouched. |length| counts the bytes
    // hashed and is not taken from info.st_size, so it and the MD5 describe the same bytes even
    // when the file has grown since fstat.
    ssize_t got = pread(fd, buffer.data(), buffer.size(), length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      outcome.message = "read failed";
      return outcome;
    }
    if (got == 0)
      break;
    md5.Update(buffer.data(), static_cast<size_t>(got));
    length += got;
  }
  platform::base::Md5Digest digest = md5.Finish();
  return Put(bucket, key, std::string(), fd, length,
             crypto::Base64Encode(digest.data(), digest.size()), extra_headers);
}

OssOutcome OssClient::PutObjectFromFile(const std::string& bucket,
                                        const std::string& key,
                                        const std::string& path,
                                        const std::vector<std::string>& extra_headers) const {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    OssOutcome outcome;
    outcome.message = "cannot open " + path;
    return outcome;
  }
  // The upload sends from the descriptor, so it is closed after the call has returned;
  // PutObjectFromFd leaves closing to its caller.
  OssOutcome outcome = PutObjectFromFd(bucket, key, fd, extra_headers);
  close(fd);
  return outcome;
}

std::string OssClient::GenerateSignedGetUrl(const std::string& bucket,
                                            const std::string& key,
                                            int64_t expires_unix_s) const {
  if (endpoint_.empty() || bucket.empty() || key.empty() || access_key_id_.empty() ||
      access_key_secret_.empty()) {
    return std::string();
  }
  std::string expires = std::to_string(expires_unix_s);
  // The two blank lines stand for an absent Content-MD5 and Content-Type, and the expiry takes the
  // place of the date: with 100 the text starts "GET\n\n\n100\n". The key is passed on raw here,
  // while the URL carries it percent-encoded.
  std::string signature =
      Sign(access_key_secret_,
           "GET\n\n\n" + expires + "\n" + SignedUrlResource(bucket, key, security_token_));
  std::string url = ObjectUrl(bucket, key) +
                    "?OSSAccessKeyId=" + PercentEncode(access_key_id_, false) +
                    "&Expires=" + expires + "&Signature=" + PercentEncode(signature, false);
  // The token also went into the signed resource, so the URL has to carry it for the signature to
  // match.
  if (!security_token_.empty())
    url += "&security-token=" + PercentEncode(security_token_, false);
  return url;
}

OssOutcome OssClient::Put(const std::string& bucket,
                          const std::string& key,
                          const std::string& bytes,
                          int fd,
                          int64_t fd_length,
                          const std::string& content_md5,
                          const std::vector<std::string>& extra_headers) const {
  OssOutcome outcome;
  if (!g_initialized) {
    outcome.message = "the object-storage layer is not started";
    return outcome;
  }
  if (endpoint_.empty() || bucket.empty() || key.empty()) {
    outcome.message = "endpoint, bucket and key are required";
    return outcome;
  }
  platform::base::Clock* clock =
      configuration_.clock ? configuration_.clock : platform::base::SystemClock();
  // Formatted once, since the Date header and the signed text must be identical.
  std::string date = HttpDate(clock->NowMs());

  std::vector<std::pair<std::string, std::string>> signed_headers;
  net::HttpRequest request;
  request.method = "PUT";
  request.url = ObjectUrl(bucket, key);
  request.body = bytes;
  request.body_fd = fd;
  request.body_fd_length = fd_length;
  request.connect_timeout_ms = configuration_.connect_timeout_ms;
  request.total_timeout_ms = configuration_.total_timeout_ms;
  request.ca_bundle = configuration_.ca_bundle;
  request.ca_folder = configuration_.ca_folder;
  request.abort = configuration_.abort;
  request.max_body_bytes = 1024 * 1024;
  request.headers = {"Date: " + date, std::string("Content-Type: ") + kContentType,
                     "Content-MD5: " + content_md5,
                     // libcurl would otherwise wait for a 100 answer first.
                     "Expect:"};
  if (!security_token_.empty()) {
    request.headers.push_back("x-oss-security-token: " + security_token_);
    signed_headers.emplace_back("x-oss-security-token", security_token_);
  }
  // Lines without a colon are left out of the request as well as the signature. "x-a: 1" is split
  // into "x-a" and " 1", with the space kept.
  for (const std::string& line : extra_headers) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    request.headers.push_back(line);
    signed_headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  // Signed once the other headers are complete. The MD5, type and date are the same strings as
  // sent above; changing one of them in the request after this point would make the server reject
  // the signature.
  std::string signature =
      Sign(access_key_secret_, StringToSign("PUT", content_md5, kContentType, date, signed_headers,
                                            "/" + bucket + "/" + key));
  request.headers.push_back("Authorization: OSS " + access_key_id_ + ":" + signature);

  net::HttpResponse response;
  net::PerformHttpRequest(request, &response);
  outcome.status = response.status;
  // |code| stays empty here, as it does for the refusals above, while an HTTP failure gets one
  // below. A caller can thus tell a local or transport failure from a server's answer.
  if (response.error != net::kHttpOk) {
    outcome.message = response.error_message;
    return outcome;
  }
  outcome.request_id = response.GetHeader("x-oss-request-id");
  if (response.status >= 200 && response.status < 300) {
    outcome.ok = true;
    return outcome;
  }
  tinyxml2::XMLDocument document;
  if (document.Parse(response.body.data(), response.body.size()) == tinyxml2::XML_SUCCESS) {
    if (const tinyxml2::XMLElement* error = document.FirstChildElement("Error")) {
      outcome.code = XmlChildText(error, "Code");
      outcome.message = XmlChildText(error, "Message");
      // The id in the body replaces the one from the header unless it is missing or empty.
      std::string request_id = XmlChildText(error, "RequestId");
      if (!request_id.empty())
        outcome.request_id = request_id;
    }
  }
  // Covers an answer that is not XML or names no code: status 502 then gives "HTTP 502".
  if (outcome.code.empty())
    outcome.code = "HTTP " + std::to_string(response.status);
  return outcome;
}

}  // namespace oss
}  // namespace platform
