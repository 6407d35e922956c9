// The demo classroom as `make demo` runs it without a display: the runner
// script, the loopback services, the client and every plug-in in its
// extension child, under Xvfb.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/tool_runner.h"
#include "platform/test_pattern/test_pattern.h"
#include "testing/support/temp_folder.h"

namespace {

// The rest of the report's first line that starts with |start|; |found| says
// whether there was one.
std::string LineAfter(const std::string& report, const std::string& start, bool* found) {
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(start, 0) == 0) {
      *found = true;
      return line.substr(start.size());
    }
  }
  *found = false;
  return std::string();
}

bool HasLine(const std::string& report, const std::string& start) {
  bool found = false;
  LineAfter(report, start, &found);
  return found;
}

TEST(DemoClassroom, EveryPanelReportsDoneAndTheRunLeavesNothingBehind) {
  zarn_testing::TempFolder out;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("ZARN_DEMO_OUT", out.Path("run"));
  environment.Set("ZARN_DEMO_HEADLESS", "1");
  environment.Unset("DISPLAY");
  const int code = platform::os::RunTool(
      {"/bin/bash", DEMO_SOURCE_DIR "/scripts/run-demo.sh", DEMO_BUILD_DIR}, 200000);
  // The report, and what the client and the services said, for a failure.
  std::string client = out.ReadFile("run/client.out");
  if (client.size() > 4000)
    client = client.substr(client.size() - 4000);
  const std::string report = out.ReadFile("run/report.txt") + "\n--- client:\n" + client +
                             "\n--- services:\n" + out.ReadFile("run/services.out");
  EXPECT_EQ(0, code) << report;
  EXPECT_TRUE(HasLine(report, "run-demo: zarnclient exit code 0")) << report;
  for (const char* panel : {"chat", "lesson", "downloads", "tools", "speaking", "pages", "camera",
                            "live-room", "updates", "update-dialog"})
    EXPECT_TRUE(HasLine(report, std::string("run-demo: panel ") + panel + " ok ")) << report;
  // The page side of the camera's stream kept receiving pictures, not only
  // its first; and the face effects went on and off.
  bool camera_found = false;
  const std::string camera = LineAfter(report, "run-demo: panel camera ok ", &camera_found);
  std::smatch received;
  ASSERT_TRUE(std::regex_search(camera, received, std::regex(R"(\((\d+) pictures received\))")))
      << report;
  EXPECT_GE(std::stoi(received[1].str()), 2) << camera;
  EXPECT_NE(std::string::npos, camera.find("face effects switched on and off")) << camera;
  // The live room's played stream showed in its own tile.
  bool live_found = false;
  const std::string live = LineAfter(report, "run-demo: panel live-room ok ", &live_found);
  EXPECT_TRUE(std::regex_search(live, received, std::regex(R"(\((\d+) pictures received\))")))
      << report;
  EXPECT_TRUE(HasLine(report, "run-demo: every process ended and /dev/shm holds nothing"))
      << report;
  EXPECT_GT(std::filesystem::file_size(out.Path("run/demo.png")), 0u);

  // The camera's picture, cut from the screenshot where the page placed it,
  // carries the simulated camera's test pattern.
  bool tile_found = false;
  const std::string tile = LineAfter(report, "run-demo: tile camera ", &tile_found);
  ASSERT_TRUE(tile_found) << report;
  std::ifstream file(tile, std::ios::binary);
  const std::string bmp((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const platform::test_pattern::PatternReading reading = platform::test_pattern::ReadBmp(
      reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size());
  ASSERT_TRUE(reading.found) << tile;
  EXPECT_EQ(platform::test_pattern::SourceHash("cam-1"), reading.source_hash);
}

}  // namespace
