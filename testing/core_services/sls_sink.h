// A loopback stand-in for the remote log service. It checks every PutLogs
// request the way the service does (signature with the test key pair,
// Content-MD5), inflates and decodes the LogGroup, decrypts each log's
// "content" with the record key and IV, and hands the records to the test. It
// can be scripted to answer with an error status, answer slowly, or drop the
// connection.
#ifndef TESTING_CORE_SERVICES_SLS_SINK_H_
#define TESTING_CORE_SERVICES_SLS_SINK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/http/http_test_server.h"

namespace zarn_testing {

class SlsSink {
 public:
  struct Record {
    std::string logstore;
    std::string topic;
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::pair<std::string, std::string>> contents;
    // "content" decrypted; empty when the log has none or it does not decrypt.
    std::string content;
  };

  SlsSink(std::string access_id, std::string access_key, std::string aes_key, std::string aes_iv);
  ~SlsSink();

  // HTTPS on 127.0.0.1; 0 on success.
  int Start();
  void Stop();
  // "https://127.0.0.1:<port>".
  std::string Endpoint() const;
  int WriteCaCertificate(const std::string& path) const;

  // Scripting. Status 0 answers normally (200).
  void AnswerStatus(int status);
  void AnswerSlowly(std::chrono::milliseconds delay);
  void DropConnections(bool drop);

  std::vector<Record> Records() const;
  bool WaitForRecords(size_t count, std::chrono::milliseconds timeout) const;
  // Requests that reached the sink, and those refused for a bad signature,
  // Content-MD5, body or missing headers.
  size_t RequestCount() const;
  size_t RejectedCount() const;

 private:
  HttpResponse Handle(const HttpRequest& request);
  void InstallRoute(HttpRouteOptions options);

  const std::string access_id_;
  const std::string access_key_;
  const std::string aes_key_;
  const std::string aes_iv_;
  HttpTestServer server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable records_changed_;
  std::vector<Record> records_;
  int forced_status_ = 0;
  size_t requests_ = 0;
  size_t rejected_ = 0;
  uint64_t next_request_id_ = 1;
};

// base64 and AES-128-CBC decryption, for tests that look at records directly.
std::string Base64DecodeForTest(const std::string& text);
std::string AesCbcDecryptForTest(const std::string& cipher_text, const std::string& key,
                                 const std::string& iv);

}  // namespace zarn_testing

#endif  // TESTING_CORE_SERVICES_SLS_SINK_H_
