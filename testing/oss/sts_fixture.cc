/*
 * Answers credential requests in tests with scripted bodies first and a default body once those
 * run out. Requests lacking the required headers are turned away and counted apart from answered
 * ones. The mutex covers script, requirements and counters, so tests may change them between
 * requests.
 */
#include "testing/oss/sts_fixture.h"

#include <utility>

#include "testing/http/http_test_server.h"

namespace zarn_testing {

void StsFixture::Install(HttpTestServer* server,
                         const std::string& method,
                         const std::string& path,
                         HttpRouteOptions options) {
  server->Handle(
      method, path, [this](const HttpRequest& request) { return Answer(request); }, options);
}

void StsFixture::SetDefaultAnswer(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_answer_ = std::move(body);
}

void StsFixture::PushAnswer(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_.push_back(std::move(body));
}

void StsFixture::RequireHeaders(HttpHeaders headers) {
  std::lock_guard<std::mutex> lock(mutex_);
  required_ = std::move(headers);
}

std::size_t StsFixture::answered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answered_;
}

std::size_t StsFixture::refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

HttpResponse StsFixture::Answer(const HttpRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before the script is touched, so a refused request uses up no answer: after one
  // PushAnswer, a 403 leaves that body for the next accepted request. Presence is tested
  // separately, so a header required with an empty value must still be sent.
  for (const auto& header : required_) {
    if (!request.HasHeader(header.first) || request.Header(header.first) != header.second) {
      ++refused_;
      return HttpResponse::Text(403, "");
    }
  }
  ++answered_;
  std::string body = default_answer_;
  if (!scripted_.empty()) {
    body = std::move(scripted_.front());
    scripted_.pop_front();
  }
  return HttpResponse::Text(200, body, "application/json");
}

}  // namespace zarn_testing
