// Device checks before (or after) the lesson's RTC capturer, then a kill:
// after the recovery the objects alive at the kill, and only those, answer
// under their ids, and the lesson's capturer pushes again with its settings.
// A device check is CreateRtcCapture with deviceCheckerInit and a renderid,
// then CaptureDestroy. Checks under one renderid once left one creation
// record and many destroys, which the replay ran against the lesson's
// capturer; twenty checks under distinct renderids passed the capturer bound
// in the replay. The camera of a screen with camera destroyed alone once came
// back with its screen's creation.
#include <signal.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "plugins/lumeth/tests/lumeth_child_recovery_fixture.h"

namespace lumeth_child_test {
namespace {

// One object of a screen with camera that the page destroys alone before
// the kill.
enum class Alone { kNone, kCamera, kScreen };

struct DeviceCheckCase {
  const char* name;
  int checks;
  bool distinct_renderids;
  bool checks_after_lesson;  // the checks come once the lesson's capturer pushes
  const char* lesson_source = "camera";
  Alone destroyed_alone = Alone::kNone;
};

class DeviceCheckRecoveryTest : public LumethChildRecoveryTest,
                                public ::testing::WithParamInterface<DeviceCheckCase> {};

TEST_P(DeviceCheckRecoveryTest, OnlyTheObjectsAliveAtTheKillComeBack) {
  const DeviceCheckCase& c = GetParam();
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  LoadIntoFirstBrowser(f);
  if (HasFatalFailure())
    return;
  int request = 100;
  auto call = [&](const std::string& method, const std::string& params) {
    return PageCall(f, &request, method, params);
  };
  auto on = [](int id) { return "{\"classType\": 1, \"id\": " + std::to_string(id); };
  call("StartEngine", R"({"appId": "a"})");
  std::set<int> made;
  std::set<int> alive;
  auto device_checks = [&] {
    for (int i = 0; i < c.checks; ++i) {
      const std::string renderid = c.distinct_renderids ? "chk" + std::to_string(i) : "chk";
      const int id = call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": ")" +
                                                  renderid + R"(", "deviceCheckerInit": true})")["id"]
                         .asInt();
      ASSERT_GT(id, 0) << "check " << i;
      made.insert(id);
      call("StartPreview", on(id) + "}");
      call("CaptureDestroy", on(id) + "}");
    }
  };
  if (!c.checks_after_lesson) {
    device_checks();
    if (HasFatalFailure())
      return;
  }
  const Json::Value lesson_made = call(
      "CreateRtcCapture", std::string(R"({"classType": 1, "source": ")") + c.lesson_source +
                              R"(", "renderid": "rc1"})");
  const int lesson = lesson_made["id"].asInt();
  ASSERT_GT(lesson, 0);
  made.insert(lesson);
  alive.insert(lesson);
  // The camera of a screen with camera; the object destroyed alone, and the
  // one that pushes: the other.
  const int camera = lesson_made["camera_id"].asInt();
  int gone = 0;
  int pushing = lesson;
  if (c.destroyed_alone != Alone::kNone) {
    ASSERT_GT(camera, 0);
    made.insert(camera);
    alive.insert(camera);
    gone = c.destroyed_alone == Alone::kCamera ? camera : lesson;
    pushing = gone == camera ? lesson : camera;
  }
  call("SetCaptureStreamId", on(pushing) + R"(, "streamid": "lesson"})");
  call("StartPreview", on(pushing) + "}");
  call("StartPush", on(pushing) + "}");
  if (gone != 0) {
    call("StartPreview", on(gone) + "}");
    call("CaptureDestroy", on(gone) + "}");
    alive.erase(gone);
  }
  if (c.checks_after_lesson) {
    device_checks();
    if (HasFatalFailure())
      return;
  }
  // Killed once the writer has stored the page's last call, so every call
  // before it too; by then the store holds the records of what is alive and
  // of nothing else.
  call("SetUserName", R"({"userName": "last"})");
  const std::string store = f.data.Path("zarnclient/tarvolesk/extension_vorla_media.db");
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& row : StoredRecords(store)) {
      if (row.first == "vmExt_SetUserName")
        return true;
    }
    return false;
  }));
  // What stays of one object destroyed alone: the creation the other one
  // needs, and the destroy that undoes it.
  const std::string lesson_creation = "vmExt_CreateRtcCapture_" + std::to_string(lesson) + "_";
  const std::string destroy_alone = "vmExt_CaptureDestroy_" + std::to_string(gone);
  bool destroy_kept = false;
  for (const auto& row : StoredRecords(store)) {
    if (gone != 0 && (row.first.compare(0, lesson_creation.size(), lesson_creation) == 0 ||
                      row.first == destroy_alone)) {
      destroy_kept = destroy_kept || row.first == destroy_alone;
      continue;
    }
    for (int id : made) {
      const std::string suffix = "_" + std::to_string(id);
      if (!alive.count(id) && row.first.size() > suffix.size() &&
          row.first.compare(row.first.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ADD_FAILURE() << "a record of destroyed " << id << " is kept: " << row.first;
      }
    }
  }
  EXPECT_EQ(destroy_kept, gone != 0);
  const pid_t first = f.ChildOf("live");
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  pid_t child = 0;
  ASSERT_TRUE(WaitUntil([&] {
    child = f.ChildOf("live");
    return child != 0 && child != first;
  }));
  // A held call is answered once the replay ended.
  const Json::Value version = call("GetSDKVersion", "{}");
  EXPECT_FALSE(version.isNull());
  EXPECT_TRUE(SinkGets("recovery_end"));
  // Object by object: each id answers as it did at the kill (2 is "capture
  // not found").
  for (int id : made) {
    f.Call(++request, "live", "IsPreviewMute", on(id) + "}", f.harness.browser1);
    const auto answer = f.harness.browser1->AnswersFor(request, 1);
    ASSERT_EQ(answer.size(), 1u) << id;
    if (alive.count(id))
      EXPECT_NE(answer[0].code, 2) << id << " was alive: " << answer[0].text;
    else
      EXPECT_EQ(answer[0].code, 2) << id << " was destroyed";
  }
  // The lesson's capturer pushes again with its stream, made once (a screen
  // with camera is two of the SDK's capturers).
  const std::vector<std::string> replayed = SdkLinesOfChild(2);
  EXPECT_TRUE(Contains(replayed, "SetStreamId lesson"));
  EXPECT_TRUE(Contains(replayed, "StartPush"));
  int creations = 0;
  for (const std::string& line : replayed)
    creations += line.find("CreateRtcCapture") != std::string::npos;
  EXPECT_EQ(creations, camera > 0 ? 2 : 1) << ReadAll(sdk_log_);
}

const DeviceCheckCase kDeviceCheckCases[] = {
    {"NoCheck", 0, false, false},
    {"OneCheck", 1, false, false},
    {"TwoChecksOneRenderId", 2, false, false},
    {"TwoChecksDistinctRenderIds", 2, true, false},
    {"EightChecksOneRenderId", 8, false, false},
    {"EightChecksDistinctRenderIds", 8, true, false},
    {"TwentyChecksOneRenderId", 20, false, false},
    {"TwentyChecksDistinctRenderIds", 20, true, false},
    {"TwoChecksAfterTheLessonPushes", 2, false, true},
    {"ScreenWithCameraItsCameraDestroyedAlone", 0, false, false, "screenWithCamera",
     Alone::kCamera},
    {"TwoChecksThenScreenWithCameraItsCameraDestroyedAlone", 2, false, false, "screenWithCamera",
     Alone::kCamera},
    {"ScreenWithCameraItsScreenDestroyedAlone", 0, false, false, "screenWithCamera",
     Alone::kScreen},
};

INSTANTIATE_TEST_SUITE_P(Sequences,
                         DeviceCheckRecoveryTest,
                         ::testing::ValuesIn(kDeviceCheckCases),
                         [](const ::testing::TestParamInfo<DeviceCheckCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumeth_child_test
