// The demo classroom as `make demo` runs it without a display: the runner
// script, the loopback services, the client and every plug-in in its
// extension child, under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/demo/services/demo_media.h"
#include "platform/os/tool_runner.h"
#include "platform/test_pattern/test_pattern.h"
#include "testing/media/test_media.h"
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

// A 24-bit BMP file (as ImageMagick's BMP3 writes the tiles), top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // R, G, B per pixel
};

uint32_t Little(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

bool ReadPicture(const std::string& path, Picture* picture) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0 || Little(bytes, 28, 2) != 24)
    return false;
  const uint32_t offset = Little(bytes, 10, 4);
  const int width = static_cast<int32_t>(Little(bytes, 18, 4));
  const int signed_height = static_cast<int32_t>(Little(bytes, 22, 4));
  const int height = signed_height < 0 ? -signed_height : signed_height;
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  if (width <= 0 || height <= 0 || offset + stride * height > bytes.size())
    return false;
  picture->width = width;
  picture->height = height;
  picture->rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const size_t row = offset + stride * (signed_height < 0 ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c)
        picture->rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = bytes[row + x * 3 + 2 - c];
    }
  }
  return true;
}

// The tile |name| that the report names, read from its file.
::testing::AssertionResult ReadTile(const std::string& report, const std::string& name,
                                    Picture* picture) {
  bool found = false;
  const std::string path = LineAfter(report, "run-demo: tile " + name + " ", &found);
  if (!found)
    return ::testing::AssertionFailure() << "no tile " << name;
  if (!ReadPicture(path, picture))
    return ::testing::AssertionFailure() << "tile " << name << " is no 24-bit BMP: " << path;
  return ::testing::AssertionSuccess();
}

// The share of a picture's pixels within |slack| of a colour, per channel.
double ShareNear(const Picture& picture, int r, int g, int b, int slack) {
  size_t near = 0;
  const size_t pixels = picture.rgb.size() / 3;
  for (size_t p = 0; p < pixels; ++p) {
    near += std::abs(picture.rgb[p * 3] - r) <= slack &&
            std::abs(picture.rgb[p * 3 + 1] - g) <= slack &&
            std::abs(picture.rgb[p * 3 + 2] - b) <= slack;
  }
  return pixels ? static_cast<double>(near) / pixels : 0;
}

// The frame code of the test media in a picture's luma.
zarn_testing::FrameCode ReadLessonCode(const Picture& picture) {
  std::vector<uint8_t> luma(static_cast<size_t>(picture.width) * picture.height);
  for (size_t p = 0; p < luma.size(); ++p) {
    const int r = picture.rgb[p * 3], g = picture.rgb[p * 3 + 1], b = picture.rgb[p * 3 + 2];
    luma[p] = static_cast<uint8_t>((66 * r + 129 * g + 25 * b + 128) / 256 + 16);
  }
  return zarn_testing::ReadFrameCode(luma.data(), picture.width, picture.width, picture.height);
}

// This machine's memory in GiB, as /proc/meminfo gives it.
double MachineMemoryGib() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kib = 0;
  while (meminfo >> key) {
    if (key == "MemTotal:") {
      meminfo >> kib;
      break;
    }
    meminfo.ignore(1 << 16, '\n');
  }
  return kib / 1024 / 1024;
}

TEST(DemoClassroom, EveryPanelReportsDoneAndTheRunLeavesNothingBehind) {
  zarn_testing::TempFolder out;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("ZARN_DEMO_OUT", out.Path("run"));
  environment.Set("ZARN_DEMO_HEADLESS", "1");
  environment.Unset("DISPLAY");
  // The runner's own bounds are three times longer under AddressSanitizer and
  // six times under ThreadSanitizer. Its waits add up to about 200 s at scale
  // 1, so this bound only ends a runner whose own bounds failed to.
#if defined(__SANITIZE_THREAD__)
  const int time_scale = 6;
#elif defined(__SANITIZE_ADDRESS__)
  const int time_scale = 3;
#else
  const int time_scale = 1;
#endif
  const int code = platform::os::RunTool(
      {"/bin/bash", DEMO_SOURCE_DIR "/scripts/run-demo.sh", DEMO_BUILD_DIR}, 300000 * time_scale);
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

  // The lesson video kept coming into its tile, which shows one of the
  // lesson's frames: any frame of the moving picture carries its file's code.
  bool lesson_found = false;
  const std::string lesson = LineAfter(report, "run-demo: panel lesson ok ", &lesson_found);
  ASSERT_TRUE(std::regex_search(lesson, received, std::regex(R"(\((\d+) pictures received\))")))
      << report;
  EXPECT_GE(std::stoi(received[1].str()), 2) << lesson;
  Picture lesson_tile;
  ASSERT_TRUE(ReadTile(report, "lesson", &lesson_tile)) << report;
  const zarn_testing::FrameCode lesson_code = ReadLessonCode(lesson_tile);
  EXPECT_TRUE(lesson_code.found) << "the lesson tile shows no lesson frame";
  EXPECT_EQ(demo::DemoMedia::kLessonFileNumber, lesson_code.file_number);

  // The screen tile shows the captured screen region, which the capturer's
  // own window marks: its blue title bar (#418de5) with the white glyphs of
  // its Chinese title, neither of which the tile's own colours (#20242c and
  // its grey words) come near.
  Picture screen_tile;
  ASSERT_TRUE(ReadTile(report, "screen", &screen_tile)) << report;
  EXPECT_GT(ShareNear(screen_tile, 0x41, 0x8d, 0xe5, 24), 0.04) << "no capture window in the tile";
  EXPECT_GT(ShareNear(screen_tile, 230, 230, 230, 52), 0.005) << "no title in the tile";
  EXPECT_TRUE(std::regex_search(camera, received,
                                std::regex(R"(screen captured and shown \((\d+) pictures)")))
      << camera;

  // The tools panel shows this machine's memory in GiB.
  bool tools_found = false;
  const std::string tools = LineAfter(report, "run-demo: panel tools ok ", &tools_found);
  std::smatch memory;
  ASSERT_TRUE(std::regex_search(tools, memory, std::regex(R"(memory (\d+\.\d) GiB)"))) << tools;
  EXPECT_NEAR(std::stod(memory[1].str()), MachineMemoryGib(), 0.15) << tools;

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
