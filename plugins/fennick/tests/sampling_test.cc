// The system sampler's events and the sample cache of "GetCurCpuMemInfo".
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "plugins/fennick/tests/fennick_fixture.h"
#include "plugins/fennick/tool_engine.h"
#include "testing/support/fake_clock.h"
#include "testing/support/wait_until.h"
#include "testing/support/xvfb_test_window.h"

namespace fennick_test {
namespace {

using SamplingTest = FennickTest;

TEST_F(SamplingTest, SysBaseInformationAtOnceAndEachPeriodUntilStopped) {
  Start();
  EXPECT_EQ(Call("GetSysBaseInformation", R"({"status": true})").text, "{\n\t\"ret\" : true\n}\n");
  ASSERT_TRUE(WaitForEvents("sysBaseInformation", 3));
  Json::Value sample = Events("sysBaseInformation")[0];
  for (const char* member :
       {"osv", "cpu_usage", "cpu_usage_max", "mem_usage", "mem_free", "memratio", "mem", "cpu",
        "res", "guid", "current_cpuUsage", "current_memUsage"})
    EXPECT_TRUE(sample[member].isString()) << member;
  EXPECT_EQ(sample["res"].asString(), "0x0");  // no display
  EXPECT_EQ(sample["guid"].asString(), zarn_testing::FakeApiDelegate::kDeviceId);
  EXPECT_GT(std::stod(sample["mem"].asString()), 0);
  EXPECT_NE(sample["current_memUsage"].asString(), "4294967295");
  const std::string osv = sample["osv"].asString();
  EXPECT_TRUE(osv.size() > 4 &&
              (osv.substr(osv.size() - 4) == "_x64" || osv.substr(osv.size() - 4) == "_x86"))
      << osv;

  EXPECT_TRUE(Call("GetSysBaseInformation", R"({"status": false})").success);
  // Started again, twice: events resume.
  const size_t before = Events("sysBaseInformation").size();
  Call("GetSysBaseInformation", R"({"status": true})");
  Call("GetSysBaseInformation", R"({"status": true})");
  ASSERT_TRUE(WaitForEvents("sysBaseInformation", before + 4));
}

// The X screen's size, read over XCB, as xdpyinfo reports it.
TEST_F(SamplingTest, SamplesCarryTheScreenSizeOfTheDisplay) {
  zarn_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  environment_.Set("DISPLAY", xvfb.display());
  std::string dimensions;
  if (FILE* pipe = popen(("xdpyinfo -display " + xvfb.display()).c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
      const std::string text = line;
      const size_t at = text.find("dimensions:");
      if (at != std::string::npos) {
        std::istringstream words(text.substr(at + 11));
        words >> dimensions;
      }
    }
    pclose(pipe);
  }
  ASSERT_FALSE(dimensions.empty());
  Start();
  Call("GetSysBaseInformation", R"({"status": true})");
  ASSERT_TRUE(WaitForEvents("sysBaseInformation", 1));
  EXPECT_EQ(Events("sysBaseInformation")[0]["res"].asString(), dimensions);
}

TEST_F(SamplingTest, SysBaseInformationParameterErrorsEchoTheText) {
  Start();
  for (const char* params : {"{}", R"({"status": "yes"})", "{", R"({"state": true})"}) {
    zarn_testing::RecordedAnswer answer = Call("GetSysBaseInformation", params);
    EXPECT_EQ(answer.code, 2) << params;
    EXPECT_EQ(answer.text, params);
  }
}

TEST_F(SamplingTest, CpuMemInfoAnswersTheCacheAndRefreshesAtMostEveryTenSeconds) {
  zarn_testing::FakeClock clock;
  fennick::ToolEngine::SetClockForTesting(&clock);
  Start();
  auto refreshes = [this] {
    int count = 0;
    for (const std::string& line : LogLines())
      count += line == "[ISysWin::GetProcessMemory] start";
    return count;
  };
  // The answer is the cache as it stands when answered: empty, unless the refresh this call
  // started has stored its values first (a thread held up on a loaded machine or under a
  // sanitizer lets it). The refresh stores all its values at once, never a part of them.
  Json::Value first = Parse(Call("GetCurCpuMemInfo", "").text);
  if (first["mem_total"].asString() == "0.000000") {
    EXPECT_EQ(first["cpu_rate"].asString(), "0");
    EXPECT_EQ(first["cpuType"].asString(), "");
    EXPECT_EQ(first["gpu_used"].asString(), "NA");
    EXPECT_EQ(first["dpi"].asInt(), 0);
  } else {
    EXPECT_FALSE(first["cpuType"].asString().empty());
  }
  Json::Value later;
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    later = Parse(Call("GetCurCpuMemInfo", "").text);
    return later["mem_total"].asString() != "0.000000";
  }));
  EXPECT_FALSE(later["cpuType"].asString().empty());
  EXPECT_EQ(refreshes(), 1);
  clock.Advance(10001);
  // The first refresh stores its values before it ends: a call in between
  // answers the cache and starts none, so the page's later calls start it.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    Call("GetCurCpuMemInfo", "");
    return refreshes() == 2;
  }));
  Stop();
  fennick::ToolEngine::SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace fennick_test
