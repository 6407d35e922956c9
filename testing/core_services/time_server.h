// A loopback time service: answers POST /rest/api3.do with
// {"data":{"t":"<ms>"}} at a set offset from the injected clock, or with a
// scripted body.
#ifndef TESTING_CORE_SERVICES_TIME_SERVER_H_
#define TESTING_CORE_SERVICES_TIME_SERVER_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "testing/http/http_test_server.h"

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace zarn_testing {

class TimeServer {
 public:
  // |clock| null uses the system clock. With |hold_answers| every answer
  // waits until ReleaseAnswers (then later ones come at once).
  explicit TimeServer(platform::base::Clock* clock = nullptr, bool hold_answers = false);
  ~TimeServer();

  // HTTPS on 127.0.0.1; 0 on success.
  int Start();
  // "https://127.0.0.1:<port>/rest/api3.do?api=mtop.common.getTimestamp".
  std::string Url() const;
  int WriteCaCertificate(const std::string& path) const;

  void SetOffsetMs(int64_t offset_ms) { offset_ms_ = offset_ms; }
  // Answers this body instead (empty: back to the time answer).
  void SetBody(const std::string& body);
  size_t RequestCount() const;
  void ReleaseAnswers();

 private:
  platform::base::Clock* clock_;
  std::atomic<int64_t> offset_ms_{0};
  mutable std::mutex mutex_;
  std::string body_;
  HttpTestServer server_;
};

}  // namespace zarn_testing

#endif  // TESTING_CORE_SERVICES_TIME_SERVER_H_
