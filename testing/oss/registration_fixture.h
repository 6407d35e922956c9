#ifndef TESTING_OSS_REGISTRATION_FIXTURE_H_
#define TESTING_OSS_REGISTRATION_FIXTURE_H_

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/http/http_message.h"
#include "testing/http/http_route_options.h"

namespace zarn_testing {

class HttpTestServer;

// The file registration service on the loopback HTTP server: every request's
// form body is decoded as a server decodes it and kept, and each request is
// answered with the next scripted text, then with the default text
// ({"status":1} until set).
class RegistrationFixture {
 public:
  using Fields = std::map<std::string, std::string>;

  RegistrationFixture() = default;

  // Routes POST |path| of |server| to the fixture; |options| makes it slow,
  // dropped or held.
  void Install(HttpTestServer* server,
               const std::string& path = "/tool/clientdebugfilesave",
               HttpRouteOptions options = HttpRouteOptions());

  void SetDefaultAnswer(std::string body);
  void PushAnswer(std::string body);

  // The decoded fields of every registration so far, in arrival order.
  std::vector<Fields> Registrations() const;
  std::size_t count() const;

 private:
  HttpResponse Answer(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::deque<std::string> scripted_;
  std::string default_answer_ = R"({"status":1})";
  std::vector<Fields> registrations_;
};

}  // namespace zarn_testing

#endif  // TESTING_OSS_REGISTRATION_FIXTURE_H_
