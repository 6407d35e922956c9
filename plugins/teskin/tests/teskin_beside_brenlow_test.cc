// Teskin and Brenlow loaded in one process over one media delegate, as an
// extension child loads them: a snapshot of Brenlow's local preview.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/base64.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/teskin/tests/teskin_test_support.h"
#include "testing/support/temp_folder.h"

namespace teskin_test {
namespace {

// Hands the media plug-in the snapshot host's media delegate.
class BrenlowHost : public zarn_testing::FakeExtensionHost {
 public:
  // Borrows the delegate from the snapshot host, which has to outlive this object. The test gets
  // that by declaring |teskin| before |brenlow|, as locals are destroyed in reverse order.
  explicit BrenlowHost(Corvane::ExtensionMediaStreamDelegateImpl* delegate) : delegate_(delegate) {}
  // Unloads here and not in the base destructor, because by then calls to the two getters below
  // would no longer reach these overrides.
  ~BrenlowHost() override { Unload(); }
  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override {
    return delegate_;
  }
  // Both getters give out one object, so what the media plug-in sends arrives where the snapshot
  // plug-in listens.
  zarn::extension::IExtensionMediaApplyDelegate* GetMediaApplyDelegate() override {
    return delegate_;
  }

 private:
  Corvane::ExtensionMediaStreamDelegateImpl* delegate_;
};

TEST(TeskinBesideBrenlow, SnapshotOfTheLocalPreviewShowsTheLocalPattern) {
  zarn_testing::TempFolder app_data;
  zarn_testing::ScopedEnvironment env;
  // Set before either plug-in loads, so both see the temporary folder from the start.
  env.Set("LOCALAPPDATA", app_data.path());
  MediaHost teskin;
  BrenlowHost brenlow(&teskin.delegate());
  ASSERT_EQ(teskin.Load(TESKIN_PLUGIN_PATH), zarn_testing::FakeExtensionHost::kLoaded)
      << teskin.load_error();
  ASSERT_EQ(teskin.Initialize(), 0);
  ASSERT_EQ(brenlow.Load(BRENLOW_PLUGIN_PATH), zarn_testing::FakeExtensionHost::kLoaded)
      << brenlow.load_error();
  ASSERT_EQ(brenlow.Initialize(), 0);
  const std::string start = R"({"appId": 7, "businessType": 2, "appSignature": ")" +
                            platform::base::Base64Encode(std::string(32, '\x05')) + "\"}";
  ASSERT_TRUE(brenlow.CallMethod("StartEngine", start)->First().success);
  ASSERT_TRUE(brenlow.CallMethod("StartPreview", R"({"idx":0})")->First().success);

  // The preview's frames carry this stream name, and their pattern is drawn from the same name.
  // The hash check below therefore ties the picture to the stream asked for.
  const std::string main_stream = "zegosim-local-main";
  auto snapshot = teskin.CallMethod(
      "TakeSnapshot", R"({"uiChnIndex":"nosupport","pszStreamID":")" + main_stream + "\"}");
  zarn_testing::RecordedAnswer answer = snapshot->First();
  SnapshotReading reading = ReadSnapshotAnswer(answer.success, answer.code, answer.text);
  ASSERT_TRUE(reading.success) << answer.text.substr(0, 200);
  EXPECT_EQ(reading.channel, main_stream);
  BmpHeader header = ReadBmpHeader(reading.bmp);
  // Three-plane frames give 24-bit files and four-byte pixels 32-bit ones, so this shows that the
  // preview came as I420.
  EXPECT_EQ(header.bits, 24);
  EXPECT_EQ(header.width, 640);
  EXPECT_EQ(header.height, 360);
  platform::test_pattern::PatternReading code = platform::test_pattern::ReadBmp(
      reinterpret_cast<const uint8_t*>(reading.bmp.data()), reading.bmp.size());
  ASSERT_TRUE(code.found);
  EXPECT_EQ(code.source_hash, platform::test_pattern::SourceHash(main_stream));

  // The media plug-in goes first: frames stop before the listener does.
  EXPECT_EQ(brenlow.Unload(), 0);
  EXPECT_EQ(teskin.Unload(), 0);
}

}  // namespace
}  // namespace teskin_test
