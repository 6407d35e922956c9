/*
 * Stands in for a registration endpoint that records what clients post. Answer keeps the decoded
 * form fields and picks the reply, while tests script replies and read the records from their own
 * thread; one mutex guards both sides. Install hands the server a pointer to the fixture, which
 * must outlive the route's use.
 */
#include "testing/oss/registration_fixture.h"

#include <utility>

#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"

namespace zarn_testing {

void RegistrationFixture::Install(HttpTestServer* server,
                                  const std::string& path,
                                  HttpRouteOptions options) {
  server->Handle(
      "POST", path, [this](const HttpRequest& request) { return Answer(request); }, options);
}

void RegistrationFixture::SetDefaultAnswer(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_answer_ = std::move(body);
}

void RegistrationFixture::PushAnswer(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_.push_back(std::move(body));
}

std::vector<RegistrationFixture::Fields> RegistrationFixture::Registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

std::size_t RegistrationFixture::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_.size();
}

HttpResponse RegistrationFixture::Answer(const HttpRequest& request) {
  // Held for the whole call, so the order of records matches the order in which scripted replies
  // are handed out.
  std::lock_guard<std::mutex> lock(mutex_);
  registrations_.push_back(DecodeFormBody(request.body));
  std::string body = default_answer_;
  if (!scripted_.empty()) {
    body = std::move(scripted_.front());
    scripted_.pop_front();
  }
  return HttpResponse::Text(200, body, "application/json");
}

}  // namespace zarn_testing
