#ifndef HOST_DEMO_SERVICES_DEMO_CONTROL_H_
#define HOST_DEMO_SERVICES_DEMO_CONTROL_H_

#include <mutex>
#include <string>

#include "testing/http/http_test_server.h"

namespace demo {

// What the demo page and the demo runner say to each other, over one loopback
// port: the page posts each panel's result (kept as one line per panel in
// <state>/panels.txt, the runner's source for its report) and the panels it
// runs (<state>/expected.txt), where a picture shows on the page
// (<state>/tiles.txt) and, last, that it has settled (<state>/settled); it asks
// /close until the runner has created <state>/close, then closes the client
// itself.
class DemoControl {
 public:
  explicit DemoControl(std::string state_folder);
  int Start();
  void Stop();
  std::uint16_t port() const { return server_.port(); }

 private:
  zarn_testing::HttpResponse OnPanel(const zarn_testing::HttpRequest& request);
  zarn_testing::HttpResponse OnExpected(const zarn_testing::HttpRequest& request);
  zarn_testing::HttpResponse OnTile(const zarn_testing::HttpRequest& request);
  zarn_testing::HttpResponse OnClose(const zarn_testing::HttpRequest& request);
  void Append(const std::string& file, const std::string& line);

  const std::string state_folder_;
  zarn_testing::HttpTestServer server_;
  std::mutex mutex_;  // one writer at a time per file
};

// Answers a page of another origin may read.
zarn_testing::HttpResponse PageAnswer(int status, std::string body, std::string type);

}  // namespace demo

#endif  // HOST_DEMO_SERVICES_DEMO_CONTROL_H_
