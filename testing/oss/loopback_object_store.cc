/*
 * Plays an object storage service in memory, checking requests as strictly as a signing client
 * needs. Install routes PUT and GET to handlers that split the path into bucket and key, then
 * compare credentials, expiry and a recomputed signature before touching the object map. Each PUT
 * ends in a record, whether stored or refused, which tests read through Puts. One mutex guards
 * objects, records and scripted failures, and the accessors return copies taken under it. The
 * decoding helpers stand apart from the store and hold no state.
 */
#include "testing/oss/loopback_object_store.h"

#include <algorithm>

#include <cctype>
#include <cstdio>

#include "platform/base/clock.h"
#include "platform/base/md5.h"
#include "platform/base/url.h"
#include "platform/oss/oss_signature.h"
#include "src/crypto/crypto_util.h"
#include "testing/http/http_test_server.h"

namespace zarn_testing {

namespace {

}  // namespace

std::string PercentDecode(const std::string& text) {
  return platform::base::PercentDecode(text);
}

// A pair without "=" is dropped, and a repeated name keeps its last value. Only the first "="
// splits, so "a=b=c" gives "a" the value "b=c".
std::map<std::string, std::string> DecodeFormBody(const std::string& body) {
  std::map<std::string, std::string> fields;
  auto decode = [](std::string text) {
    // Plus signs must turn into blanks before percent decoding, or an encoded plus would be lost
    // as well: "a%2Bb+c" becomes "a+b c".
    std::replace(text.begin(), text.end(), '+', ' ');
    return PercentDecode(text);
  };
  size_t begin = 0;
  while (begin <= body.size()) {
    size_t end = body.find('&', begin);
    if (end == std::string::npos)
      end = body.size();
    const std::string pair = body.substr(begin, end - begin);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos)
      fields[decode(pair.substr(0, equals))] = decode(pair.substr(equals + 1));
    begin = end + 1;
  }
  return fields;
}

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The bucket ends at the second slash and the key keeps any later ones: "/b/x/y%20z" gives "b" and
// "x/y z". The outputs may already be written when an empty bucket, as in "//k", makes this false.
bool SplitObjectPath(const std::string& path, std::string* bucket, std::string* key) {
  if (path.size() < 2 || path[0] != '/')
    return false;
  size_t slash = path.find('/', 1);
  if (slash == std::string::npos || slash + 1 >= path.size())
    return false;
  *bucket = path.substr(1, slash - 1);
  *key = PercentDecode(path.substr(slash + 1));
  return !bucket->empty();
}

LoopbackObjectStore::LoopbackObjectStore(platform::base::Clock* clock,
                                         OssTestCredentials credentials)
    : clock_(clock), credentials_(std::move(credentials)) {}

// The handlers capture this object by pointer, so it must outlive the server's use of the routes.
void LoopbackObjectStore::Install(HttpTestServer* server, HttpRouteOptions put_options) {
  server->HandlePrefix(
      "PUT", "/", [this](const HttpRequest& request) { return HandlePut(request); }, put_options);
  server->HandlePrefix("GET", "/",
                       [this](const HttpRequest& request) { return HandleGet(request); });
}

// A new call replaces what is left of an earlier script instead of adding to it.
void LoopbackObjectStore::FailNextPuts(int status, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  forced_status_ = status;
  forced_count_ = count;
}

HttpResponse LoopbackObjectStore::Refuse(int status,
                                         const std::string& code,
                                         const std::string& message) {
  char text[32];
  // Two letters and 22 zero-padded digits make 24 characters, which fit the buffer with the
  // terminator. The counter is atomic because refusals are built without the mutex.
  snprintf(text, sizeof(text), "5F%022llu", static_cast<unsigned long long>(next_request_id_++));
  std::string request_id = text;
  HttpResponse response =
      HttpResponse::Text(status,
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code +
                             "</Code>\n  <Message>" + message + "</Message>\n  <RequestId>" +
                             request_id + "</RequestId>\n</Error>\n",
                         "application/xml");
  response.headers.emplace_back("x-oss-request-id", request_id);
  return response;
}

HttpResponse LoopbackObjectStore::HandlePut(const HttpRequest& request) {
  std::string bucket, key;
  PutRecord record;
  // Every return goes through here so that each PUT leaves one record. It takes the mutex itself,
  // so callers must not hold it.
  auto finish = [&](HttpResponse response, const std::string& code) {
    record.status = response.status;
    record.error_code = code;
    std::lock_guard<std::mutex> lock(mutex_);
    puts_.push_back(record);
    return response;
  };
  if (!SplitObjectPath(request.path, &bucket, &key))
    return finish(Refuse(400, "InvalidObjectName", "no bucket or key"), "InvalidObjectName");
  record.bucket = bucket;
  record.key = key;
  // The status is copied out in its own block so that the lock is released before finish takes it
  // again. A PUT with a malformed path has already returned and uses up no scripted failure.
  int forced_status = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (forced_count_ > 0) {
      --forced_count_;
      forced_status = forced_status_;
    }
  }
  if (forced_status != 0) {
    std::string code = forced_status == 403 ? "AccessDenied" : "InternalError";
    return finish(Refuse(forced_status, code, "scripted failure"), code);
  }
  std::string authorization = request.Header("Authorization");
  std::string expected_prefix = "OSS " + credentials_.access_key_id + ":";
  if (authorization.compare(0, expected_prefix.size(), expected_prefix) != 0)
    return finish(Refuse(403, "InvalidAccessKeyId", "unknown key id"), "InvalidAccessKeyId");
  if (request.Header("x-oss-security-token") != credentials_.security_token)
    return finish(Refuse(403, "InvalidSecurityToken", "unknown token"), "InvalidSecurityToken");
  if (clock_->NowMs() >= credentials_.expires_at_ms)
    return finish(Refuse(403, "SecurityTokenExpired", "token expired"), "SecurityTokenExpired");
  std::string length = request.Header("Content-Length");
  if (length.empty() || length != std::to_string(request.body.size()))
    return finish(Refuse(400, "IncompleteBody", "length does not match"), "IncompleteBody");
  platform::base::Md5Digest digest = platform::base::Md5(request.body);
  std::string content_md5 = request.Header("Content-MD5");
  // The header carries Base64 of the 16 raw digest bytes, not of their hex text; the ETag below
  // uses the hex form.
  if (content_md5 != crypto::Base64Encode(digest.data(), digest.size()))
    return finish(Refuse(400, "InvalidDigest", "Content-MD5 does not match"), "InvalidDigest");
  // The signature is recomputed from the received headers and the decoded key, so the client must
  // sign the key in its unescaped form.
  std::string signature =
      platform::oss::Sign(credentials_.access_key_secret,
                          platform::oss::StringToSign(
                              "PUT", content_md5, request.Header("Content-Type"),
                              request.Header("Date"), request.headers, "/" + bucket + "/" + key));
  if (authorization.substr(expected_prefix.size()) != signature) {
    return finish(Refuse(403, "SignatureDoesNotMatch", "signature does not match"),
                  "SignatureDoesNotMatch");
  }
  StoredObject object;
  object.body = request.body;
  for (const auto& header : request.headers) {
    // Names are lower-cased before the prefix test, so "X-Oss-Meta-A" is kept as "x-oss-meta-a".
    std::string name = Lower(header.first);
    if (name.compare(0, 11, "x-oss-meta-") == 0)
      object.user_metadata[name] = header.second;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the success is recorded, so a test that sees the record can already find the
    // object. A second PUT to the same key replaces the first.
    objects_[{bucket, key}] = std::move(object);
  }
  HttpResponse response = HttpResponse::Text(200, "");
  response.headers.emplace_back("ETag", "\"" + platform::base::Md5DigestToHex(digest) + "\"");
  return finish(response, std::string());
}

HttpResponse LoopbackObjectStore::HandleGet(const HttpRequest& request) {
  std::string bucket, key;
  if (!SplitObjectPath(request.path, &bucket, &key))
    return Refuse(400, "InvalidObjectName", "no bucket or key");
  // Only signed URLs are served: the key id, the token, the expiry by the
  // injected clock and the query-string signature are checked.
  std::map<std::string, std::string> query;
  size_t begin = 0;
  while (begin <= request.query.size()) {
    size_t end = request.query.find('&', begin);
    if (end == std::string::npos)
      end = request.query.size();
    std::string pair = request.query.substr(begin, end - begin);
    size_t equals = pair.find('=');
    // Unlike a form body, a plus sign stays as it is here, since a Base64 signature may contain
    // one.
    if (equals != std::string::npos)
      query[pair.substr(0, equals)] = PercentDecode(pair.substr(equals + 1));
    begin = end + 1;
  }
  if (query["OSSAccessKeyId"] != credentials_.access_key_id)
    return Refuse(403, "InvalidAccessKeyId", "unknown key id");
  if (query["security-token"] != credentials_.security_token)
    return Refuse(403, "InvalidSecurityToken", "unknown token");
  // The reference stays valid when later lookups insert missing names, because std::map does not
  // move its elements.
  const std::string& expires = query["Expires"];
  // Digits only, and at most 18 of them, keep std::stoll from throwing. Expires is in whole
  // seconds: with the clock at 5000 ms, "5" is refused and "6" passes.
  if (expires.empty() || expires.find_first_not_of("0123456789") != std::string::npos ||
      expires.size() > 18 || std::stoll(expires) <= clock_->NowMs() / 1000) {
    return Refuse(403, "AccessDenied", "Request has expired.");
  }
  std::string signature = platform::oss::Sign(
      credentials_.access_key_secret,
      "GET\n\n\n" + expires + "\n" +
          platform::oss::SignedUrlResource(bucket, key, credentials_.security_token));
  if (query["Signature"] != signature)
    return Refuse(403, "SignatureDoesNotMatch", "signature does not match");
  HttpResponse response;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = objects_.find({bucket, key});
    if (found != objects_.end())
      response.body = found->second.body;
    else
      response.status = 404;
  }
  if (response.status == 404)
    return Refuse(404, "NoSuchKey", "no such key");
  response.status = 200;
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  return response;
}

bool LoopbackObjectStore::HasObject(const std::string& bucket, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.count({bucket, key}) != 0;
}

// An absent key gives an empty object, which looks like a stored empty body without metadata;
// HasObject tells them apart.
LoopbackObjectStore::StoredObject LoopbackObjectStore::Object(const std::string& bucket,
                                                              const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = objects_.find({bucket, key});
  return found == objects_.end() ? StoredObject() : found->second;
}

// The map is ordered by bucket and then key, so the matches come out sorted without another step.
std::vector<std::string> LoopbackObjectStore::Keys(const std::string& bucket) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& entry : objects_) {
    if (entry.first.first == bucket)
      keys.push_back(entry.first.second);
  }
  return keys;
}

std::vector<LoopbackObjectStore::PutRecord> LoopbackObjectStore::Puts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return puts_;
}

}  // namespace zarn_testing
