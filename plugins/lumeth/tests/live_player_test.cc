// The live players through the real libLumeth.so on the simulated SDK: the
// page operations, the statuses and events, frames from a pushing capturer
// and still pictures.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "platform/base/json.h"

namespace {

namespace script = platform::media_sdk::script;
namespace sdk = VantorMediaSdk;

// Runs the live players with nothing moving on its own: frames come when a test delivers them and
// statuses when it injects them, so each expected event or frame has one known cause. Tests act
// through page calls, steer the SDK through the script functions, then read what the host
// recorded. The events arrive later than the calls that cause them, hence the bounded waits.
class LivePlayerTest : public LumethPluginFixture {
 protected:
  // Both script settings come before Start, so the plugin never runs with automatic frames or
  // statuses that would mix with the injected ones.
  void SetUp() override {
    LumethPluginFixture::SetUp();
    script::SetFrameMode(script::FrameMode::kStepped);
    script::SetAutomaticStatuses(false);
    Start();
  }
  // The capturer was made by the test directly in the SDK, so no page call releases it. It goes
  // before the base class tears down the rest, and stays null in tests that never push.
  void TearDown() override {
    if (capture_)
      capture_->Destroy();
    LumethPluginFixture::TearDown();
  }

  // A player made by the page; its id, or -1.
  int CreatePlayer(const std::string& renderid) {
    const zarn_testing::RecordedAnswer answer = Call(
        "CreateLivePlayer",
        R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": ")" + renderid + "\"}");
    Json::Value value;
    // The success check comes first because the text of a refusal is a plain message, not JSON. An
    // answer without an integer id also ends as -1.
    if (!answer.success || !platform::base::ParseJson(answer.text, &value) || !value["id"].isInt())
      return -1;
    return value["id"].asInt();
  }
  // The object is left open on purpose: callers append more members or just the closing brace, so
  // Id(101) + "}" gives {"id": 101}.
  std::string Id(int id) { return "{\"id\": " + std::to_string(id); }

  // The data of every event of that name so far.
  std::vector<Json::Value> Events(const std::string& name) {
    // The list is built anew from everything the host has recorded, in order, so counts grow over
    // a test and callers must expect totals, not new events. Name and data are separate JSON
    // texts; an entry where either fails to parse is skipped, not reported.
    std::vector<Json::Value> found;
    for (const zarn_testing::RecordedEvent& event : host_->events().events()) {
      Json::Value head, data;
      if (platform::base::ParseJson(event.event, &head) && head["event_name"] == name &&
          platform::base::ParseJson(event.data, &data)) {
        found.push_back(data);
      }
    }
    return found;
  }
  // Bounded wait for |count| events of that name.
  std::vector<Json::Value> WaitForEvents(const std::string& name, size_t count) {
    // On a timeout the events found so far are returned without a failure, so callers have to
    // check the size themselves. The steady clock keeps the limit of 10 seconds independent of
    // changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto found = Events(name);
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // This counts the operation over all recorded calls, whatever object they went to, so a test
  // compares the number before and after a step.
  size_t CallCount(const std::string& operation) {
    size_t count = 0;
    for (const script::Call& call : script::Calls())
      count += call.operation == operation;
    return count;
  }

  // A camera capturer of the SDK itself pushing 640 x 360 to |url|.
  void PushFrom(const std::string& url) {
    // The capturer bypasses the plugin, which keeps the player under test the only plugin object
    // involved. The URL has to be accepted before pushing starts, and a player set to the same URL
    // then receives the frames.
    capture_ = sdk::CreateLiveCapture();
    ASSERT_NE(capture_, nullptr);
    capture_->SetCameraParam(640, 360, 30);
    capture_->SetEncodeParam(640, 360, 30);
    ASSERT_GT(capture_->AddPushUrl(url.c_str()), 0);
    capture_->PushStart();
  }
  // A target names an SDK object by kind and index; index 0 is enough here because the tests that
  // use these helpers have one capturer and one player.
  static script::Target Capture() { return {script::ObjectKind::kLiveCapture, 0, ""}; }
  static script::Target Player(int index = 0) { return {script::ObjectKind::kLivePlayer, index, ""}; }

  // Null until PushFrom runs; TearDown destroys it.
  sdk::ILiveCapture* capture_ = nullptr;
};

// Ids count up from 101 and are not given out twice: p1 takes 101, p2 102, p3 103 after its
// refusal, and p1 made anew takes 104. A renderid in use answers with its existing id, even when
// the position and size differ, and no second SDK object is made.
TEST_F(LivePlayerTest, CreationIdsRenderidsAndRefusal) {
  EXPECT_EQ(CreatePlayer("p1"), 101);
  const zarn_testing::RecordedAnswer again =
      Call("CreateLivePlayer", R"({"x": 1, "y": 1, "width": 2, "height": 2, "renderid": "p1"})");
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.text, "{\n\t\"id\" : 101\n}\n");
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLivePlayer), 1);
  EXPECT_EQ(CreatePlayer("p2"), 102);

  // The failure is armed for one creation only, so the second try for p3 below succeeds.
  script::FailNext(script::Failure::kCreateLivePlayer, 1);
  const zarn_testing::RecordedAnswer refused =
      Call("CreateLivePlayer", R"({"x": 0, "y": 0, "width": 2, "height": 2, "renderid": "p3"})");
  EXPECT_EQ(refused.code, -1);
  EXPECT_EQ(refused.text, "[LivePlayerManager::CreatePlayer]  create player error");
  // A refused creation takes no id.
  EXPECT_EQ(CreatePlayer("p3"), 103);

  // A destroyed player's renderid can be used again.
  EXPECT_TRUE(Call("DestroyLivePlayer", Id(101) + "}").success);
  // Left are p2 and the p3 made after the refusal.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLivePlayer), 2);
  EXPECT_EQ(CreatePlayer("p1"), 104);
}

// The rows run in order against one player and share its state: IsLivePlayerMute expects true
// because the row before it muted the player. New rows therefore have to fit what earlier ones
// leave behind.
TEST_F(LivePlayerTest, AnswersOfTheOperations) {
  const int id = CreatePlayer("p1");
  ASSERT_EQ(id, 101);
  // Both prefixes are open JSON objects that each row completes.
  const std::string known = Id(id);
  const std::string unknown = Id(999);
  struct Case {
    const char* method;
    std::string params;
    // A false success does not by itself mean a refusal: setting the URL, the position or the
    // visibility answers false with code 0 when it works. Refusals in this table carry code 2.
    bool success;
    int code;
    // Compared exactly, so the method names and spacing inside the messages are part of what is
    // checked. An ill-typed SetLivePlayViewMirror answers with its own parameters instead of a
    // message, while an unknown id is accepted there and by SetLiveXBScale.
    std::string text;
  } const kCases[] = {
      {"CreateLivePlayer", R"({"x": 0, "y": 0, "width": 2, "height": "2", "renderid": "q"})",
       false, 2, "[LivePlayerManager::CreatePlayer] param error"},
      {"CreateLivePlayer", "[1]", false, 2, "[LivePlayerManager::CreatePlayer] param error"},
      {"DestroyLivePlayer", unknown + "}", false, 2, "[LivePlayerManager::DestroyPlayer] id not found"},
      {"DestroyLivePlayer", "{\"id\": \"101\"}", false, 2,
       "[LivePlayerManager::DestroyPlayer] param error"},
      {"SetLivePlayerUrl", known + "}", false, 2,
       "[MediaStreamEngine::OnCallMethod_SetPlayerUrl] param error"},
      {"SetLivePlayerUrl", unknown + R"(, "url": "rtmp://h/a", "lineid": 1})", false, 2,
       "[LivePlayerManager::SetPlayerUrl] player not found"},
      {"SetLivePlayerUrl", known + R"(, "url": "rtmp://127.0.0.1/live/x", "lineid": 3})", false, 0,
       ""},
      {"LivePlayerStart", unknown + "}", false, 2, "[LivePlayerManager::PlayerStart] player not found"},
      {"LivePlayerStop", unknown + "}", false, 2, "[LivePlayerManager::PlayerStop] player not found"},
      {"SetLivePlayerPos", known + R"(, "x": 1, "y": 2, "width": 3, "height": 4})", false, 0, ""},
      {"SetLivePlayerPos", known + R"(, "x": 1, "y": 2, "width": 3})", false, 2,
       "[LivePlayerManager::SetPlayerPos] param error"},
      {"SetLivePlayerVisible", known + R"(, "visible": true})", false, 0, ""},
      {"SetLivePlayerVisible", known + R"(, "visible": 1})", false, 2,
       "[LivePlayerManager::SetPlayerVisible] param error"},
      {"SetLivePlayerMute", known + R"(, "mute": true})", true, 0, ""},
      {"IsLivePlayerMute", known + "}", true, 0, "{\n\t\"mute\" : true\n}\n"},
      {"IsLivePlayerMute", unknown + "}", false, 2, "[LivePlayerManager::IsPlayerMute] player not found"},
      {"SetLivePlayerVolume", known + R"(, "percent": 40})", true, 0, ""},
      {"SetLivePlayerBufferTime", known + R"(, "milliseconds": 500})", true, 0, ""},
      {"SetLivePlayerPresentTime", known + R"(, "milliseconds": 20})", true, 0, ""},
      {"SetLivePlayerFillMode", known + R"(, "fillMode": 1})", true, 0, ""},
      {"SetLivePlayerClearWindowWhenStop", known + R"(, "v": true})", true, 0, ""},
      {"SetLivePlayerClearWindowWhenStop", known + R"(, "clear": true})", false, 2,
       "[LivePlayerManager::SetPlayerClearWindowWhenStop] param error"},
      {"SetLivePlayerMediaCallBack", known + R"(, "MediaType": 5})", true, 0, ""},
      {"SetLivePlayerCallback", known + "}", true, 0, ""},
      {"GetLivePlayerVideoSize", "{}", false, 2, "[LivePlayerManager::GetPlayervideoSize] param error"},
      {"GetLivePlayerVideoSize", unknown + "}", false, 2,
       "[LivePlayerManager::GetPlayerVideoSize] player not found"},
      {"LivePlayerSnapShot", known + R"(, "file_name": "../a.png"})", false, 2,
       "[LivePlayerManager::PlayerSnapShot] param error"},
      {"LivePlayerSnapShot", known + R"(, "file_name": "..")", false, 2,
       "[LivePlayerManager::PlayerSnapShot] param error"},
      {"LivePlayerSnapShot", known + R"(, "file_name": "a\\b"})", false, 2,
       "[LivePlayerManager::PlayerSnapShot] param error"},
      {"LivePlayerSnapShot", known + R"(, "file_name": ""})", false, 2,
       "[LivePlayerManager::PlayerSnapShot] param error"},
      {"LivePlayerSnapShot", known + R"(, "file_name": {}})", false, 2,
       "[LivePlayerManager::PlayerSnapShot] param error"},
      {"SetLiveXBScale", unknown + R"(, "is_need_xb_scale": true, "width": 8, "height": 8})", true,
       0, ""},
      {"SetLiveXBScale", known + R"(, "is_need_xb_scale": true, "width": 0, "height": 8})", false,
       2, "[LivePlayerManager::SetXBScale] param error"},
      {"SetLiveXBScale", known + R"(, "is_need_xb_scale": true, "width": 8, "height": 16385})",
       false, 2, "[LivePlayerManager::SetXBScale] param error"},
      {"SetLivePlayViewMirror", unknown + R"(, "isMirror": true})", true, 0, ""},
      {"SetLivePlayViewMirror", R"({"isMirror": 1, "id": 101})", false, 2,
       R"({"isMirror": 1, "id": 101})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    // Marks where this row's calls begin in the running record.
    const size_t calls = script::Calls().size();
    const zarn_testing::RecordedAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(answer.success, c.success);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.text, c.text);
    // A refused call reaches no SDK object.
    if (!c.success && c.code == 2) {
      // Calls recorded on "sdk" itself are allowed; a call on any other object means the refused
      // request got through to it.
      for (size_t i = calls; i < script::Calls().size(); ++i)
        EXPECT_EQ(script::Calls()[i].object, "sdk") << script::Calls()[i].operation;
    }
  }
  // MediaType 5 registers nothing; 4 registers the processed camera type.
  const size_t registrations = CallCount("SetMediaCallBack");
  // The table shows that MediaType 5 still answers success, so only the number of registrations
  // tells it from type 4.
  Call("SetLivePlayerMediaCallBack", known + R"(, "MediaType": 5})");
  EXPECT_EQ(CallCount("SetMediaCallBack"), registrations);
  Call("SetLivePlayerMediaCallBack", known + R"(, "MediaType": 4})");
  EXPECT_EQ(CallCount("SetMediaCallBack"), registrations + 1);
  // The SDK refusing the URL answers code 1 through the same path.
  script::FailNext(script::Failure::kSetUrl, 1);
  // An accepted URL also answers with empty text, as the table shows, so the code alone separates
  // 1 for refused from 0 for accepted.
  const zarn_testing::RecordedAnswer refused =
      Call("SetLivePlayerUrl", known + R"(, "url": "rtmp://h/b", "lineid": 1})");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.text, "");
  // The snapshot the SDK refuses.
  script::FailNext(script::Failure::kSnapShot, 1);
  // Code 2 is the same as for bad parameters; only the text says that the SDK was the one to
  // refuse.
  const zarn_testing::RecordedAnswer snapshot =
      Call("LivePlayerSnapShot", known + R"(, "file_name": "a.png"})");
  EXPECT_EQ(snapshot.code, 2);
  EXPECT_EQ(snapshot.text, "[LivePlayerManager::PlayerSnapShot] media SDK took snapshot failed!");
}

// The expected list is the whole story of the filter: 2002 before the start leaves no event, 1999
// comes first after the start, and 2012, 2013 and 2014 never appear under their own numbers. Seven
// statuses go in after the start but only five events follow 2001, so some of them produce
// nothing.
TEST_F(LivePlayerTest, StatusesStartWith1999AndFollowTheFilter) {
  const int id = CreatePlayer("p1");
  ASSERT_TRUE(Call("SetLivePlayerUrl", Id(id) + R"(, "url": "rtmp://127.0.0.1/live/s", "lineid": 4})")
                  .code == 0);
  // Before the page starts the player, only 2001 counts.
  ASSERT_TRUE(script::InjectPlayerStatus(Player(), 2002));
  // Sent after 2002, so its event being first in the list below shows that 2002 was dropped and
  // not merely late.
  ASSERT_TRUE(script::InjectPlayerStatus(Player(), 2001));
  // Waiting here makes sure 2001 has been handled while the player is still not started; otherwise
  // it could fall under the rules that apply after the start.
  ASSERT_EQ(WaitForEvents("OnLivePlayStatus", 1).size(), 1u);
  ASSERT_TRUE(Call("LivePlayerStart", Id(id) + "}").success);
  for (int status : {2012, 2014, 2012, 2012, 2013, 2013, 2000})
    ASSERT_TRUE(script::InjectPlayerStatus(Player(), status));
  // Six is the total, with the 2001 from before the start included. The status injected last,
  // 2000, is also the last one expected.
  const auto events = WaitForEvents("OnLivePlayStatus", 6);
  std::vector<int> codes;
  for (const Json::Value& event : events)
    codes.push_back(event["errorcode"].asInt());
  EXPECT_EQ(codes, (std::vector<int>{2001, 1999, 2007, 2005, 2006, 2000}));
  // The 1999 event carries the URL and line given to SetLivePlayerUrl, so the page can tell which
  // stream it is about.
  EXPECT_EQ(events[1]["url"].asString(), "rtmp://127.0.0.1/live/s");
  EXPECT_EQ(events[1]["lineid"].asInt(), 4);
  EXPECT_EQ(events[1]["id"].asInt(), id);

  // Error, volume and side information go in one after the other, and only the last is waited for;
  // once it has arrived, the other two can be read without a wait.
  ASSERT_TRUE(script::InjectPlayerError(Player(), 77));
  ASSERT_TRUE(script::InjectVolume(Player(), 33));
  ASSERT_TRUE(script::InjectSideInfo(Player(), "sei text"));
  const auto side = WaitForEvents("OnRecvMediaSideInfo", 1);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0]["text"].asString(), "sei text");
  EXPECT_EQ(side[0]["errorcode"].asInt(), 7002);
  // The key is "lineId" here but "lineid" in the status events, and the page sees both spellings.
  EXPECT_EQ(side[0]["lineId"].asInt(), 4);
  const auto errors = Events("OnLivePlayError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["errorcode"].asInt(), 77);
  const auto volume = Events("LiveCycleDataReport");
  ASSERT_EQ(volume.size(), 1u);
  EXPECT_EQ(volume[0]["volume"].asInt(), 33);
  EXPECT_EQ(volume[0]["errorcode"].asInt(), 7000);

  // Stopped: errors no longer reach the page; the side information shows the
  // error was handled before it.
  ASSERT_TRUE(Call("LivePlayerStop", Id(id) + "}").success);
  ASSERT_TRUE(script::InjectPlayerError(Player(), 78));
  ASSERT_TRUE(script::InjectSideInfo(Player(), "later"));
  ASSERT_EQ(WaitForEvents("OnRecvMediaSideInfo", 2).size(), 2u);
  // The one event is error 77 from before the stop, since Events covers the whole test; 78 must
  // not add a second.
  EXPECT_EQ(Events("OnLivePlayError").size(), 1u);
}

// The capturer and the player meet only through the shared URL: each frame delivered at the
// capturer passes to the player and from there to the host under the player's renderid.
TEST_F(LivePlayerTest, PushedFramesReachThePageScaledAndMirrored) {
  PushFrom("rtmp://127.0.0.1/live/f");
  const int id = CreatePlayer("p1");
  ASSERT_EQ(Call("SetLivePlayerUrl", Id(id) + R"(, "url": "rtmp://127.0.0.1/live/f", "lineid": 0})")
                .code,
            0);
  ASSERT_TRUE(Call("LivePlayerStart", Id(id) + "}").success);
  // In stepped mode this produces exactly one frame, and the result confirms that it went out.
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  zarn_testing::RecordedFrame frame = host_->media().frames("p1").back();
  EXPECT_EQ(frame.provider, "VM");
  EXPECT_EQ(frame.extension_name, "live");
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 360);
  EXPECT_EQ(frame.rotation, 0);
  // The rate is 24 although the capturer was set up with 30, so the page is not told the
  // capturer's rate.
  EXPECT_FLOAT_EQ(frame.frame_rate, 24.0f);

  // Neither 642 nor 362 is a multiple of four, and the page receives the next ones up, 644 x 364.
  // The strides of 644 and 322 show rows without padding.
  ASSERT_TRUE(Call("SetLiveXBScale",
                   Id(id) + R"(, "is_need_xb_scale": true, "width": 642, "height": 362})")
                  .success);
  ASSERT_TRUE(Call("SetLivePlayViewMirror", Id(id) + R"(, "isMirror": true})").success);
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  // The count is the total for the renderid, so the second frame is awaited as 2.
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 2));
  frame = host_->media().frames("p1").back();
  EXPECT_EQ(frame.width, 644);
  EXPECT_EQ(frame.height, 364);
  EXPECT_EQ(frame.y_stride, 644);
  EXPECT_EQ(frame.u_stride, 322);
  // Mirroring shows in this field: 361, outside the range of a real angle, where the plain frame
  // had 0.
  EXPECT_EQ(frame.rotation, 361);

  // A renamed player's frames follow its new renderid.
  ASSERT_TRUE(Call("SetLivePlayerRenderId", Id(id) + R"(, "renderid": "p9"})").success);
  // The new renderid has its own count starting at zero, so the third frame overall is its first.
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("p9", 1));
  // The renderid's creation answer moved with it.
  EXPECT_EQ(Call("CreateLivePlayer", R"({"x": 0, "y": 0, "width": 2, "height": 2, "renderid": "p9"})")
                .text,
            "{\n\t\"id\" : 101\n}\n");

  ASSERT_TRUE(Call("DestroyLivePlayer", Id(id) + "}").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLivePlayer), 0);
  // The count is taken after the player is gone. The capturer still pushes, so the delivery itself
  // succeeds, and the unchanged count shows that nothing reaches the page any more.
  const uint64_t before = host_->media().frame_count("p9");
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  EXPECT_EQ(host_->media().frame_count("p9"), before);
}

// Each round scripts an id and the bytes of a picture, then asks for a snapshot by file name. The
// player needs neither a URL nor a start for this.
TEST_F(LivePlayerTest, SnapshotsGoToTheDesktopPictureFolderByteForByte) {
  const int id = CreatePlayer("p1");
  const std::string folder = platform::os::GetDesktopFolder();
  // The separator is added only where the folder lacks one; the folder must not be empty, as its
  // last character is read.
  const std::string pictures =
      (folder.back() == '/' ? folder : folder + "/") + "VANTOR_Picture/";
  // Bytes with a NUL inside: the event's text stops there, the file keeps
  // every byte.
  const std::string bytes("JPG\0tail", 8);
  ASSERT_TRUE(script::ScriptSnapshot(Player(), 5, bytes));
  ASSERT_TRUE(Call("LivePlayerSnapShot", Id(id) + R"(, "file_name": "a.png"})").success);
  const auto events = WaitForEvents("LiveSnapShotInfo", 1);
  ASSERT_EQ(events.size(), 1u);
  // Three of the eight bytes: the text ends at the NUL.
  EXPECT_EQ(events[0]["text"].asString(), "JPG");
  EXPECT_EQ(events[0]["snapShotId"].asInt(), 5);
  EXPECT_EQ(events[0]["errorcode"].asInt(), 7005);
  // The event goes out before the file is written, so the file may be read
  // while it is still empty or being written: wait for all of it, bounded.
  std::string written;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The content is compared, not just the presence of the file, so a half-written picture keeps
  // the loop going.
  while (!(platform::base::ReadWholeFile(pictures + "a.png", &written) && written == bytes) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Repeats the comparison so that a wait that ran out fails here and shows the bytes that were
  // found.
  EXPECT_EQ(written, bytes);

  // A symbolic link in the folder is not followed.
  zarn_testing::TempFolder elsewhere;
  // The target lies in another temporary folder, so a write through the link would show up outside
  // the picture folder.
  const std::string target = elsewhere.WriteFile("kept", "kept");
  // The link can be made because the first snapshot has already created the picture folder.
  ASSERT_EQ(symlink(target.c_str(), (pictures + "b.png").c_str()), 0);
  ASSERT_TRUE(script::ScriptSnapshot(Player(), 6, "new"));
  ASSERT_TRUE(Call("LivePlayerSnapShot", Id(id) + R"(, "file_name": "b.png"})").success);
  ASSERT_EQ(WaitForEvents("LiveSnapShotInfo", 2).size(), 2u);
  // The write follows the event; a later event proves it is done.
  ASSERT_TRUE(script::ScriptSnapshot(Player(), 7, "x"));
  ASSERT_TRUE(Call("LivePlayerSnapShot", Id(id) + R"(, "file_name": "c.png"})").success);
  ASSERT_EQ(WaitForEvents("LiveSnapShotInfo", 3).size(), 3u);
  std::string kept;
  // Finding the old text and not "new" shows that the target was neither overwritten nor emptied
  // through the link.
  ASSERT_TRUE(platform::base::ReadWholeFile(target, &kept));
  EXPECT_EQ(kept, "kept");
}

}  // namespace
