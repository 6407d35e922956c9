// The player plug-in loaded from a copy in a temp folder through
// FakeExtensionHost, with LOCALAPPDATA and the runtime folder in temp folders,
// the real player library (shared with the test) and generated media on the
// loopback server.
#ifndef PLUGINS_ORVATH_TESTS_ORVATH_FIXTURE_H_
#define PLUGINS_ORVATH_TESTS_ORVATH_FIXTURE_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "testing/http/http_test_server.h"
#include "testing/media/test_media.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"
#include "zarn/extension/extension_media_delegate.h"

namespace orvath_test {

// Reads the code of every frame handed to the host.
class FrameCodeListener : public IExtensionMediaListener {
 public:
  struct Frame {
    std::string provider;
    std::string path;
    testing::FrameCode code;
  };
  int OnIncomingCapturedRGBAData(const char*, int, const char*, int, const uint8_t*, int, int, int,
                                 float, int, int, int, int, int) override {
    return 0;
  }
  int OnIncomingCapturedI420Data(const char* provider,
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
                                 int) override;
  std::vector<Frame> frames();

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

class OrvathFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One call; waits for its first answer.
  testing::RecordedAnswer Call(const std::string& method, const std::string& params = "{}");
  // A JSON text of the answer, parsed (null when it is not JSON).
  static Json::Value Parse(const std::string& text);
  // The events named |name|, data parsed.
  std::vector<Json::Value> Events(const std::string& name);
  bool WaitForEvent(const std::string& name,
                    size_t count = 1,
                    std::chrono::milliseconds bound = std::chrono::milliseconds(15000));
  // Init with valid texts, and SetCacheInfo "course".
  void LogIn();
  std::vector<std::string> LogLines();
  bool Logged(const std::string& text);
  std::string PositionFilePath() const { return plugin_folder_.Path("position.txt"); }
  // Serves an HLS file of |seconds| one-second segments under /media/<name>.
  std::string ServeFile(int file_number, const std::string& name, int seconds);

  testing::TempFolder data_;
  testing::TempFolder plugin_folder_;
  testing::TempFolder runtime_;
  testing::ScopedEnvironment environment_;
  testing::HttpTestServer server_;
  std::unique_ptr<testing::FakeExtensionHost> host_;
  FrameCodeListener listener_;
};

}  // namespace orvath_test

#endif  // PLUGINS_ORVATH_TESTS_ORVATH_FIXTURE_H_
