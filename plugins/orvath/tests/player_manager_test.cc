// CPlayerManager over the real player library, read through its call log.
#include "plugins/orvath/player_manager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/player_lib/kxplayer_script.h"
#include "plugins/orvath/player_controller.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/http/http_test_server.h"
#include "testing/media/test_media.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Puts a real controller and manager between a fake host and three short HLS files on a local
// server. Files a, b and c carry the numbers 21, 22 and 23 in their pictures, so a frame tells
// which file it came from. The library's call log is global, so SetUp resets it before each test.
class PlayerManagerTest : public ::testing::Test {
 public:
  void SetUp() override {
    kxplayer::script::Reset();
    kxplayer::script::SetClockScale(8);
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    a_ = server_.Url(zarn_testing::ServeHls(&server_, "/m", "a", zarn_testing::MakeHls(21, "a", 2, 0.4)));
    b_ = server_.Url(zarn_testing::ServeHls(&server_, "/m", "b", zarn_testing::MakeHls(22, "b", 2, 0.4)));
    c_ = server_.Url(zarn_testing::ServeHls(&server_, "/m", "c", zarn_testing::MakeHls(23, "c", 2, 0.4)));
    context_.Attach(&host_, &host_.events());
    controller_.SetContext(&context_);
    manager_ = std::make_unique<CPlayerManager>(&controller_);
    manager_->InitPlayers();
  }
  // The manager goes first, while the controller it points to and the attached context still
  // exist. Only then is the thread count meaningful: a thread still alive here has outlived its
  // manager.
  void TearDown() override {
    manager_.reset();
    context_.Detach();
    EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
  }

  // The call log since the last mark, without the player ids.
  std::vector<std::string> CallsSinceMark() {
    // A log line is a name, a player id and perhaps arguments. The second word is cut out because
    // ids change as players are re-created: "SetOption 4 enable-accurate-seek 1" becomes
    // "SetOption enable-accurate-seek 1". With nothing after the id, only the name stays.
    std::vector<std::string> calls;
    const auto log = kxplayer::script::CallLog();
    for (size_t i = mark_; i < log.size(); ++i) {
      std::string line = log[i];
      const size_t space = line.find(' ');
      const size_t id_end = line.find(' ', space + 1);
      calls.push_back(line.substr(0, space) +
                      (id_end == std::string::npos ? "" : line.substr(id_end)));
    }
    return calls;
  }
  // The log is not cleared, only its length remembered, so a later mark simply hides more of it.
  void Mark() { mark_ = kxplayer::script::CallLog().size(); }

  std::vector<int> FileNumbersShown() {
    std::vector<int> files;
    for (const zarn_testing::RecordedFrame& frame : host_.media().frames("-1")) {
      const zarn_testing::FrameCode code =
          zarn_testing::ReadFrameCode(frame.y.data(), frame.width, frame.width, frame.height);
      files.push_back(code.file_number);
    }
    return files;
  }

  zarn_testing::HttpTestServer server_;
  zarn_testing::FakeExtensionHost host_;
  ExtensionContext context_;
  CPlayerController controller_;
  std::unique_ptr<CPlayerManager> manager_;
  std::string a_, b_, c_;
  size_t mark_ = 0;
};

TEST_F(PlayerManagerTest, SwitchesFollowThePreplay) {
  struct Case {
    const char* name;
    std::function<int(PlayerManagerTest*)> act;
    int result;
    std::vector<std::string> calls;
  };
  // The expected calls show what a preplay saves. After PrePlayFile(b), switching to b at position
  // 0 needs no new "Open", just "Play" once the old player is stopped and renewed. Asking for c
  // instead, or for b at 1500, makes the preplayed player useless, so both are re-created and the
  // URL is opened afresh. A second preplay leaves the playing one alone: no "Stop" appears. Cases
  // that need a starting state move the mark after building it.
  const Case kCases[] = {
      {"PlayFile without a preplay touches nothing",
       [](PlayerManagerTest* t) { return t->manager_->PlayFile(0, t->a_, true); }, -1, {}},
      {"an empty URL only stops the current player",
       [](PlayerManagerTest* t) {
         t->manager_->PlayNextFile(0, t->a_, true);
         t->Mark();
         return t->manager_->PlayNextFile(0, "", true);
       },
       -2, {"Stop"}},
      {"a preplayed URL only plays",
       [](PlayerManagerTest* t) {
         t->manager_->PrePlayFile(0, t->a_);
         t->Mark();
         return t->manager_->PlayNextFile(0, t->a_, true);
       },
       0, {"Play"}},
      {"a preplayed URL after another file plays it and renews the old player",
       [](PlayerManagerTest* t) {
         t->manager_->PlayNextFile(0, t->a_, true);
         t->manager_->PrePlayFile(0, t->b_);
         t->Mark();
         return t->manager_->PlayNextFile(0, t->b_, true);
       },
       0, {"Stop", "destroy", "create", "Play"}},
      {"another URL re-creates both players and opens it",
       [](PlayerManagerTest* t) {
         t->manager_->PlayNextFile(0, t->a_, true);
         t->manager_->PrePlayFile(0, t->b_);
         t->Mark();
         return t->manager_->PlayNextFile(0, t->c_, true);
       },
       0, {"Stop", "destroy", "create", "destroy", "create", "SetOption enable-accurate-seek 1",
           "Open"}},
      {"a replay at a saved position opens the preplayed URL again there",
       [](PlayerManagerTest* t) {
         t->manager_->PlayNextFile(0, t->a_, true);
         t->manager_->PrePlayFile(0, t->b_);
         t->Mark();
         return t->manager_->PlayNextFile(1500, t->b_, true);
       },
       0, {"Stop", "destroy", "create", "destroy", "create", "SetOption enable-accurate-seek 1",
           "Open"}},
      {"two preplays re-create the idle player",
       [](PlayerManagerTest* t) {
         t->manager_->PlayNextFile(0, t->a_, true);
         t->manager_->PrePlayFile(0, t->b_);
         t->Mark();
         return t->manager_->PrePlayFile(0, t->c_);
       },
       0, {"destroy", "create", "SetOption enable-accurate-seek 1", "Open"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from newly initialised players, and the mark follows so that calls made by
    // this set-up are not counted. Without it a preplay from the case before could change the path
    // taken.
    manager_->InitPlayers();
    Mark();
    EXPECT_EQ(c.act(this), c.result);
    std::vector<std::string> calls = CallsSinceMark();
    // Keep the operation names only (and the option, to show it is set).
    for (std::string& call : calls) {
      // Cuts arguments such as the URL, which the table does not list. SetOption keeps its own,
      // since the option's name and value are part of what is expected.
      if (call.rfind("SetOption", 0) != 0)
        call = call.substr(0, call.find(' '));
    }
    EXPECT_EQ(calls, c.calls);
    manager_->Stop();
  }
}

TEST_F(PlayerManagerTest, APreplayingPlayerIsHeardOnlyOnceNoSwitchIsInForce) {
  // Keeps enough frames that early ones are still there when the whole run is checked below.
  host_.media().set_frames_kept_per_path(1000);
  ASSERT_EQ(manager_->PlayNextFile(0, a_, true), 0);
  ASSERT_EQ(manager_->PrePlayFile(0, b_), 0);
  // A plays to its end while B waits paused on its first frame, unseen.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    // The state is matched as text, so the spaces around the colon must be just as the event
    // writes them. State 6 is the end of a file.
    for (const auto& event : host_.events().events())
      if (event.event == "OnPlayerState" && event.data.find("\"playerState\" : 6") != std::string::npos)
        return true;
    return false;
  }));
  std::vector<int> shown = FileNumbersShown();
  // An empty list would let the loop below pass without checking a single frame.
  ASSERT_FALSE(shown.empty());
  for (int file : shown)
    EXPECT_EQ(file, 21);
  // After A's end no switch is in force: a new preplay is heard.
  ASSERT_EQ(manager_->PrePlayFile(0, c_), 0);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    // Frames of a are still in the list, so only the newest is looked at; it becomes 23 once c's
    // first picture arrives.
    const auto files = FileNumbersShown();
    return !files.empty() && files.back() == 23;
  }));
}

}  // namespace
