#ifndef TESTING_OSS_STS_FIXTURE_H_
#define TESTING_OSS_STS_FIXTURE_H_

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "testing/http/http_message.h"
#include "testing/http/http_route_options.h"

namespace zarn_testing {

class HttpTestServer;

// A credential service on the loopback HTTP server: each request to its route is
// answered with the next scripted text, then with the default text. When
// required headers are set, a request that lacks one of them, or carries
// another value, gets 403 and an empty body, and the scripted texts stay.
class StsFixture {
 public:
  StsFixture() = default;

  // Routes |method| |path| of |server| to the fixture; |options| makes it slow,
  // dropped or held.
  void Install(HttpTestServer* server,
               const std::string& method,
               const std::string& path,
               HttpRouteOptions options = HttpRouteOptions());

  void SetDefaultAnswer(std::string body);
  void PushAnswer(std::string body);
  // Header lines every request must carry exactly (name, value).
  void RequireHeaders(HttpHeaders headers);

  // Requests answered from the script or the default, and those refused for a
  // header.
  std::size_t answered() const;
  std::size_t refused() const;

 private:
  HttpResponse Answer(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::deque<std::string> scripted_;
  std::string default_answer_;
  HttpHeaders required_;
  std::size_t answered_ = 0;
  std::size_t refused_ = 0;
};

}  // namespace zarn_testing

#endif  // TESTING_OSS_STS_FIXTURE_H_
