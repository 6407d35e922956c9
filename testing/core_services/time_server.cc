/*
 * Serves a JSON time answer worked out for each request, or a fixed body while one is set. The
 * constructor registers the route, and Start only opens the server. The handler and SetBody share
 * body_ under mutex_, while the offset is atomic and can change without the lock.
 */
#include "testing/core_services/time_server.h"

#include "platform/base/clock.h"

namespace zarn_testing {

namespace {
const char kPath[] = "/rest/api3.do";
}

TimeServer::TimeServer(platform::base::Clock* clock, bool hold_answers)
    : clock_(clock ? clock : platform::base::SystemClock()),
      server_(HttpTestServer::Scheme::kHttps) {
  HttpRouteOptions options;
  options.hold_until_released = hold_answers;
  server_.Handle("POST", kPath, [this](const HttpRequest&) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!body_.empty())
      return HttpResponse::Text(200, body_, "application/json");
    // The time is sent as a JSON string: a clock at 1000 ms with an offset of 250 gives
    // "t":"1250".
    return HttpResponse::Text(
        200, "{\"data\":{\"t\":\"" + std::to_string(clock_->NowMs() + offset_ms_.load()) + "\"}}",
        "application/json");
  }, options);
}

TimeServer::~TimeServer() {
  server_.Stop();
}

int TimeServer::Start() {
  return server_.Start();
}

std::string TimeServer::Url() const {
  return server_.Url(std::string(kPath) + "?api=mtop.common.getTimestamp");
}

int TimeServer::WriteCaCertificate(const std::string& path) const {
  return server_.WriteCaCertificate(path);
}

void TimeServer::SetBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  body_ = body;
}

void TimeServer::ReleaseAnswers() {
  server_.ReleaseHeld(kPath);
}

size_t TimeServer::RequestCount() const {
  return server_.RequestCount(kPath);
}

}  // namespace zarn_testing
