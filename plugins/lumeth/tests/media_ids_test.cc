/*
 * Checks the process-wide id counter and the bounded registry that maps an id to its kind, first
 * each alone and then through the live, RTC and player managers. The manager test creates and
 * destroys objects over and over, and after each round compares the registry's size with the size
 * it had at the start. A destroy path that forgets one row therefore shows up as growth in the
 * first round that runs it.
 */
#include "plugins/lumeth/media_ids.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/rtc_capture_manager.h"
#include "plugins/lumeth/rtc_player_manager.h"
#include "plugins/lumeth/tests/lumeth_host_fixture.h"

namespace {

// The counter is process-wide: this one test owns it.
TEST(MediaIds, CounterStartsAt101AndRestoredIdsMoveIt) {
  EXPECT_EQ(lumeth::NextMediaObjectId(), 101);
  EXPECT_EQ(lumeth::NextMediaObjectId(), 102);
  lumeth::RaiseMediaObjectId(150);  // a restored object
  // Raising to 150 marks 150 as used, so the next id is 151 and not 150.
  EXPECT_EQ(lumeth::NextMediaObjectId(), 151);
  lumeth::RaiseMediaObjectId(120);  // lower: the counter stays
  EXPECT_EQ(lumeth::NextMediaObjectId(), 152);

  // Threads creating and restoring at once never share an id.
  std::vector<std::thread> threads;
  // One list for each thread, all made before the first thread starts, so each thread appends to
  // its own list and no lock is needed.
  std::vector<std::vector<int>> ids(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // The first thread also raises the counter, to 152, 162 and so on up to 642, while the
        // others draw ids. Some raises land below the counter and some may land above it; neither
        // may make an id come out twice.
        if (t == 0 && i % 10 == 0)
          lumeth::RaiseMediaObjectId(152 + i);
        ids[t].push_back(lumeth::NextMediaObjectId());
      }
    });
  }
  // The lists may be read only after every thread has been joined.
  for (auto& thread : threads)
    thread.join();
  std::set<int> unique;
  for (const auto& list : ids)
    unique.insert(list.begin(), list.end());
  // Four threads draw 500 ids each. A repeated id would collapse in the set and leave fewer than
  // 2000.
  EXPECT_EQ(unique.size(), 2000u);
}

TEST(MediaIds, RegistryRows) {
  lumeth::MediaIdRegistry registry;
  // Ids 1 and 2 have their kinds in a fresh registry, before any Add.
  EXPECT_EQ(registry.KindOf(1), "player");
  EXPECT_EQ(registry.KindOf(2), "capturer");
  registry.Add(101, "capturer");
  EXPECT_EQ(registry.KindOf(101), "capturer");
  registry.Remove(101);
  // An unknown id answers with an empty string, not with an error.
  EXPECT_EQ(registry.KindOf(101), "");
}

// Past its bound a new id is not added; an id already there still changes
// kind, and a removal makes room again.
TEST(MediaIds, RegistryBound) {
  // The rows for ids 1 and 2 count towards the bound: with a bound of 4, adding 101 and 102 fills
  // the registry, so 103 is refused and the size stays 4.
  lumeth::MediaIdRegistry registry(4);
  EXPECT_TRUE(registry.Add(101, "capturer"));
  EXPECT_TRUE(registry.Add(102, "player"));
  EXPECT_FALSE(registry.Add(103, "player"));
  EXPECT_EQ(registry.KindOf(103), "");
  EXPECT_EQ(registry.size(), 4u);
  // The registry is full here, but 102 already has a row, so Add changes its kind and needs no
  // room.
  EXPECT_TRUE(registry.Add(102, "capturer"));
  EXPECT_EQ(registry.KindOf(102), "capturer");
  registry.Remove(101);
  EXPECT_TRUE(registry.Add(103, "player"));
}

// Every way an object leaves its manager takes its registry rows with it:
// a page that makes and destroys objects all lesson long leaves the registry
// as it found it, whichever objects and destroy calls it uses.
using MediaIdRegistryTest = LumethHostFixture;

TEST_F(MediaIdRegistryTest, EveryDestroyPathDropsItsIds) {
  // Clears the display settings inherited from the environment, so the run doesn't depend on the
  // desktop it is started from. The change holds for the whole process, not just for this test.
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  lumeth::MediaWrap::GetInstance().initMediaService();
  lumeth::LiveCaptureManager live;
  lumeth::RtcCaptureManager rtc;
  lumeth::RtcPlayerManager players;
  using Callback = zarn::extension::IExtensionMethodCallback;
  // What a creation answered: its id and its camera's (0 for none).
  struct Made {
    int id = 0;
    int camera_id = 0;
  };
  // A missing "camera_id" reads as a JSON null, whose asInt() is 0, so an object without a camera
  // needs no case of its own.
  auto made_of = [](zarn_testing::RecordingMethodCallback& answer) {
    const Json::Value value = Parsed(answer.First().text);
    return Made{value["id"].asInt(), value["camera_id"].asInt()};
  };
  // Takes the destroy call as a function, so the live and the RTC manager share one check that the
  // destroy succeeded.
  auto destroy = [](const std::function<void(const std::string&, Callback*)>& call,
                    const std::string& params) {
    zarn_testing::RecordingMethodCallback answer;
    call(params, &answer);
    EXPECT_TRUE(answer.First().success) << params;
  };
  auto live_destroy = [&](const std::string& params) {
    destroy([&](const std::string& p, Callback* c) { live.DestroyCapturer(p, c); }, params);
  };
  auto rtc_destroy = [&](const std::string& params) {
    destroy([&](const std::string& p, Callback* c) { rtc.DestroyCapturer(p, c); }, params);
  };
  auto id = [](int value) { return std::to_string(value); };
  struct Case {
    const char* name;
    // The round number goes into the renderid, so round 7 of a live row uses "l7". Later rows use
    // the same names again, which relies on the earlier objects being gone.
    std::function<void(int round)> make_and_destroy;
  };
  const Case kCases[] = {
      {"live camera",
       [&](int round) {
         zarn_testing::RecordingMethodCallback made;
         live.CreateCapturer(R"({"source": "camera", "renderid": "l)" + id(round) + "\"}", &made);
         live_destroy(R"({"id": )" + id(made_of(made).id) + "}");
       }},
      {"live screen with camera, both in one destroy",
       [&](int round) {
         zarn_testing::RecordingMethodCallback made;
         live.CreateCapturer(R"({"source": "screenWithCamera", "renderid": "l)" + id(round) + "\"}",
                             &made);
         const Made ids = made_of(made);
         // One request names both ids and must drop both rows.
         live_destroy(R"({"id": )" + id(ids.id) + R"(, "camera_id": )" + id(ids.camera_id) + "}");
       }},
      {"live screen with camera, the camera alone first",
       [&](int round) {
         zarn_testing::RecordingMethodCallback made;
         live.CreateCapturer(R"({"source": "screenWithCamera", "renderid": "l)" + id(round) + "\"}",
                             &made);
         const Made ids = made_of(made);
         // With the camera already gone, the screen's own id must still be accepted by the second
         // destroy.
         live_destroy(R"({"id": )" + id(ids.camera_id) + "}");
         live_destroy(R"({"id": )" + id(ids.id) + "}");
       }},
      {"rtc camera",
       [&](int round) {
         zarn_testing::RecordingMethodCallback made;
         rtc.CreateCapturer(
             R"({"classType": 1, "source": "camera", "renderid": "r)" + id(round) + "\"}", &made);
         // The RTC calls carry the same "classType" in the creation and in the destroy.
         rtc_destroy(R"({"classType": 1, "id": )" + id(made_of(made).id) + "}");
       }},
      {"rtc screen with camera, both in one destroy",
       [&](int round) {
         zarn_testing::RecordingMethodCallback made;
         rtc.CreateCapturer(
             R"({"classType": 1, "source": "screenWithCamera", "renderid": "r)" + id(round) + "\"}",
             &made);
         const Made ids = made_of(made);
         rtc_destroy(R"({"classType": 1, "id": )" + id(ids.id) + R"(, "camera_id": )" +
                     id(ids.camera_id) + "}");
       }},
      {"rtc screen with camera, the camera alone first",
       [&](int round) {
         zarn_testing::RecordingMethodCallback made;
         rtc.CreateCapturer(
             R"({"classType": 1, "source": "screenWithCamera", "renderid": "r)" + id(round) + "\"}",
             &made);
         const Made ids = made_of(made);
         rtc_destroy(R"({"classType": 1, "id": )" + id(ids.camera_id) + "}");
         rtc_destroy(R"({"classType": 1, "id": )" + id(ids.id) + "}");
       }},
      {"rtc player",
       [&](int round) {
         zarn_testing::RecordingMethodCallback made;
         players.CreateRtcPlayer(
             R"({"pos": {"x": 0, "y": 0, "width": 4, "height": 4}, "renderid": "p)" + id(round) +
                 "\"}",
             &made);
         zarn_testing::RecordingMethodCallback destroyed;
         players.PlayDestroy(R"({"id": )" + id(made_of(made).id) + "}", &destroyed);
         // PlayDestroy reports its result in the "ret" of its text, so this row reads the answer
         // itself and doesn't use the shared destroy helper.
         EXPECT_EQ(Parsed(destroyed.First().text)["ret"], true);
       }},
  };
  lumeth::MediaIdRegistry& registry = lumeth::MediaIdRegistry::Instance();
  // Measured and not assumed, because the instance is shared and already holds rows of its own.
  const size_t before = registry.size();
  // Far more rounds than the registry's bound: a path that leaves a row
  // behind grows it past where it started.
  constexpr int kRounds = 2 * static_cast<int>(lumeth::kMaxMediaIds);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < kRounds; ++round) {
      c.make_and_destroy(round);
      // ASSERT ends the test at the first round that leaves a row, so the message names that round
      // and later rows don't fail for the same reason.
      ASSERT_EQ(registry.size(), before) << "round " << round;
    }
  }
  // The shutdown of each manager drops the rows of what is still alive.
  zarn_testing::RecordingMethodCallback a, b, c;
  live.CreateCapturer(R"({"source": "screenWithCamera", "renderid": "end"})", &a);
  rtc.CreateCapturer(R"({"classType": 1, "source": "screenWithCamera", "renderid": "end"})", &b);
  players.CreateRtcPlayer(R"({"pos": {"x": 0, "y": 0, "width": 4, "height": 4}, "renderid": "end"})",
                          &c);
  // Five new rows: a screen and a camera from the live manager, the same two from the RTC manager,
  // and one player.
  EXPECT_EQ(registry.size(), before + 5);
  live.UnInit();
  rtc.UnInit();
  players.UnInit();
  EXPECT_EQ(registry.size(), before);
}

}  // namespace
