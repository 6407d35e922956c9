#include "host/demo/services/demo_media.h"

#include <json/json.h>

#include <cstdint>

#include "platform/base/json.h"
#include "platform/base/md5.h"
#include "testing/media/test_media.h"
#include "testing/support/zip_builder.h"

namespace demo {
namespace {

// Bytes that do not compress, so a zip keeps the size of its content.
std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

}  // namespace

bool DemoMedia::Start(const std::string& state_folder) {
  if (http_.Start() != zarn_testing::HttpTestServer::kOk ||
      https_.Start() != zarn_testing::HttpTestServer::kOk ||
      https_.WriteCaCertificate(state_folder + "/ca.pem") != zarn_testing::HttpTestServer::kOk)
    return false;
  const zarn_testing::HlsMedia lesson =
      zarn_testing::MakeHls(7, "lesson", kLessonSeconds, 1.0);
  zarn_testing::ServeHls(&http_, "/media", "lesson", lesson);

  struct Course {
    const char* name;
    size_t bytes;
  };
  static const Course kCourses[] = {
      {"unit-1-slides", 256 * 1024}, {"unit-1-audio", 768 * 1024}, {"unit-2-workbook", 512 * 1024}};
  zarn_testing::HttpRouteOptions slow;
  slow.throttle_chunk_bytes = 16 * 1024;
  slow.throttle_pause = std::chrono::milliseconds(40);
  Json::Value list(Json::arrayValue);
  uint32_t seed = 1;
  for (const Course& course : kCourses) {
    const std::string zip = zarn_testing::ZipBytes(
        {{std::string(course.name) + "/content.bin", NoiseBytes(course.bytes, seed++)}});
    const std::string path = std::string("/courses/") + course.name + ".zip";
    https_.ServeBody(path, zip, slow);
    Json::Value item(Json::objectValue);
    item["taskId"] = course.name;
    Json::Value& full = item["fullInfo"];
    full["resourceUrl"] = path;
    full["resourceName"] = course.name;
    full["resourceMd5"] = platform::base::Md5Hex(zip);
    full["resourceSize"] = static_cast<Json::Int64>(zip.size());
    full["host"]["cdns"].append(https_.BaseUrl());
    list.append(item);
  }
  download_list_ = platform::base::WriteCompactJson(list);
  return true;
}

void DemoMedia::Stop() {
  https_.Stop();
  http_.Stop();
}

}  // namespace demo
