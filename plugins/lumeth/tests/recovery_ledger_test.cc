/*
 * Runs sequences of page calls through the ledger and checks which records a store would hold
 * afterwards. Call builds the record of one page call, Apply turns it into replace and remove
 * steps, and StoreModel carries those steps out in order. The ledger remembers which objects are
 * alive, so a creation, or a Seed with its record, has to come before the calls that name its id.
 * Other tests check the steps directly, the bounds on records and bytes, and the reading of ids
 * back out of creation keys.
 */
#include "plugins/lumeth/recovery_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "plugins/lumeth/recovery_records.h"

namespace lumeth {
namespace {

// Builds the record of one call. |created| and |camera| stand for the ids the call made; 0 means
// none.
BackupRecord Call(const std::string& method, const std::string& params, int created = 0,
                  int camera = 0) {
  BackupRecord record;
  record.method = method;
  record.params = params;
  record.created_id = created;
  record.created_camera_id = camera;
  // A creation is keyed by the ids it made, since its parameters can't name them:
  // CreateLiveCapture with 101 and 102 becomes vmExt_CreateLiveCapture_101_102. Other calls take
  // their suffix from the parameters, so StartPush with id 101 becomes vmExt_StartPush_101. The
  // shared capturer's creation has no id here and goes the second way too.
  record.key = IsCreationMethod(method) && created > 0
                   ? CreationKey(method, created, camera)
                   : kRecoveryKeyPrefix + method + RecoveryKeySuffix(params);
  return record;
}

// The store the ledger's steps leave: key -> data, in order of last replace.
class StoreModel {
 public:
  // Passes no place for a refused key, so a record the ledger turns down shows up here only as a
  // key missing from Keys().
  void Run(RecoveryLedger* ledger, const BackupRecord& record) {
    for (const StoreStep& step : ledger->Apply(record, nullptr)) {
      // Both kinds of step erase first. For a replace this keeps each key single and moves it to
      // the end, which gives the order Keys() returns.
      Erase(step.key);
      if (step.kind == StoreStep::Kind::kReplace)
        rows_.push_back({step.key, step.data});
    }
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& row : rows_)
      keys.push_back(row.first);
    return keys;
  }

 private:
  void Erase(const std::string& key) {
    for (auto it = rows_.begin(); it != rows_.end();) {
      // Erasing from a vector invalidates the iterator, so the loop goes on from the one erase
      // returns and steps forward itself only when the row stays.
      it = it->first == key ? rows_.erase(it) : it + 1;
    }
  }
  std::vector<std::pair<std::string, std::string>> rows_;
};

// Whatever creations and destroys came first, the store holds the records of
// the objects alive now and of nothing else.
TEST(RecoveryLedger, KeepsTheRecordsOfTheObjectsAliveOnly) {
  // |kept| is compared in order as well as in content. A screen and camera made by one call share
  // one creation record, so it stays while either is alive, with the destroy of the other kept
  // beside it. In the fourth case both are destroyed one after the other, and the creation, the
  // push urls and the camera's destroy all go, which leaves an empty list.
  struct Case {
    const char* name;
    std::vector<BackupRecord> calls;
    std::vector<std::string> kept;
  } const kCases[] = {
      {"two checks under one renderid, then the lesson's capturer",
       {Call("CreateRtcCapture", R"({"classType": 1, "renderid": "chk", "deviceCheckerInit": true})", 101),
        Call("StartPreview", R"({"classType": 1, "id": 101})"),
        Call("CaptureDestroy", R"({"classType": 1, "id": 101})"),
        Call("CreateRtcCapture", R"({"classType": 1, "renderid": "chk", "deviceCheckerInit": true})", 102),
        Call("CaptureDestroy", R"({"classType": 1, "id": 102})"),
        Call("CreateRtcCapture", R"({"classType": 1, "renderid": "rc1"})", 103),
        Call("SetCaptureStreamId", R"({"classType": 1, "id": 103, "streamid": "s"})"),
        Call("StartPreview", R"({"classType": 1, "id": 103})"),
        Call("StartPush", R"({"classType": 1, "id": 103})")},
       {"vmExt_CreateRtcCapture_103", "vmExt_SetCaptureStreamId_103", "vmExt_StartPreview_103",
        "vmExt_StartPush_103"}},
      {"a screen with camera, its camera destroyed with it",
       {Call("CreateLiveCapture", R"({"source": "screenWithCamera", "renderid": "s"})", 101, 102),
        Call("SetLiveCaptureCameraParam", R"({"id": 102, "width": 64})"),
        Call("SetAppId", R"({"appId": "a"})"),
        Call("DestroyLiveCapture", R"({"id": 101, "camera_id": 102})")},
       {"vmExt_SetAppId"}},
      {"a screen with camera, its camera destroyed alone: the creation stays for the screen, "
       "with the camera's destroy",
       {Call("CreateLiveCapture", R"({"source": "screenWithCamera", "renderid": "s"})", 101, 102),
        Call("SetLiveCaptureCameraParam", R"({"id": 102, "width": 64})"),
        Call("SetLiveCapturePushUrls", R"({"id": 101, "urls": "u"})"),
        Call("DestroyLiveCapture", R"({"id": 102})")},
       {"vmExt_CreateLiveCapture_101_102", "vmExt_SetLiveCapturePushUrls_101",
        "vmExt_DestroyLiveCapture_102"}},
      {"a screen with camera, its camera then its screen destroyed alone",
       {Call("CreateLiveCapture", R"({"source": "screenWithCamera", "renderid": "s"})", 101, 102),
        Call("SetLiveCapturePushUrls", R"({"id": 101, "urls": "u"})"),
        Call("DestroyLiveCapture", R"({"id": 102})"), Call("DestroyLiveCapture", R"({"id": 101})")},
       {}},
      {"an RTC screen with camera, its screen destroyed alone: the camera stays",
       {Call("CreateRtcCapture", R"({"classType": 1, "source": "screenWithCamera"})", 101, 102),
        Call("StartPush", R"({"classType": 1, "id": 101})"),
        Call("SetCaptureStreamId", R"({"classType": 1, "id": 102, "streamid": "c"})"),
        Call("CaptureDestroy", R"({"classType": 1, "id": 101})")},
       {"vmExt_CreateRtcCapture_101_102", "vmExt_SetCaptureStreamId_102",
        "vmExt_CaptureDestroy_101"}},
      {"players destroyed and one left",
       {Call("CreateRtcPlayer", R"({"renderid": "a"})", 101),
        Call("CreateLivePlayer", R"({"renderid": "b"})", 102),
        Call("Play", R"({"id": 101})"), Call("PlayDestroy", R"({"id": 101})"),
        Call("SetLivePlayerUrl", R"({"id": 102, "url": "u"})")},
       {"vmExt_CreateLivePlayer_102", "vmExt_SetLivePlayerUrl_102"}},
      {"a destroy of another kind takes nothing",
       {Call("CreateRtcCapture", R"({"classType": 1, "renderid": "rc1"})", 101),
        Call("StartPush", R"({"classType": 1, "id": 101})"),
        Call("DestroyLivePlayer", R"({"id": 101})"), Call("PlayDestroy", R"({"id": 101})"),
        Call("DestroyLiveCapture", R"({"id": 101})")},
       {"vmExt_CreateRtcCapture_101", "vmExt_StartPush_101"}},
      {"the shared capturer destroyed, with the calls that named it",
       {Call("CreateRtcCapture", R"({"classType": 0})"),
        Call("SetCaptureStreamId", R"({"classType": 0, "streamid": "s"})"),
        Call("StartPush", R"({"classType": 0})"), Call("SetAppId", R"({"appId": "a"})"),
        Call("CaptureDestroy", R"({"classType": 0})")},
       {"vmExt_SetAppId"}},
      {"the engine destroyed takes every object",
       {Call("SetAppId", R"({"appId": "a"})"),
        Call("CreateLivePlayer", R"({"renderid": "b"})", 101),
        Call("SetLivePlayerUrl", R"({"id": 101, "url": "u"})"), Call("DestroyEngine", "")},
       {"vmExt_SetAppId"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Ids start again at 101 in every case, so ledger and store must be new, or an object left
    // alive by one case would be taken for the next one's.
    RecoveryLedger ledger;
    StoreModel store;
    for (const BackupRecord& call : c.calls)
      store.Run(&ledger, call);
    EXPECT_EQ(store.Keys(), c.kept);
    // The ledger's own count must agree with the store built from its steps; a difference would
    // mean that it changed its records without returning the step, or the other way round.
    EXPECT_EQ(ledger.records(), c.kept.size());
  }
}

// A recovered process goes on from the crashed one's records: destroying a
// recovered object takes its records out.
TEST(RecoveryLedger, ASeededObjectsRecordsLeaveWithIt) {
  RecoveryLedger ledger;
  ledger.Seed({{"vmExt_CreateRtcCapture_101_102", "{}"},
               {"vmExt_StartPush_101", "{}"},
               {"vmExt_SetAppId", "{}"}});
  // A second Seed adds to the first: the water mark record has to leave with object 101, whose
  // creation came in the earlier batch.
  ledger.Seed({{"vmExt_AddWaterMark_101", "{}"}});
  std::vector<std::string> removed;
  for (const StoreStep& step :
       ledger.Apply(Call("CaptureDestroy", R"({"classType": 1, "id": 101, "camera_id": 102})"),
                    nullptr)) {
    EXPECT_EQ(step.kind, StoreStep::Kind::kRemove);
    removed.push_back(step.key);
  }
  // The creation leaves first: a kill between the removals never leaves the
  // object to be made again.
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0], "vmExt_CreateRtcCapture_101_102");
  // Only the creation's place is fixed. The other two may leave in either order, so the keys are
  // sorted before the whole set is compared.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"vmExt_AddWaterMark_101",
                                               "vmExt_CreateRtcCapture_101_102",
                                               "vmExt_StartPush_101"}));
  // Four records were seeded and three removed; SetAppId belongs to no object and stays.
  EXPECT_EQ(ledger.records(), 1u);
}

// A recovered process whose store holds a camera destroyed alone: the camera
// is no object of it, and the screen's destroy takes the creation and the
// camera's destroy with it.
TEST(RecoveryLedger, ASeededCameraDestroyedAloneStaysDestroyed) {
  RecoveryLedger ledger;
  // The creation key alone would make both 101 and 102 alive. The destroy record is what tells the
  // ledger that 102 is gone.
  ledger.Seed({{"vmExt_CreateLiveCapture_101_102", "{}"},
               {"vmExt_SetLiveCapturePushUrls_101", "{}"},
               {"vmExt_DestroyLiveCapture_102", R"({"id": 102})"}});
  // A call on the camera names no object: it keys no record of its own.
  StoreModel store;
  store.Run(&ledger, Call("SetLiveCaptureCameraParam", R"({"id": 102, "width": 64})"));
  // The key has no _102 at its end. With one, the record would look like that of a living camera.
  EXPECT_EQ(store.Keys(), (std::vector<std::string>{"vmExt_SetLiveCaptureCameraParam"}));
  std::vector<std::string> removed;
  for (const StoreStep& step : ledger.Apply(Call("DestroyLiveCapture", R"({"id": 101})"), nullptr)) {
    EXPECT_EQ(step.kind, StoreStep::Kind::kRemove);
    removed.push_back(step.key);
  }
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0], "vmExt_CreateLiveCapture_101_102");
  // Three seeded records and the camera call make four. The screen's destroy takes the three
  // seeded ones, and the call filed without an id is left.
  EXPECT_EQ(ledger.records(), 1u);
}

// Past the count, the byte or the unowned bound a new record is not kept; a
// kept key may still change; an id that names no object keys nothing of its
// own; a destroy makes room again.
TEST(RecoveryLedger, RecordsPastTheBoundsAreNotKept) {
  // At most 4 records and 400 bytes in all, of which records without an object may take 1 record
  // and 100 bytes. The first SetAppId fails on the 100 bytes, since its value alone is that long,
  // and SetUserName fails because the shorter SetAppId already holds the one place. Volume for 102
  // would be the fifth record. The 400-character url has a key that is already kept, so it fails
  // on bytes, not on the count.
  RecoveryLedger ledger(LedgerBounds{4, 400, 1, 100});
  struct Step {
    BackupRecord call;
    const char* refused;  // "" when kept
  } const kSteps[] = {
      {Call("CreateLivePlayer", R"({"renderid": "a"})", 101), ""},
      {Call("SetAppId", "{\"appId\": \"" + std::string(100, 'a') + "\"}"), "vmExt_SetAppId"},
      {Call("SetAppId", R"({"appId": "a"})"), ""},
      {Call("SetUserName", R"({"userName": "n"})"), "vmExt_SetUserName"},
      {Call("SetLivePlayerUrl", R"({"id": 101, "url": "u"})"), ""},
      {Call("SetUserId", R"({"id": "u1", "userId": "u"})"), "vmExt_SetUserId"},
      {Call("CreateLivePlayer", R"({"renderid": "b"})", 102), ""},
      {Call("SetLivePlayerVolume", R"({"id": 102})"), "vmExt_SetLivePlayerVolume_102"},
      {Call("SetLivePlayerUrl", "{\"id\": 101, \"url\": \"" + std::string(400, 'x') + "\"}"),
       "vmExt_SetLivePlayerUrl_101"},
      {Call("SetLivePlayerUrl", R"({"id": 101, "url": "v"})"), ""},
      {Call("DestroyLivePlayer", R"({"id": 102})"), ""},
      {Call("SetLivePlayerVolume", R"({"id": 101})"), ""},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.call.method + " " + step.call.params.substr(0, 40));
    std::string refused;
    // The steps build on each other, so their order matters: destroying 102 frees the place that
    // the volume call for 101 then takes.
    const auto steps = ledger.Apply(step.call, &refused);
    EXPECT_EQ(refused, step.refused);
    // A refused call must give no steps at all, so the store keeps the value it had under that
    // key. The url "u" therefore survives the oversized one until "v" replaces it.
    EXPECT_EQ(steps.empty(), !refused.empty());
  }
  EXPECT_EQ(ledger.records(), 4u);
}

// Records without an object have a share of their own in records and in
// bytes: however many or however large, they never refuse a live object's.
TEST(RecoveryLedger, RecordsWithoutAnObjectNeverRefuseAnObjects) {
  RecoveryLedger ledger;
  // Object 101 must really be kept, or the calls on it further down would count as records without
  // an object and the test would prove nothing.
  ASSERT_FALSE(ledger.Apply(Call("CreateRtcCapture", R"({"classType": 1, "renderid": "rc1"})", 101),
                            nullptr)
                   .empty());
  const std::string user(4200, 'u');
  size_t refused_count = 0;
  // Different renderids, r0 to r494, let the records pile up instead of replacing one another.
  // Together the user ids come to 495 * 4200 = 2079000 bytes, enough to run into the bound for
  // such records.
  for (int i = 0; i < 495; ++i) {
    std::string refused;
    ledger.Apply(Call("SetUserId", "{\"renderid\": \"r" + std::to_string(i) +
                                       "\", \"userId\": \"" + user + "\"}"),
                 &refused);
    refused_count += !refused.empty();
  }
  EXPECT_GT(refused_count, 0u);
  // The total also counts the creation record of 101, which is not part of the unowned share; the
  // 4096 leaves room for it.
  EXPECT_LE(ledger.bytes(), kMaxUnownedBytes + 4096);
  for (const char* method : {"SetCaptureStreamId", "StartPreview", "StartPush"}) {
    std::string refused;
    EXPECT_FALSE(
        ledger.Apply(Call(method, R"({"classType": 1, "id": 101, "streamid": "lesson"})"), &refused)
            .empty())
        << method;
    EXPECT_EQ(refused, "") << method;
  }
  // Over a lesson of capturers made and destroyed, and of the shared one,
  // what is kept returns to what one of them holds.
  const size_t records = ledger.records();
  const size_t bytes = ledger.bytes();
  int id = 101;
  for (int cycle = 0; cycle < 100; ++cycle) {
    // Left without its closing brace, so that each use can end the object or add members to it.
    const std::string on = R"({"classType": 1, "id": )" + std::to_string(id);
    ledger.Apply(Call("CaptureDestroy", on + "}"), nullptr);
    // The shared capturer is made, used and destroyed inside each cycle, so it must add nothing to
    // the totals compared at the end.
    ledger.Apply(Call("CreateRtcCapture", R"({"classType": 0})"), nullptr);
    ledger.Apply(Call("StartPush", R"({"classType": 0})"), nullptr);
    ledger.Apply(Call("CaptureDestroy", R"({"classType": 0})"), nullptr);
    ++id;
    const std::string next = R"({"classType": 1, "id": )" + std::to_string(id);
    ledger.Apply(Call("CreateRtcCapture", R"({"classType": 1, "renderid": "rc1"})", id), nullptr);
    for (const char* method : {"SetCaptureStreamId", "StartPreview", "StartPush"}) {
      std::string refused;
      ledger.Apply(Call(method, next + R"(, "streamid": "lesson"})"), &refused);
      ASSERT_EQ(refused, "") << cycle << " " << method;
    }
  }
  EXPECT_EQ(ledger.records(), records);
  // Equal bytes depend on equal lengths. The ids run from 101 to 201, always three digits, and the
  // parameters are otherwise the same text as before the loop. With enough cycles to reach id 1000
  // the sizes would differ without anything being left behind.
  EXPECT_EQ(ledger.bytes(), bytes);
}

TEST(RecoveryLedger, CreationKeysCarryTheirIds) {
  int id = 0, camera = 0;
  EXPECT_TRUE(CreationIds(CreationKey("CreateRtcCapture", 101, 0), &id, &camera));
  EXPECT_EQ(id, 101);
  EXPECT_EQ(camera, 0);
  EXPECT_TRUE(CreationIds(CreationKey("CreateLiveCapture", 105, 106), &id, &camera));
  EXPECT_EQ(id, 105);
  EXPECT_EQ(camera, 106);
  // In turn: an id that is no number, no id at all, a method that creates nothing, a camera id
  // that is no number, and an id above 2147483647, the largest int.
  for (const char* key : {"vmExt_CreateLivePlayer_p1", "vmExt_CreateRtcCapture",
                          "vmExt_StartPush_101", "vmExt_CreateRtcCapture_1_x",
                          "vmExt_CreateRtcCapture_9999999999"}) {
    EXPECT_FALSE(CreationIds(key, &id, &camera)) << key;
  }
}

}  // namespace
}  // namespace lumeth
