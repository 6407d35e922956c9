/*
 * Receives log uploads over HTTPS, verifies and decodes them, and keeps one record per log entry
 * for the test to read. Start installs a single POST route that passes requests to Handle, which
 * checks path, digest, signature and compression before it inflates, decodes and decrypts.
 * Records, counters and the forced status are shared between Handle and the test under mutex_, and
 * a condition variable wakes waiters once records are added. A forced status is read inside
 * Handle, while delays and dropped connections are route options and take effect by installing the
 * route again.
 */
#include "testing/core_services/sls_sink.h"

#include <openssl/evp.h>

#include "platform/base/base64.h"
#include "platform/sls/log_group.h"
#include "platform/sls/put_logs_request.h"

namespace zarn_testing {

std::string Base64DecodeForTest(const std::string& text) {
  std::string out;
  platform::base::Base64Decode(text, &out);
  return out;
}

// Returns an empty string for a key or IV that is not 16 bytes, for empty input and for a failed
// decryption, so a caller cannot tell these from an encrypted empty text.
std::string AesCbcDecryptForTest(const std::string& cipher_text, const std::string& key,
                                 const std::string& iv) {
  if (key.size() != 16 || iv.size() != 16 || cipher_text.empty())
    return std::string();
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // OpenSSL may write up to one block more than the input length during an update, hence the 16
  // spare bytes.
  std::string out(cipher_text.size() + 16, '\0');
  int written = 0, final_written = 0;
  // The chain stops at the first failing step. The final step writes after the bytes already
  // produced and checks the padding. For a 20-byte text, the cipher text is 32 bytes: the update
  // yields 16, the final step 4, and out shrinks to 20.
  bool ok =
      EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(&out[0]), &written,
                        reinterpret_cast<const unsigned char*>(cipher_text.data()),
                        static_cast<int>(cipher_text.size())) == 1 &&
      EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(&out[0]) + written,
                          &final_written) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok)
    return std::string();
  out.resize(static_cast<size_t>(written + final_written));
  return out;
}

SlsSink::SlsSink(std::string access_id, std::string access_key, std::string aes_key,
                 std::string aes_iv)
    : access_id_(std::move(access_id)),
      access_key_(std::move(access_key)),
      aes_key_(std::move(aes_key)),
      aes_iv_(std::move(aes_iv)),
      server_(HttpTestServer::Scheme::kHttps) {}

// server_ is declared before the mutex and the records, so left to itself it would be destroyed
// after them, while its handler still refers to them.
SlsSink::~SlsSink() {
  Stop();
}

// This installs default route options, so a delay or connection drop has to be scripted after
// Start. A forced status survives, since it is not part of the route.
int SlsSink::Start() {
  InstallRoute(HttpRouteOptions());
  return server_.Start();
}

void SlsSink::Stop() {
  server_.Stop();
}

std::string SlsSink::Endpoint() const {
  return server_.BaseUrl();
}

int SlsSink::WriteCaCertificate(const std::string& path) const {
  return server_.WriteCaCertificate(path);
}

// Options are replaced, not merged: DropConnections(false) also ends an earlier AnswerSlowly, and
// AnswerSlowly ends an earlier drop.
void SlsSink::InstallRoute(HttpRouteOptions options) {
  server_.ClearRoutes();
  server_.HandlePrefix(
      "POST", "/logstores/", [this](const HttpRequest& request) { return Handle(request); },
      options);
}

void SlsSink::AnswerStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  forced_status_ = status;
}

void SlsSink::AnswerSlowly(std::chrono::milliseconds delay) {
  HttpRouteOptions options;
  options.delay = delay;
  InstallRoute(options);
}

void SlsSink::DropConnections(bool drop) {
  HttpRouteOptions options;
  options.close_without_answer = drop;
  InstallRoute(options);
}

std::vector<SlsSink::Record> SlsSink::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

// The count is the total since construction, as records are not cleared between waits. Returns
// false if the total is still short at the timeout.
bool SlsSink::WaitForRecords(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return records_changed_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

size_t SlsSink::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t SlsSink::RejectedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rejected_;
}

HttpResponse SlsSink::Handle(const HttpRequest& request) {
  std::string request_id;
  int forced_status = 0;
  {
    // Counting comes before any check, so forced and refused requests are included. The status is
    // copied out and the lock released, because reject and the storing step below lock mutex_
    // again.
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    request_id = "sink-" + std::to_string(next_request_id_++);
    forced_status = forced_status_;
  }
  auto answer = [&request_id](int status, const std::string& body) {
    HttpResponse response = HttpResponse::Text(status, body);
    response.headers.emplace_back("x-log-requestid", request_id);
    return response;
  };
  // Takes mutex_ itself, so it must not be called with the lock held; std::mutex is not recursive.
  auto reject = [&](int status, const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++rejected_;
    return answer(status, why);
  };
  if (forced_status != 0)
    return answer(forced_status, "scripted answer");

  // "/logstores/<logstore>/shards/lb"
  const std::string prefix = "/logstores/";
  // For "/logstores/app/shards/lb" the prefix is 11 long, the next slash is at 14, the rest is
  // "/shards/lb" and the logstore is "app".
  size_t end = request.path.find('/', prefix.size());
  if (end == std::string::npos || request.path.substr(end) != "/shards/lb")
    return reject(404, "unknown resource");
  std::string logstore = request.path.substr(prefix.size(), end - prefix.size());

  // The digest covers the body as sent, so it is compared before inflating.
  if (request.Header("Content-MD5") != platform::sls::ContentMd5(request.body))
    return reject(400, "Content-MD5 mismatch");
  platform::sls::HeaderList headers;
  for (const auto& header : request.headers)
    headers.emplace_back(header.first, header.second);
  std::string expected_authorization =
      "LOG " + access_id_ + ":" +
      platform::sls::SignRequest(access_key_, "POST", headers, request.path);
  if (request.Header("Authorization") != expected_authorization)
    return reject(401, "signature mismatch");
  if (request.Header("x-log-compresstype") != "deflate")
    return reject(400, "unknown compression");

  std::string raw;
  size_t raw_size = 0;
  // std::stoul throws when the text has no leading number or the number is too large; both become
  // a 400 here.
  try {
    raw_size = std::stoul(request.Header("x-log-bodyrawsize"));
  } catch (...) {
    return reject(400, "bad x-log-bodyrawsize");
  }
  platform::sls::LogGroup group;
  if (!platform::sls::InflateBody(request.body, raw_size, &raw) ||
      !platform::sls::DecodeLogGroup(raw, &group)) {
    return reject(400, "bad body");
  }
  {
    // All entries of one upload go in under one lock, so a waiter never sees half of them. Topic
    // and tags belong to the group and are copied into each record.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& log : group.logs) {
      Record record;
      record.logstore = logstore;
      record.topic = group.topic;
      record.tags = group.tags;
      record.contents = log.contents;
      for (const auto& pair : log.contents) {
        if (pair.first == "content")
          record.content = AesCbcDecryptForTest(Base64DecodeForTest(pair.second), aes_key_, aes_iv_);
      }
      records_.push_back(std::move(record));
    }
  }
  // Waiters are woken after the lock is released, so they can take it at once.
  records_changed_.notify_all();
  return answer(200, "");
}

}  // namespace zarn_testing
