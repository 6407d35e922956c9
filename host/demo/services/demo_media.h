#ifndef HOST_DEMO_SERVICES_DEMO_MEDIA_H_
#define HOST_DEMO_SERVICES_DEMO_MEDIA_H_

#include <string>

#include "testing/http/http_route_options.h"
#include "testing/http/http_test_server.h"

namespace demo {

// What the classroom fetches over HTTP(S): the lesson video as HLS and the
// page update service (its check answer and packages) on plain HTTP, and the
// course files of the download queue on HTTPS; the larger files come slowly
// enough that their progress shows. The HTTPS authority is written to
// <state>/ca.pem for the client's app.json.
class DemoMedia {
 public:
  static constexpr char kLessonPath[] = "/media/lesson.m3u8";
  static constexpr int kLessonSeconds = 8;
  // The test-media file number the lesson's frames carry in their code.
  static constexpr int kLessonFileNumber = 7;

  bool Start(const std::string& state_folder);
  void Stop();
  std::string lesson_url() const { return http_.Url(kLessonPath); }
  std::string http_base() const { return http_.BaseUrl(); }
  std::string https_base() const { return https_.BaseUrl(); }
  // The download queue as the page hands it to the downloader (a JSON array).
  const std::string& download_list() const { return download_list_; }

 private:
  void ServeUpdates(const zarn_testing::HttpRouteOptions& slow);

  zarn_testing::HttpTestServer http_;
  zarn_testing::HttpTestServer https_{zarn_testing::HttpTestServer::Scheme::kHttps};
  std::string download_list_;
};

}  // namespace demo

#endif  // HOST_DEMO_SERVICES_DEMO_MEDIA_H_
