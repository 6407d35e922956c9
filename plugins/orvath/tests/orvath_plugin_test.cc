#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "plugins/orvath/tests/orvath_fixture.h"
#include "testing/http/http_route_options.h"
#include "testing/media/test_media.h"
#include "testing/support/wait_until.h"

namespace orvath_test {
namespace {

using namespace std::chrono_literals;

class OrvathPluginTest : public OrvathFixture {};

std::vector<std::string> CallLogWith(const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : kxplayer::script::CallLog()) {
    if (line.rfind(prefix, 0) == 0)
      lines.push_back(line);
  }
  return lines;
}

TEST_F(OrvathPluginTest, OnlyInitPassesBeforeLogin) {
  for (const char* method : {"Play", "UnInit", "GetGuid", "NoSuchMethod"}) {
    const zarn_testing::RecordedAnswer answer = Call(method, "{\"x\":1}");
    EXPECT_FALSE(answer.success) << method;
    EXPECT_EQ(answer.code, 4) << method;
    EXPECT_EQ(answer.text, std::string("has not login method_name:") + method + " args:{\"x\":1}");
  }
  EXPECT_TRUE(CallLogWith("login").empty());
  const zarn_testing::RecordedAnswer init =
      Call("Init", R"({"appId":"app","ak":"ak-secret","jwId":"jw","password":"pw-secret"})");
  ASSERT_TRUE(init.success);
  // The styled form: tab indentation and a final line break.
  EXPECT_EQ(init.text, "{\n\t\"ret\" : 0\n}\n");
  EXPECT_EQ(CallLogWith("login"), (std::vector<std::string>{"login app jw"}));
  EXPECT_EQ(CallLogWith("device").size(), 1u);
  // A second Init changes nothing.
  EXPECT_EQ(Parse(Call("Init", "{}").text)["ret"].asInt(), 0);
  EXPECT_EQ(CallLogWith("login").size(), 1u);
  EXPECT_EQ(Call("NoSuchMethod").code, 1);
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(OrvathPluginTest, ALoginRefusedDuringTheCallKeepsTheGateClosed) {
  kxplayer::script::SetLogin(0, JW_LOGIN_REFUSED, true);
  const zarn_testing::RecordedAnswer init =
      Call("Init", R"({"appId":"app","ak":"ak","jwId":"jw","password":"pw"})");
  EXPECT_TRUE(init.success);
  ASSERT_TRUE(WaitForEvent("OnLoginState"));
  EXPECT_EQ(Events("OnLoginState")[0]["loginState"].asInt(), JW_LOGIN_REFUSED);
  EXPECT_EQ(Call("GetGuid").code, 4);
}

TEST_F(OrvathPluginTest, PageMethodsAnswerByTheRule) {
  LogIn();
  const std::string listed = server_.Url("/media/listed.m3u8");
  struct Case {
    const char* method;
    std::string params;
    bool success;
    int code;  // failure code
    std::string json;  // the expected answer as JSON (compared parsed); "" for empty
  };
  const std::string kPlayFilesError =
      R"({"msg":"CPlayerController::OnCallMethod_PlayFiles params error","ret":-1})";
  const Case kCases[] = {
      {"Init", R"({"appId":"a"})", true, 0, R"({"ret":0})"},
      {"SetCacheInfo", R"({"cacheDir":"c"})", false, 2,
       R"({"msg":"CPlayerController::OnCallMethod_SetCacheInfo params error","ret":-1})"},
      {"SetCacheInfo", R"({"cacheDir":"..","cacheSize":5})", false, 2,
       R"({"msg":"CPlayerController::OnCallMethod_SetCacheInfo params error","ret":-1})"},
      {"SetCacheInfo", R"({"cacheDir":"a/b","cacheSize":5})", false, 2,
       R"({"msg":"CPlayerController::OnCallMethod_SetCacheInfo params error","ret":-1})"},
      {"SetCacheInfo", R"({"cacheDir":"a\\b","cacheSize":5})", false, 2,
       R"({"msg":"CPlayerController::OnCallMethod_SetCacheInfo params error","ret":-1})"},
      {"SetCacheInfo", R"({"cacheDir":"","cacheSize":5})", false, 2,
       R"({"msg":"CPlayerController::OnCallMethod_SetCacheInfo params error","ret":-1})"},
      {"ClearCache", R"({"cacheDir":"../course"})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_ClearCache params error","ret":-1})"},
      {"PlayFiles", "not json", false, 2, kPlayFilesError},
      {"PlayFiles", R"({"fileInfoList":{}})", false, 2, kPlayFilesError},
      {"PlayFiles", R"({"fileInfoList":[{"id":"A","hls":[1]}]})", false, 2, kPlayFilesError},
      {"PlayFiles", R"({"fileInfoList":[{"id":"A","hls":["u"],"startPos":"0"}]})", false, 2,
       kPlayFilesError},
      {"PlayFiles", R"({"fileInfoList":[{"hls":["u"]},{"id":"B"},{"id":"","mp4":["u"]}]})", false,
       0, R"({"msg":"CPlayerController::OnCallMethod_PlayFiles no play file","ret":-1})"},
      {"PlayFiles", R"({"fileInfoList":[]})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_PlayFiles no play file","ret":-1})"},
      {"PlayFiles", R"({"fileInfoList":[{"id":"A","hls":["u"],"playable":false}]})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_PlayFiles no playable file","ret":-1})"},
      {"Play", R"({"autoPlay":true})", false, 0,
       R"({"msg":"OnCallMethod_Play params error","ret":-1})"},
      {"Play", R"({"fileUrl":{"a":1}})", false, 0,
       R"({"msg":"OnCallMethod_Play params error","ret":-1})"},
      {"Play", R"({"fileUrl":"u","startTime":"x"})", false, 0,
       R"({"msg":"OnCallMethod_Play params error","ret":-1})"},
      {"Play", R"({"fileUrl":"u"})", false, 0, R"({"msg":"","ret":-1})"},
      {"SeekTo", R"({"destTime":"10"})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_SeekTo params error","ret":-1})"},
      {"SeekTo", R"({"destTime":10,"fileId":"nobody"})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_SeekTo can not find seek destfile","ret":-1})"},
      {"SetVolume", R"({"volumeValue":[]})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_SetVolume params error:","ret":-1})"},
      {"SpeedPlay", R"({"playSpeed":2})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_SpeedPlay params error:","ret":-1})"},
      {"SetUserInfo", R"({"userName":"n","userId":7})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_SetUserInfo params error","ret":-1})"},
      {"SetUserInfo", R"({"userName":"n","userId":"7"})", true, 0, R"({"ret":0})"},
      {"UpdateFileInfo", "[", false, 2,
       R"({"msg":"CPlayerController::OnCallMethod_UpdateFileInfo params error","ret":-1})"},
      {"UpdateFileInfo", R"({"fileInfoList":{}})", false, 2,
       R"({"msg":"CPlayerController::OnCallMethod_UpdateFileInfo params error","ret":-1})"},
      {"UpdateFileInfo", R"({"fileInfoList":[{"id":5,"playable":true}]})", true, 0,
       R"({"ret":1})"},
      {"PrePlayFile", R"({"fileId":"A"})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_PrePlayFile params error","ret":-1})"},
      {"PreLoadFiles", R"({"fileInfoList":[]})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_PreLoadFiles params error","ret":-1})"},
      {"PreLoadFiles",
       "{\"fileInfoList\":[{\"id\":\"L\",\"url\":\"http://h/" + std::string(503, 'a') + "\"}]}",
       false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_PreLoadFiles params error","ret":-1})"},
      {"PreLoadFiles", R"({"fileInfoList":[{"id":"L","url":"u","duration":"5"}]})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_PreLoadFiles params error","ret":-1})"},
      {"PreLoadFilesResume", "{}", false, 0, R"({"msg":"","ret":-1})"},
      {"GetFileCacheInfo", R"({"fileId":"nobody"})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_GetFileCacheInfo can not find url by id","ret":-1})"},
      {"GetFileCacheInfo", R"({"fileId":"x","fileUrl":[1]})", false, 0,
       R"({"msg":"CPlayerController::OnCallMethod_GetFileCacheInfo params error","ret":-1})"},
      {"GetFileCacheInfo", "{\"fileId\":\"x\",\"fileUrl\":\"" + listed + "\"}", true, 0,
       R"({"duration":0,"isFinish":0,"is_cache":0,"start_pos":0,"ret":0})"},
      {"GetGuid", "{}", true, 0,
       R"({"userGuid":"0123456789abcdef0123456789abcdef","ret":0})"},
      {"GetPlayablePosition", "{}", false, 0,
       "{\"msg\":\"{\\n\\t\\\"playablePosition\\\" : 0,\\n\\t\\\"ret\\\" : -1\\n}\\n\",\"ret\":-1}"},
      {"Pause", "{}", false, 0, R"({"msg":"","ret":-1})"},
      {"Stop", "{}", false, 0, R"({"msg":"","ret":-1})"},
      {"PauseAtEnd", "[]", true, 0, R"({"ret":0})"},
      {"EnablePrint", "{}", true, 0, R"({"ret":0})"},
      {"RefreshPlayer", "{}", true, 0, R"({"ret":0})"},
      {"SetOption", "{}", true, 0, R"({"ret":0})"},
      {"GetErrorInfo", "{}", false, 0, R"({"msg":"","ret":-1})"},
      {"GetVersion", "{}", false, 0, R"({"msg":"","ret":-1})"},
      {"GetCurrentSeiTimetamp", "{}", false, 0, R"({"msg":"","ret":-1})"},
      {"GetSeiInfo", "{}", false, 0, R"({"msg":"","ret":-1})"},
      {"PlayBackupUrl", "{}", false, 0, R"({"msg":"","ret":-1})"},
      {"PreLoadStop", "{}", true, 0, R"({"ret":0})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.substr(0, 80));
    const zarn_testing::RecordedAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(answer.success, c.success);
    EXPECT_EQ(answer.code, c.code);
    if (c.json.empty())
      EXPECT_EQ(answer.text, "");
    else
      EXPECT_EQ(Parse(answer.text), Parse(c.json)) << answer.text;
  }
  EXPECT_EQ(CallLogWith("user"), (std::vector<std::string>{"user n 7"}));
  EXPECT_TRUE(std::filesystem::is_directory(data_.Path("aiplayercache/course")));
  EXPECT_FALSE(std::filesystem::exists(data_.Path("aiplayercache/c")));
  EXPECT_FALSE(std::filesystem::exists(data_.Path("a")));
}

TEST_F(OrvathPluginTest, EveryMethodAnswersOnceWhateverItsMemberTypes) {
  LogIn();
  const char* kMethods[] = {
      "SetCacheInfo", "PreLoadFiles", "PreLoadStop", "PlayFiles", "Play", "Stop", "SeekTo",
      "Pause", "Resume", "SetVolume", "SpeedPlay", "EnablePrint", "GetFrameCount", "GetDuration",
      "GetCurrentPosition", "GetErrorInfo", "GetVersion", "GetCurrentSeiTimetamp",
      "RefreshPlayer", "GetSeiInfo", "SetOption", "SetUserInfo", "UpdateFileInfo",
      "PrePlayFile", "ClearCache", "GetFileCacheInfo", "PauseAtEnd", "GetPlayablePosition",
      "PlayBackupUrl", "GetGuid", "PreLoadFilesResume", "Init"};
  const char* kMembers[] = {"cacheDir", "cacheSize", "fileInfoList", "cacheMode", "fileUrl",
                            "autoPlay", "startTime", "destTime", "isPause", "fileId",
                            "volumeValue", "playSpeed", "speedPlayTime", "userName", "userId"};
  const char* kValues[] = {"null", "true", "-1", "1e308", "\"x\"", "[]", "{}", "[{\"id\":{}}]",
                           "9223372036854775807", "[" "[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]" "]"};
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> callbacks;
  for (const char* method : kMethods) {
    for (const char* value : kValues) {
      std::string params = "{";
      for (const char* member : kMembers)
        params += std::string(params.size() > 1 ? "," : "") + "\"" + member + "\":" + value;
      params += "}";
      callbacks.push_back(host_->CallMethod(method, params));
    }
    callbacks.push_back(host_->CallMethod(method, std::string(3000, '[')));
  }
  for (auto& callback : callbacks)
    ASSERT_TRUE(callback->WaitForAnswers(1, 10s));
  // A later marker call is answered: nothing answered twice meanwhile.
  ASSERT_TRUE(Call("PauseAtEnd").success);
  for (auto& callback : callbacks)
    EXPECT_EQ(callback->answers().size(), 1u);
}

TEST_F(OrvathPluginTest, AFailingFileWalksItsBackupUrlsOnceEach) {
  LogIn();
  const std::string missing = server_.Url("/missing/");
  const std::string files = "{\"fileInfoList\":[{\"id\":\"F\",\"hls\":[\"" + missing +
                            "1.m3u8\",\"" + missing + "2.m3u8\"],\"mp4\":[\"" + missing +
                            "3.mjpeg\",\"" + missing + "4.mjpeg\"]}]}";
  ASSERT_TRUE(Call("PlayFiles", files).success);
  // After the fourth URL there is none: the last switch reports an empty one.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    for (const Json::Value& event : Events("OnPlayBackupUrl")) {
      if (event["playingFilePath"].asString().empty())
        return true;
    }
    return false;
  }));
  const auto backups = Events("OnPlayBackupUrl");
  ASSERT_EQ(backups.size(), 4u);
  EXPECT_EQ(backups[0]["playingFilePath"].asString(), missing + "2.m3u8");
  EXPECT_EQ(backups[1]["playingFilePath"].asString(), missing + "3.mjpeg");
  EXPECT_EQ(backups[2]["playingFilePath"].asString(), missing + "4.mjpeg");
  EXPECT_EQ(backups[3]["result"].asInt(), -1);
  std::vector<std::string> opened;
  for (const std::string& line : CallLogWith("Open "))
    opened.push_back(line.substr(line.find(' ', 5) + 1, line.find(' ', line.find(' ', 5) + 1) -
                                                            line.find(' ', 5) - 1));
  EXPECT_EQ(opened, (std::vector<std::string>{missing + "1.m3u8", missing + "2.m3u8",
                                              missing + "3.mjpeg", missing + "4.mjpeg"}));
}

TEST_F(OrvathPluginTest, TheLastFileEndsWithoutANextOne) {
  LogIn();
  const std::string only = ServeFile(4, "only", 1);
  ASSERT_TRUE(Call("PlayFiles", "{\"fileInfoList\":[{\"id\":\"O\",\"hls\":[\"" + only + "\"]}]}")
                  .success);
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return Logged("CPlayerController::DoPlayNextFile there is not next filepath"); }));
  EXPECT_TRUE(Events("OnPlayingNextFilePath").empty());
  const auto async = Events("OnAsyncPlayingNextFilePath");
  ASSERT_EQ(async.size(), 1u);
  EXPECT_EQ(async[0]["CmdAction"].asInt(), 1);
  EXPECT_EQ(Events("OnLoadingFileEnd").size(), 0u);  // a file of one second never nears its end
  EXPECT_EQ(Events("OnGetFirstFrame").size(), 1u);
}

TEST_F(OrvathPluginTest, PositionEventsPauseAfterASeekBackwards) {
  LogIn();
  // The file must not end before the seek. At ten times real speed the last
  // three seconds of it last 0.3 s, and a plug-in loop or a test thread held
  // up that long on a loaded machine saw the end come first. So the last
  // segment is held until the seek has been made: the player, which reads a
  // segment ahead, waits at the start of the one before it. The fetch is
  // bounded by the hold's release bound, not cut short before it.
  kxplayer::script::SetFetchTimeoutMs(30000);
  const zarn_testing::HlsMedia hls = zarn_testing::MakeHls(5, "pos", 8, 1.0);
  const std::string media = server_.Url(zarn_testing::ServeHls(&server_, "/media", "pos", hls));
  const std::string last_segment = "/media/" + hls.segments.back().first;
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  held.release_bound = 20s;
  server_.ServeBody(last_segment, hls.segments.back().second, held);
  ASSERT_TRUE(Call("PlayFiles", "{\"fileInfoList\":[{\"id\":\"P\",\"hls\":[\"" + media + "\"]}]}")
                  .success);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    const auto events = Events("OnCurrentPosition");
    return !events.empty() && events.back()["currentPosition"].asDouble() > 5000;
  }));
  ASSERT_TRUE(Call("SeekTo", R"({"destTime":1000})").success);
  ASSERT_EQ(server_.ReleaseHeld(last_segment), 1u);
  ASSERT_TRUE(WaitForEvent("OnPlayerState"));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    return Logged("CPlayerController::DoPlayNextFile there is not next filepath");
  }));
  // Reports are at least 40 ms of media apart and never go back: after the
  // seek they resume only past the last one reported before it.
  const auto events = Events("OnCurrentPosition");
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i]["currentPosition"].asDouble() - events[i - 1]["currentPosition"].asDouble(),
              40.0)
        << i;
    EXPECT_EQ(events[i]["curFileId"].asString(), "P");
  }
  EXPECT_EQ(Events("OnLoadingFileEnd").size(), 1u);
}

// After the last file has ended, a seek that does not pause plays again from
// where it went. The plug-in once resumed the player before it sought: a
// player that took the resume first answered it with its end again and stayed
// there, a race lost now and then, so each round gives it another chance.
TEST_F(OrvathPluginTest, ASeekAfterTheLastFileEndedPlaysAgainFromThere) {
  LogIn();
  const std::string only = ServeFile(4, "again", 1);
  ASSERT_TRUE(
      Call("PlayFiles", "{\"fileInfoList\":[{\"id\":\"A\",\"hls\":[\"" + only + "\"]}]}").success);
  const auto states = [&] {
    std::vector<int> found;
    for (const Json::Value& state : Events("OnPlayerState"))
      found.push_back(state["playerState"].asInt());
    return found;
  };
  for (int round = 1; round <= 50; ++round) {
    ASSERT_TRUE(zarn_testing::WaitUntil([&] {
      const std::vector<int> found = states();
      return std::count(found.begin(), found.end(), JW_PLAYER_FINISHED) == round;
    })) << round;
    const size_t before = states().size();
    ASSERT_TRUE(Call("SeekTo", R"({"destTime":600})").success);
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return states().size() > before; })) << round;
    ASSERT_EQ(states()[before], JW_PLAYER_PLAYING) << round;
  }
}

// The library may report a state from inside Stop, on the caller's thread.
// The switch between files stops the player on the loop thread, the page's
// "Stop" on the page's thread; the state's event goes out from inside each,
// which holds only while no lock of the plug-in is held across the call.
TEST_F(OrvathPluginTest, AStateReportedFromInsideStopBlocksNothing) {
  kxplayer::script::SetSynchronousStop(true);
  LogIn();
  const std::string first = ServeFile(8, "syncfirst", 1);
  const std::string second = ServeFile(9, "syncsecond", 1);
  const auto stopped_events = [&] {
    int count = 0;
    for (const Json::Value& event : Events("OnPlayerState"))
      count += event["playerState"].asInt() == JW_PLAYER_STOPPED ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(Call("PlayFiles", "{\"fileInfoList\":[{\"id\":\"S1\",\"hls\":[\"" + first +
                                    "\"]},{\"id\":\"S2\",\"hls\":[\"" + second + "\"]}]}")
                  .success);
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return Logged("CPlayerController::DoPlayNextFile there is not next filepath"); }));
  const int after_switch = stopped_events();
  EXPECT_GE(after_switch, 1);
  const zarn_testing::RecordedAnswer stop = Call("Stop");
  EXPECT_TRUE(stop.success);
  EXPECT_GT(stopped_events(), after_switch);
  // Frames of both files were shown: the second file played after the switch.
  bool second_shown = false;
  for (const FrameCodeListener::Frame& frame : listener_.frames())
    second_shown = second_shown || frame.code.file_number == 9;
  EXPECT_TRUE(second_shown);
}

TEST_F(OrvathPluginTest, PageCallsFromThreeThreadsWhileFilesPlay) {
  LogIn();
  const std::string one = ServeFile(6, "one", 3);
  const std::string two = ServeFile(7, "two", 3);
  const std::string files = "{\"fileInfoList\":[{\"id\":\"1\",\"hls\":[\"" + one +
                            "\"]},{\"id\":\"2\",\"hls\":[\"" + two + "\"]}]}";
  const std::vector<std::pair<std::string, std::string>> kCalls = {
      {"PlayFiles", files},
      {"SeekTo", R"({"destTime":1200,"fileId":"2"})"},
      {"UpdateFileInfo", R"({"fileInfoList":[{"id":"1","playable":true}]})"},
      {"SeekTo", R"({"destTime":300})"},
      {"GetCurrentPosition", "{}"},
      {"Stop", "{}"},
  };
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> callbacks;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const auto& call = kCalls[(i + t * 2) % kCalls.size()];
        auto callback = host_->CallMethod(call.first, call.second);
        std::lock_guard<std::mutex> lock(mutex);
        callbacks.push_back(callback);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (auto& callback : callbacks)
    ASSERT_TRUE(callback->WaitForAnswers(1, 10s));
  ASSERT_TRUE(Call("UnInit").success);
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
  ASSERT_EQ(host_->Unload(), 0);
  for (auto& callback : callbacks)
    EXPECT_EQ(callback->answers().size(), 1u);
}

}  // namespace
}  // namespace orvath_test

namespace orvath_test {
namespace {

// The host's logging and device id, with the device id held for any thread
// but the test's once armed: "Init" asks for it first, so a replayed "Init"
// waits inside it until released.
class HoldingApi : public zarn::extension::IExtensionApiDelegate {
 public:
  explicit HoldingApi(zarn_testing::FakeApiDelegate* inner) : inner_(inner) {}
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    changed_.notify_all();
  }
  int GetDeviceId(char* buffer, int size) override {
    if (std::this_thread::get_id() != test_thread_) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (armed_) {
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [&] { return !armed_; });
      }
    }
    return inner_->GetDeviceId(buffer, size);
  }
  void WriteLog(int level, const char* text) override { inner_->WriteLog(level, text); }
  void Reserved3(int, int, int) override {}
  void Reserved4(int) override {}
  void WriteThirdLogDir(const char* folder) override { inner_->WriteThirdLogDir(folder); }
  void SetProxyData(const char* proxy_list, const char* parameters) override {
    inner_->SetProxyData(proxy_list, parameters);
  }
  void WriteLogTo(int level, const char* text, const char* logger) override {
    inner_->WriteLogTo(level, text, logger);
  }
  int64_t GetServerTimeDiff() override { return inner_->GetServerTimeDiff(); }

 private:
  zarn_testing::FakeApiDelegate* inner_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool entered_ = false;
};

class HoldingHost : public zarn_testing::FakeExtensionHost {
 public:
  zarn::extension::IExtensionApiDelegate* GetApiDelegate() override { return &holding; }
  HoldingApi holding{&api()};
};

// The threads of this process now.
size_t ThreadCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Uninitialize while a replayed "Init" is still running (held inside it,
// before its login): the replay's Init ends before UnInit begins, never after
// it. Read in the library's call log, its login and its players come before
// UnInit's logout and each player is destroyed; when Uninitialize returns no
// loop thread of the replay is left, and the next session starts logged out.
TEST_F(OrvathPluginTest, AReplayedInitRunningAtUninitializeEndsBeforeTheSessionEnds) {
  LogIn();
  const std::string media = ServeFile(9, "held", 4);
  auto* store = host_->recovery().store("ai_player_ext");
  ASSERT_TRUE(Call("PlayFiles", "{\"fileInfoList\":[{\"id\":\"H\",\"hls\":[\"" + media + "\"]}]}")
                  .success);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return store->rows().size() >= 3; }));
  char* records = nullptr;
  int length = 0;
  ASSERT_TRUE(store->LoadAll(&records, &length));
  ASSERT_EQ(host_->Unload(), 0);
  host_->media().RemoveListener(&listener_);
  ASSERT_TRUE(zarn_testing::WaitUntil([] { return kxplayer::script::LiveThreadCount() == 0; }));

  // The restarted plug-in on a host that holds the replay's "Init".
  auto holding_host = std::make_unique<HoldingHost>();
  HoldingApi& holding = holding_host->holding;
  host_ = std::move(holding_host);
  host_->media().AddListener(&listener_);
  ASSERT_EQ(host_->Load(plugin_folder_.Path("libOrvath.so")),
            zarn_testing::FakeExtensionHost::kLoaded);
  const size_t threads_before = ThreadCount();
  const size_t calls_before = kxplayer::script::CallLog().size();
  ASSERT_EQ(host_->Initialize(), 0);
  holding.Arm();
  auto* heartbeat = dynamic_cast<zarn::extension::IExtensionHeartBeat*>(host_->extension());
  heartbeat->InitCrashRecovery(true, records, length);
  ASSERT_TRUE(holding.WaitEntered());
  int result = -1;
  std::atomic<bool> returned{false};
  std::thread end([&] {
    result = host_->extension()->Uninitialize();
    returned = true;
  });
  // Uninitialize is under way; the replay's Init goes on only now.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return Logged("ExtensionImpl::Uninitialize start"); }));
  EXPECT_FALSE(returned);
  holding.Release();
  end.join();
  EXPECT_EQ(result, 0);

  // The order in the library's call log since the restart.
  const std::vector<std::string> log = kxplayer::script::CallLog();
  std::vector<std::string> calls(log.begin() + static_cast<long>(calls_before), log.end());
  std::string order;
  for (const std::string& call : calls)
    order += call + "\n";
  auto last = [&](const std::string& prefix) {
    int index = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind(prefix, 0) == 0)
        index = static_cast<int>(i);
    }
    return index;
  };
  const int login = last("login ");
  const int logout = last("logout");
  ASSERT_GE(login, 0) << order;
  EXPECT_GT(logout, login) << "the replay logged in after UnInit\n" << order;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind("create ", 0) != 0)
      continue;
    const std::string destroy = "destroy " + calls[i].substr(7);
    EXPECT_TRUE(std::find(calls.begin() + static_cast<long>(i) + 1, calls.end(), destroy) !=
                calls.end())
        << "a player made by the replay outlived Uninitialize\n" << order;
  }
  // No thread of the plug-in or the library outlives Uninitialize (the
  // replay's loop thread would run on for ever). A thread that has finished
  // may take a moment to leave the process's list.
  EXPECT_TRUE(zarn_testing::WaitUntil([] { return kxplayer::script::LiveThreadCount() == 0; }));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return ThreadCount() == threads_before; }))
      << ThreadCount() << " threads, " << threads_before << " before";

  // Initialised again without "Init": the replay left no login behind, so the
  // gate is closed.
  ASSERT_EQ(host_->Initialize(), 0);
  const zarn_testing::RecordedAnswer duration = Call("GetDuration");
  EXPECT_FALSE(duration.success);
  EXPECT_EQ(duration.code, 4);
}

}  // namespace
}  // namespace orvath_test
