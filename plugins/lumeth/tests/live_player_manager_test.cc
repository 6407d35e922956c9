// The live player manager made directly, for the creation the crash recovery
// uses: a preset id instead of the page's counter.
#include "plugins/lumeth/live_player_manager.h"

#include <gtest/gtest.h>

#include "plugins/lumeth/tests/lumeth_host_fixture.h"

namespace {

using LivePlayerManagerTest = LumethHostFixture;

TEST_F(LivePlayerManagerTest, PresetIdRaisesTheCounterForLaterPlayers) {
  lumeth::MediaWrap::GetInstance().initMediaService();
  lumeth::LivePlayerManager manager;
  const char kParams[] = R"({"x": 0, "y": 0, "width": 2, "height": 2, "renderid": ")";
  testing::RecordingMethodCallback restored;
  manager.CreatePlayer(std::string(kParams) + "r\"}", &restored, 150);
  EXPECT_EQ(restored.First().text, "{\n\t\"id\" : 150\n}\n");
  testing::RecordingMethodCallback page;
  manager.CreatePlayer(std::string(kParams) + "p\"}", &page);
  EXPECT_EQ(page.First().text, "{\n\t\"id\" : 151\n}\n");
  EXPECT_NE(manager.Find(150), nullptr);
  EXPECT_EQ(manager.size(), 2u);
  manager.DestroyAll();
  EXPECT_EQ(platform::media_sdk::script::CountObjects(
                platform::media_sdk::script::ObjectKind::kLivePlayer),
            0);
}

}  // namespace
