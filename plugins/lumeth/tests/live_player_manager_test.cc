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
  // Player ids come from one counter for the whole process, so the preset id
  // lies above any id the tests before this one can have handed out.
  zarn_testing::RecordingMethodCallback restored;
  manager.CreatePlayer(std::string(kParams) + "r\"}", &restored, 50000000);
  EXPECT_EQ(restored.First().text, "{\n\t\"id\" : 50000000\n}\n");
  zarn_testing::RecordingMethodCallback page;
  manager.CreatePlayer(std::string(kParams) + "p\"}", &page);
  EXPECT_EQ(page.First().text, "{\n\t\"id\" : 50000001\n}\n");
  EXPECT_NE(manager.Find(50000000), nullptr);
  EXPECT_EQ(manager.size(), 2u);
  manager.DestroyAll();
  EXPECT_EQ(platform::media_sdk::script::CountObjects(
                platform::media_sdk::script::ObjectKind::kLivePlayer),
            0);
}

}  // namespace
