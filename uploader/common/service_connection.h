// Requests to the upload service: each one exchange over the core transport, TLS verified
// against the CA settings, no proxy, the settings' time-outs, answers capped at 1 MiB. Only the
// body counts; any failure gives an empty body.
#ifndef UPLOADER_COMMON_SERVICE_CONNECTION_H_
#define UPLOADER_COMMON_SERVICE_CONNECTION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace upload {

struct ConnectionSettings {
  std::string signing_key;
  std::string ca_bundle;
  std::string ca_folder;
  int64_t connect_timeout_ms = 10000;
  int64_t total_timeout_ms = 30000;
};

std::string PostToService(const ConnectionSettings& settings,
                          const std::string& url,
                          const std::vector<std::string>& headers,
                          const std::string& body);

// The credential request of |server_url|; empty without a server.
std::string RequestStsToken(const ConnectionSettings& settings, const std::string& server_url);

// A form POST; empty without a URL or a body.
std::string PostServiceForm(const ConnectionSettings& settings,
                            const std::string& url,
                            const std::string& body);

}  // namespace upload

#endif  // UPLOADER_COMMON_SERVICE_CONNECTION_H_
