/*
 * Gives each test its own session: a scripted player library running fast, a loopback server, and
 * a host that has loaded and initialized the plug-in. Tests drive the plug-in through the host and
 * read results back from what the host has recorded, its events and log lines, so every query
 * scans the whole record again. Frames take a separate path, through a listener that reduces each
 * picture to its code under a mutex. Teardown undoes this in an order that lets the plug-in stop
 * before what it reports to goes away.
 */
#include "plugins/orvath/tests/orvath_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/base/json.h"
#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "testing/support/wait_until.h"

namespace orvath_test {

int FrameCodeListener::OnIncomingCapturedI420Data(const char* provider,
                                                   int provider_length,
                                                   const char* path,
                                                   int path_length,
                                                   const uint8_t* y,
                                                   const uint8_t*,
                                                   const uint8_t*,
                                                   int y_stride,
                                                   int,
                                                   int,
                                                   int width,
                                                   int height,
                                                   float,
                                                   int,
                                                   int64_t,
                                                   int) {
  Frame frame;
  // The texts come with explicit lengths, so they are copied by length and need no terminator.
  frame.provider.assign(provider, static_cast<size_t>(provider_length));
  frame.path.assign(path, static_cast<size_t>(path_length));
  frame.code = zarn_testing::ReadFrameCode(y, y_stride, width, height);
  // Locked only once the code has been read, so decoding a picture never holds up a reader in
  // frames().
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.push_back(frame);
  return 0;
}

std::vector<FrameCodeListener::Frame> FrameCodeListener::frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

void OrvathFixture::SetUp() {
  kxplayer::script::Reset();
  // Media runs at ten times real speed: three seconds of it pass in 0.3 s.
  kxplayer::script::SetClockScale(10);
  kxplayer::script::SetFetchTimeoutMs(5000);
  environment_.Set("LOCALAPPDATA", data_.path());
  // The XDG rules require the runtime folder to be accessible by its owner alone.
  chmod(runtime_.path().c_str(), 0700);
  environment_.Set("XDG_RUNTIME_DIR", runtime_.path());
  ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
  const std::string copy = plugin_folder_.Path("libOrvath.so");
  std::filesystem::copy_file(ORVATH_PLUGIN_PATH, copy);
  host_ = std::make_unique<zarn_testing::FakeExtensionHost>();
  // Added before Load, so no frame can arrive unheard.
  host_->media().AddListener(&listener_);
  ASSERT_EQ(host_->Load(copy), zarn_testing::FakeExtensionHost::kLoaded) << host_->load_error();
  ASSERT_EQ(host_->Initialize(), 0);
}

void OrvathFixture::TearDown() {
  // A failed wait says only that time ran out: what the page heard and what
  // the plug-in logged until then tell where the playback stood.
  if (HasFailure() && host_) {
    for (const zarn_testing::RecordedEvent& event : host_->events().events())
      std::fprintf(stderr, "event %s %s\n", event.event.c_str(), event.data.c_str());
    for (const std::string& line : LogLines())
      std::fprintf(stderr, "log %s\n", line.c_str());
  }
  // GoogleTest runs TearDown even after a failed assertion in SetUp, so there may be no host yet.
  if (host_) {
    host_->Unload();
    host_->media().RemoveListener(&listener_);
    // Members are destroyed in reverse order, listener_ before host_; the reset here keeps the
    // host from outliving its listener.
    host_.reset();
  }
  jwSetHlsCache("", 0);
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
}

zarn_testing::RecordedAnswer OrvathFixture::Call(const std::string& method, const std::string& params) {
  return host_->CallMethod(method, params)->First(std::chrono::seconds(10));
}

Json::Value OrvathFixture::Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

std::vector<Json::Value> OrvathFixture::Events(const std::string& name) {
  std::vector<Json::Value> found;
  for (const zarn_testing::RecordedEvent& event : host_->events().events()) {
    if (event.event == name)
      found.push_back(Parse(event.data));
  }
  return found;
}

bool OrvathFixture::WaitForEvent(const std::string& name,
                                 size_t count,
                                 std::chrono::milliseconds bound) {
  // The count covers earlier events too: with two already recorded, waiting for a new one takes a
  // count of 3.
  return zarn_testing::WaitUntil([&] { return Events(name).size() >= count; }, bound);
}

void OrvathFixture::LogIn() {
  // Must come first, as other methods are refused with code 4 until login. A test searches the log
  // for "secret" to prove that these values stay out of it.
  const zarn_testing::RecordedAnswer init =
      Call("Init", R"({"appId":"app","ak":"ak-secret","jwId":"jw","password":"pw-secret"})");
  ASSERT_TRUE(init.success) << init.text;
  const zarn_testing::RecordedAnswer cache =
      Call("SetCacheInfo", R"({"cacheDir":"course","cacheSize":50})");
  ASSERT_TRUE(cache.success) << cache.text;
}

std::vector<std::string> OrvathFixture::LogLines() {
  std::vector<std::string> lines;
  for (const zarn_testing::RecordedLogLine& line : host_->api().log_lines())
    lines.push_back(line.text);
  return lines;
}

bool OrvathFixture::Logged(const std::string& text) {
  for (const std::string& line : LogLines()) {
    if (line.find(text) != std::string::npos)
      return true;
  }
  return false;
}

std::string OrvathFixture::ServeFile(int file_number, const std::string& name, int seconds) {
  // The file number comes back in each frame's code, so a test that serves file 9 can tell its
  // frames from those of file 8.
  const zarn_testing::HlsMedia media = zarn_testing::MakeHls(file_number, name, seconds, 1.0);
  return server_.Url(zarn_testing::ServeHls(&server_, "/media", name, media));
}

}  // namespace orvath_test
