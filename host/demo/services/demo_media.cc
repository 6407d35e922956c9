/*
 * Makes the demo's lesson, course zips and update packages at start and serves them from one HTTP
 * and one HTTPS server. Both servers start first, since the JSON built afterwards contains their
 * addresses. Start then registers the lesson and the courses, keeps the download queue as text in
 * download_list_, and lets ServeUpdates add the packages and the two kinds of update answer.
 */
#include "host/demo/services/demo_media.h"

#include <json/json.h>

#include <cstdint>
#include <cstdio>

#include "platform/base/json.h"
#include "platform/base/md5.h"
#include "testing/media/encoded_media.h"
#include "testing/support/zip_builder.h"

namespace demo {
namespace {

// Bytes that do not compress, so a zip keeps the size of its content.
std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // The top byte is used because the low bits of such a generator repeat after short periods.
    // The same size and seed give the same bytes.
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
  // The lesson as a classroom serves it: H.264 pictures and AAC sound in
  // one-second MPEG-TS segments, made now.
  zarn_testing::EncodedMediaOptions options;
  options.file_number = kLessonFileNumber;
  options.frame_rate = 25;
  // 8 seconds at 25 frames a second make 200 frames, 25 to each one-second segment.
  options.frame_count = kLessonSeconds * options.frame_rate;
  options.segment_seconds = 1.0;
  zarn_testing::EncodedMedia lesson;
  std::string error;
  // The name "lesson" and the "/media" prefix below have to keep matching kLessonPath, from which
  // lesson_url() is built.
  if (!zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, "lesson", options, &lesson,
                                      &error)) {
    std::fprintf(stderr, "demo services: cannot make the lesson: %s\n", error.c_str());
    return false;
  }
  zarn_testing::ServeEncodedMedia(&http_, "/media", lesson);

  struct Course {
    const char* name;
    size_t bytes;
  };
  static const Course kCourses[] = {
      {"unit-1-slides", 256 * 1024}, {"unit-1-audio", 768 * 1024}, {"unit-2-workbook", 512 * 1024}};
  zarn_testing::HttpRouteOptions slow;
  // 16 KiB followed by a 40 ms pause limits a transfer to about 400 KiB/s: the 768 KiB course
  // takes 48 chunks, so nearly two seconds.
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
    // Only the path goes here; the server's base address is listed separately under host.cdns.
    full["resourceUrl"] = path;
    full["resourceName"] = course.name;
    // The checksum and the size describe the zip as served, not the content packed in it.
    full["resourceMd5"] = platform::base::Md5Hex(zip);
    full["resourceSize"] = static_cast<Json::Int64>(zip.size());
    full["host"]["cdns"].append(https_.BaseUrl());
    // append copies the item, so everything written through full has to be in place by now.
    list.append(item);
  }
  download_list_ = platform::base::WriteCompactJson(list);
  ServeUpdates(slow);
  return true;
}

// The page update service: one newer module of pages carrying one newer
// plug-in, each a zip with its MD5.
void DemoMedia::ServeUpdates(const zarn_testing::HttpRouteOptions& slow) {
  const std::string module = zarn_testing::ZipBytes(
      {{"lesson_notes/version.json", "{\"version\": \"1.0.0.2\"}"},
       {"lesson_notes/notes.html", "<p>Unit 1 notes</p>"}});
  // The version is part of the paths inside this zip and is repeated in the answer below, so the
  // two must be changed together.
  const std::string plugin = zarn_testing::ZipBytes(
      {{"whiteboard/1.0.0.2/manifest.json", "{\"dll_name\": \"libWhiteboard.so\"}"},
       {"whiteboard/1.0.0.2/libWhiteboard.so", NoiseBytes(384 * 1024, 99)}});
  http_.ServeBody("/updates/lesson_notes.zip", module);
  // Only the plug-in is slowed down: its 384 KiB take 24 chunks, about a second. The module is a
  // few short texts and goes out at once.
  http_.ServeBody("/updates/whiteboard.zip", plugin, slow);
  Json::Value extension(Json::objectValue);
  extension["extension_name"] = "whiteboard";
  extension["version"] = "1.0.0.2";
  extension["download_url"] = http_.Url("/updates/whiteboard.zip");
  extension["md5"] = platform::base::Md5Hex(plugin);
  Json::Value item(Json::objectValue);
  item["module_name"] = "lesson_notes";
  item["version"] = "1.0.0.2";
  item["download_url"] = http_.Url("/updates/lesson_notes.zip");
  item["md5"] = platform::base::Md5Hex(module);
  // Another copy: the extension must be complete before it goes into the item, and the item before
  // it goes into the answer.
  item["extensions"].append(extension);
  Json::Value answer(Json::objectValue);
  answer["data"]["upgrade_type"] = "module";
  answer["data"]["upgrade_info"].append(item);
  // The client's update check: a newer version, offered and not forced.
  Json::Value check(Json::objectValue);
  check["strategy"]["force"] = false;
  check["strategy"]["silent"] = false;
  Json::Value& config = check["config"];
  config["version"] = "9.9.9.9";
  config["content"]["cn"] = "Demo classroom 9.9.9.9: a new whiteboard and faster video.";
  config["content"]["en"] = "Demo classroom 9.9.9.9: a new whiteboard and faster video.";
  config["product_url"] = https_.Url("/client");
  Json::Value& package = config["package"]["full_package"];
  package["download_url"] = https_.Url("/client/full.zip");
  package["md5"] = platform::base::Md5Hex("");
  package["space_required"]["decompress"] = 1;
  package["space_required"]["replace"] = 1;
  // The start-up check ("tp=auto") finds nothing newer, so it tells the client
  // nothing and the Updates panel's own check is the one that shows the dialog.
  Json::Value current = check;
  // Json::Value copies deeply, so lowering the version here leaves the newer answer as it was.
  current["config"]["version"] = "1.0.0.0";
  const std::string newer = platform::base::WriteCompactJson(check);
  const std::string older = platform::base::WriteCompactJson(current);
  // Both texts are captured by value because requests arrive after this function has returned.
  https_.Handle("POST", "/check", [newer, older](const zarn_testing::HttpRequest& request) {
    // The added ampersands let one search find the parameter at the start, middle or end of the
    // body, and only as a whole: "tp=auto" matches, "tp=automatic" does not.
    const bool automatic = ("&" + request.body + "&").find("&tp=auto&") != std::string::npos;
    return zarn_testing::HttpResponse::Text(200, automatic ? older : newer, "application/json");
  });
  http_.Serve("POST", "/architecture/get/update/info",
              zarn_testing::HttpResponse::Text(200, platform::base::WriteCompactJson(answer),
                                               "application/json"));
}

void DemoMedia::Stop() {
  https_.Stop();
  http_.Stop();
}

}  // namespace demo
