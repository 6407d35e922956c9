// The real libTeskin.so loaded the way the client loads it, over the core's
// media delegate.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/test_pattern/test_pattern.h"
#include "plugins/teskin/tests/teskin_test_support.h"
#include "testing/support/exported_symbols.h"

namespace teskin_test {
namespace {

TEST(TeskinPlugin, ExportsGetIExtensionOnly) {
  EXPECT_EQ(zarn_testing::ExportedSymbols(TESKIN_PLUGIN_PATH),
            std::set<std::string>{"GetIExtension"});
}

TEST(TeskinPlugin, LoadedPluginSnapshotsAStreamAndUnloadsCleanly) {
  MediaHost host;
  ASSERT_EQ(host.Load(TESKIN_PLUGIN_PATH), zarn_testing::FakeExtensionHost::kLoaded)
      << host.load_error();
  ASSERT_EQ(host.Initialize(), 0);
  platform::test_pattern::PatternSpec spec;
  spec.source = "s1";
  platform::test_pattern::I420Picture picture;
  ASSERT_TRUE(platform::test_pattern::MakeI420(spec, 320, 240, &picture));
  {
    FrameProducer producer(&host.delegate(), "s1", picture);
    auto snapshot =
        host.CallMethod("TakeSnapshot", R"({"uiChnIndex":"nosupport","pszStreamID":"s1"})");
    zarn_testing::RecordedAnswer answer = snapshot->First();
    SnapshotReading reading = ReadSnapshotAnswer(answer.success, answer.code, answer.text);
    ASSERT_TRUE(reading.success) << answer.text;
    platform::test_pattern::PatternReading code = platform::test_pattern::ReadBmp(
        reinterpret_cast<const uint8_t*>(reading.bmp.data()), reading.bmp.size());
    EXPECT_TRUE(code.found);
    EXPECT_EQ(platform::test_pattern::SourceHash("s1"), code.source_hash);
    EXPECT_TRUE(host.CallMethod("AddListener", "{}")->First().success);
    // The listener goes with Uninitialize while frames still come; the
    // library can then be unloaded under them.
    EXPECT_EQ(host.Uninitialize(), 0);
    EXPECT_EQ(host.Unload(), 0);
  }
  // The log shows the request as the page sent it, and never image data.
  bool request_logged = false;
  for (const zarn_testing::RecordedLogLine& line : host.api().log_lines()) {
    if (line.text ==
        R"(MAExtensionEngine::TakeSnapshot:{"uiChnIndex":"nosupport","pszStreamID":"s1"})")
      request_logged = line.level == 3;
    EXPECT_LT(line.text.size(), 100u) << line.text.substr(0, 100);
  }
  EXPECT_TRUE(request_logged);
}

}  // namespace
}  // namespace teskin_test
