// The engine's method table and its external entries through the real
// libLumeth.so.
#include <dlfcn.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/lumeth/method_table.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "testing/support/wait_until.h"

namespace {

using EngineTableTest = LumethPluginFixture;

TEST_F(EngineTableTest, EveryNameIsFoundAfterAnotherInitialize) {
  std::set<std::string> names;
  for (const lumeth::MethodEntry& entry : lumeth::MethodEntries())
    names.insert(entry.name);
  ASSERT_EQ(lumeth::MethodEntries().size(), 224u);
  // The set drops duplicates, so equal sizes prove that no two entries share a name.
  ASSERT_EQ(names.size(), 224u);
  Start();
  ASSERT_TRUE(Call("StartEngine", "{\"appId\": \"a\"}").success);
  ASSERT_EQ(host_->Uninitialize(), 0);
  ASSERT_EQ(host_->Initialize(), 0);
  // Code 1 with an empty text is the answer to an unknown name. Other failures pass, since "{}"
  // lacks what many methods need, and so does no answer at all.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Every handler answers on the calling thread, if at all.
    for (const zarn_testing::RecordedAnswer& answer : host_->CallMethod(name, "{}")->answers())
      EXPECT_FALSE(!answer.success && answer.code == 1 && answer.text.empty());
  }
  // Lookup is case-sensitive: the entry is IsLivePlayerMute. This also confirms the answer that
  // the loop above rules out.
  const zarn_testing::RecordedAnswer wrong_case = Call("isLivePlayerMute", "{}");
  EXPECT_EQ(wrong_case.code, 1);
  EXPECT_EQ(wrong_case.text, "");
}

TEST_F(EngineTableTest, ParamsLinesUseTheirLogNamesAndHideStreamKeys) {
  Start();
  host_->CallMethod("IsLivePlayerMute", "{\"id\": 1}");
  host_->CallMethod("GetLiveCaptureSpeakerVolume", "{}");
  host_->CallMethod("SetLivePlayerUrl", "{\"url\": \"rtmp://h/live/s?key=secret\"}");
  host_->CallMethod("IsEnableFackeDevice", "{}");
  const std::vector<std::string> lines = LogTexts();
  auto has = [&](const std::string& text) {
    for (const std::string& line : lines)
      if (line == text)
        return true;
    return false;
  };
  // Whole lines are compared, so the odd spellings in the log names are part of what is checked.
  EXPECT_TRUE(has("[MediaStreamEngin::OnCallMethod_IsLivePlayerMute] params: {\"id\": 1}"));
  EXPECT_TRUE(has("[MediaStreamEngine::OnCallMethod_GetLivaCaptureSpeakerVolume] params: {}"));
  EXPECT_TRUE(
      has("[MediaStreamEngine::OnCallMethod_SetLivePlayerUrl] params: "
          "{\"url\": \"rtmp://h/live/s?…\"}"));
  // The key must be missing from every line, not just the params line, and IsEnableFackeDevice
  // must leave no params line.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("OnCallMethod_IsEnableFackeDevice"), std::string::npos) << line;
  }
}

TEST_F(EngineTableTest, ExportsRacingDestroyEngineAndUninitializeAreDropped) {
  Start();
  // RTLD_NOLOAD yields the copy that is already loaded, or null, so the exports act on the same
  // state as the host's extension.
  void* handle = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  using VideoEntry = int (*)(uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int);
  using AudioEntry = int (*)(int, int, int, int, int, int, int, int, int);
  auto video = reinterpret_cast<VideoEntry>(dlsym(handle, "SetVideoData"));
  auto audio = reinterpret_cast<AudioEntry>(dlsym(handle, "SetAudioData"));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  std::vector<uint8_t> y(64 * 48), u(32 * 24), v(32 * 24);
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::thread pusher([&] {
    while (!stop) {
      EXPECT_EQ(video(y.data(), u.data(), v.data(), 64, 32, 32, 64, 48), 0);
      // A null Y plane also returns 0, so the result does not tell a dropped frame from a taken
      // one.
      EXPECT_EQ(video(nullptr, u.data(), v.data(), 64, 32, 32, 64, 48), 0);
      EXPECT_EQ(audio(1, 16000, 1, 320, 0, 0, 0, 0, 0), 0);
      ++pushed;
    }
  });
  for (int cycle = 0; cycle < 5; ++cycle) {
    const int before = pushed;
    // Three more rounds must finish first, so that each teardown meets a pusher that is really
    // running.
    if (!zarn_testing::WaitUntil([&] { return pushed >= before + 3; })) {
      ADD_FAILURE() << "no frames pushed in cycle " << cycle;
      // Leaves the loop, not the test, so that the pusher is still stopped and joined; destroying
      // a joinable std::thread would end the process.
      break;
    }
    Call("DestroyEngine", "");
    ASSERT_EQ(host_->Uninitialize(), 0);
    ASSERT_EQ(host_->Initialize(), 0);
  }
  stop = true;
  pusher.join();
  // Released only after the join, because the pusher calls through pointers into this library.
  dlclose(handle);
}

}  // namespace
