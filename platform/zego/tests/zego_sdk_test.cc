/*
 * Exercises the simulated SDK through its exported functions and checks what comes back through
 * callbacks on other threads. Two recorders receive the live events and the video frames, turning
 * them into strings and decoded readings that the tests poll with WaitUntil. Script rules,
 * scripted firings and environment variables steer the SDK, so a variable has to be set before the
 * InitSDK call that is to see it. The fixture clears the recorded calls before a test and shuts
 * the SDK down after it, while the recorders still exist. Tests about process-wide state, such as
 * the call log or the call record, run it in a child process.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/test_pattern/test_pattern.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "zego/zego_avkit.h"
#include "zego/zego_script.h"

namespace {

namespace script = platform::zego::script;
using namespace std::chrono_literals;

// The remaining 29 bytes are zero. The tests pass the length 32 separately, and the journal shows
// that number with a placeholder for the bytes.
unsigned char kSignature[32] = {1, 2, 3};

// Records where callbacks ran and can hold one open until released.
class RecordingLive : public ZEGO::AV::IZegoLiveCallback2 {
 public:
  // The note is taken before the lock because Note locks the same mutex, which is not recursive.
  // Waiting on the condition gives the mutex up, so the test can still read notes and call Release
  // while the callback is held here.
  void OnCountsUpdate(const char*, const char*, unsigned int, unsigned int) override {
    Note("OnCountsUpdate");
    std::unique_lock<std::mutex> lock(mutex_);
    // Copies the flag instead of setting true, so a callback that arrives while nothing is held
    // does not satisfy WaitEnteredHold.
    entered_hold_ = hold_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
  }
  // The error code is part of the note, so a test can tell a good login, "OnLoginChannel:0", from
  // a scripted one such as "OnLoginChannel:7".
  void OnLoginChannel(const char*, const char*, unsigned int error) override {
    Note("OnLoginChannel:" + std::to_string(error));
  }
  void OnInitSDK(int error) override { Note("OnInitSDK:" + std::to_string(error)); }
  void OnPlayStateUpdate(const char*, const char*, int state, const char* stream) override {
    Note("OnPlayStateUpdate:" + std::string(stream) + ":" + std::to_string(state));
  }
  // The note runs stream, state, channel index, first URL. In "t1:0:0:" the first zero is
  // therefore the state and the second the channel. The URL array is read only when its count is
  // not zero, and the note ends with the colon otherwise.
  void OnPublishStateUpdate(int state, const char* stream, int, const ZEGO::AV::ZegoStreamInfo& info,
                            int idx) override {
    Note("OnPublishStateUpdate:" + std::string(stream) + ":" + std::to_string(state) + ":" +
         std::to_string(idx) + ":" + (info.uiRtmpURLCount ? info.arrRtmpURLs[0] : ""));
  }
  void OnPublishQualityUpdate(const char* stream, ZEGO::AV::ZegoPublishQuality quality, int,
                              int idx) override {
    // The frame rate is cut to a whole number, so 15.9 would be noted as 15 and a test can match
    // the note exactly.
    Note("publish quality:" + std::string(stream) + ":" + std::to_string(idx) + ":" +
         std::to_string(static_cast<int>(quality.fps)));
  }
  void OnPlayQulityUpdate(const char* stream, ZEGO::AV::ZegoPlayQuality quality) override {
    Note("play quality:" + std::string(stream) + ":" + std::to_string(quality.width));
  }
  void OnRecvRemoteVideoFirstFrame(const char* stream) override {
    Note("OnRecvRemoteVideoFirstFrame:" + std::string(stream));
  }
  void OnCaptureVideoFirstFrame() override { Note("OnCaptureVideoFirstFrame"); }
  void OnCaptureVideoSizeChanged(int width, int height, int idx) override {
    Note("capture size:" + std::to_string(width) + "x" + std::to_string(height) + ":" +
         std::to_string(idx));
  }

  // Has to come before the SDK call that triggers OnCountsUpdate, or the callback may pass through
  // before the flag is up.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    // Both waits share one condition variable, so all waiters are woken and each checks its own
    // predicate again.
    changed_.notify_all();
  }
  // Returns false after ten seconds, so a callback that never comes fails the test and does not
  // hang it. The predicate also covers a callback that entered before this wait began.
  bool WaitEnteredHold() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return entered_hold_; });
  }
  // Hands out a copy, so callers can loop over it while SDK threads go on adding notes.
  std::vector<std::string> notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }
  // Compares whole notes, not prefixes. It locks through notes(), so it must not be called with
  // mutex_ held.
  bool Has(const std::string& note) {
    for (const auto& n : notes())
      if (n == note)
        return true;
    return false;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  // Every callback comes through here, so the thread set covers each thread that has called this
  // object.
  void Note(const std::string& note) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(note);
    threads_.insert(std::this_thread::get_id());
  }
  // Guards all the fields below; callbacks write them on SDK threads while the test reads them on
  // its own.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool entered_hold_ = false;
  std::vector<std::string> notes_;
  std::set<std::thread::id> threads_;
};

// Keeps what the test pattern in each frame says, with the frame's size and stream name, and not
// the pixels themselves.
class RecordingRender : public ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback {
 public:
  void OnVideoDataCallback(const unsigned char** data, int*, const char* stream, int width,
                           int height, int strides[4], int) override {
    // Decoding happens before the lock is taken, so a test polling frames() is not held up by it.
    // The pixels are read here, during the callback, and only the reading outlives it.
    auto reading = platform::test_pattern::ReadI420(data[0], strides[0], width, height);
    std::lock_guard<std::mutex> lock(mutex_);
    Frame frame{stream, width, height, reading};
    frames_.push_back(frame);
  }
  struct Frame {
    std::string stream;
    int width;
    int height;
    platform::test_pattern::PatternReading reading;
  };
  // Returns the stream's frames in arrival order. The list only grows, so tests use its size as a
  // counter: they note it, act, and wait for it to rise.
  std::vector<Frame> frames(const std::string& stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Frame> found;
    for (const auto& f : frames_)
      if (f.stream == stream)
        found.push_back(f);
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// Owns the recorders whose addresses the tests register. gtest runs TearDown before it destroys
// the fixture's members, which leaves room to stop the callbacks first.
class ZegoSdk : public ::testing::Test {
 protected:
  // The SDK keeps its calls once a test asks for them.
  void SetUp() override { script::ClearCalls(); }
  // The SDK stops (and stops calling these) before they go.
  void TearDown() override {
    // Runs after every test of the fixture, including one that has already shut the SDK down
    // itself or never initialised it.
    ZEGO::AV::UninitSDK();
    script::ClearRules();
    script::ClearCalls();
  }
  RecordingLive live;
  RecordingRender render;
};

// The arguments are ones the calls accept, with no null among the required strings, so false can
// only come from the SDK's state. The same LoginChannel is then tried in all three states: false,
// true, false.
TEST_F(ZegoSdk, CallsNeedingAnInitialisedSdkAnswerFalseBeforeInitAndAfterUninit) {
  EXPECT_FALSE(ZEGO::AV::LoginChannel("u", "n", "c", 0));
  EXPECT_FALSE(ZEGO::AV::StartPreview(0));
  EXPECT_FALSE(ZEGO::AV::StartPublish2("t", "s", 0, 0, 0));
  EXPECT_FALSE(ZEGO::AV::PlayStream("s", 0, nullptr));
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  EXPECT_TRUE(ZEGO::AV::LoginChannel("u", "n", "c", 0));
  ZEGO::AV::UninitSDK();
  EXPECT_FALSE(ZEGO::AV::LoginChannel("u", "n", "c", 0));
}

// A caller may destroy its callback object as soon as the setter returns. That holds only if the
// setter waits for a running callback and no later event reaches the old object, so both halves
// are checked.
TEST_F(ZegoSdk, SetterWaitsForTheCallbackInFlightAndNoneFollows) {
  ZEGO::AV::SetCallback2(&live);
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  // Set before the login, whose counts update is the callback that gets held.
  live.Hold();
  ASSERT_TRUE(ZEGO::AV::LoginChannel("u", "n", "c", 0));
  ASSERT_TRUE(live.WaitEnteredHold());
  std::atomic<bool> returned{false};
  std::atomic<pid_t> setter_tid{0};
  std::thread setter([&] {
    // The kernel's thread id is needed here, since ThreadIsAsleep looks at a thread from outside
    // and std::thread::id does not give that number.
    setter_tid = static_cast<pid_t>(syscall(SYS_gettid));
    ZEGO::AV::SetCallback2(nullptr);
    returned = true;
  });
  // The setter parks on the barrier while the callback runs.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    // Three things must hold together: the thread has started, its call has been journalled, and
    // it sleeps. The count is 2 because the first SetCallback2 of this test is recorded too.
    // Without the count, a thread asleep for some other reason before the call could pass.
    return setter_tid != 0 && script::Calls("SetCallback2").size() == 2 &&
           zarn_testing::ThreadIsAsleep(setter_tid);
  }));
  EXPECT_FALSE(returned.load());
  live.Release();
  setter.join();
  EXPECT_TRUE(returned.load());
  // Taken after the join, when the old object can receive nothing more, so the number is final if
  // the SDK keeps its rule.
  const size_t before = live.notes().size();
  // Fires an event that would have added a note had the callback still been set. Waiting for idle
  // callbacks makes the unchanged count mean "not delivered" and not "not yet delivered".
  script::Fire("OnLoginChannel", Json::Value(Json::objectValue));
  ASSERT_TRUE(script::WaitCallbacksIdle());
  EXPECT_EQ(live.notes().size(), before);
}

// A callback run inside InitSDK or LoginChannel would leave the test's own thread id in the set.
TEST_F(ZegoSdk, CallbacksNeverRunOnTheCallersThread) {
  ZEGO::AV::SetCallback2(&live);
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  ASSERT_TRUE(ZEGO::AV::LoginChannel("u", "n", "c", 0));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return live.Has("OnLoginChannel:0"); }));
  // Checked without a wait: once the login's answer is in, the earlier answer to InitSDK must be
  // in as well.
  EXPECT_TRUE(live.Has("OnInitSDK:0"));
  EXPECT_EQ(live.threads().count(std::this_thread::get_id()), 0u);
}

// The script mixes a rule that wears out after one use, a rule without a limit, and a callback
// fired some time after a call.
TEST_F(ZegoSdk, ScriptFileRulesAndFiringsActAsFromTheApi) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.WriteFile(
      "script.json",
      R"({"rules": [{"call": "StartPublish2", "result": false, "times": 1},
                   {"call": "AddPublishTarget", "result": 3}],
          "fire": [{"after": "LoginChannel", "delayMs": 20, "callback": "OnLoginChannel",
                    "args": {"pszUserID": "scripted", "uiErrorCode": 7}}]})");
  zarn_testing::ScopedEnvironment env;
  // Set before InitSDK, which reads the initial rules on entry.
  env.Set("ZEGOSIM_SCRIPT", path);
  ZEGO::AV::SetCallback2(&live);
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  // "times": 1 spends the rule on the first call. The second call finds no rule and gets the SDK's
  // own answer, true.
  EXPECT_FALSE(ZEGO::AV::StartPublish2("t", "s1", 0, 0, 0));
  EXPECT_TRUE(ZEGO::AV::StartPublish2("t", "s1", 0, 0, 0));
  // Without the rule these arguments would give 0, so 3 shows the script at work. The repeat shows
  // that a rule with no "times" stays.
  EXPECT_EQ(ZEGO::AV::AddPublishTarget("rtmp://x", "s1"), 3);
  EXPECT_EQ(ZEGO::AV::AddPublishTarget("rtmp://x", "s1"), 3);
  ASSERT_TRUE(ZEGO::AV::LoginChannel("u", "n", "c", 0));
  // The login's own answer may be noted as well; the code 7 singles out the scripted one.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return live.Has("OnLoginChannel:7"); }));
}

// SIGKILL leaves the process no chance to flush a buffer or run a destructor. The lines can be
// found afterwards only if each had left the process by the time its call returned.
TEST_F(ZegoSdk, CallLogFileSurvivesSigkill) {
  zarn_testing::TempFolder folder;
  const std::string log = folder.Path("calls.jsonl");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must never return into gtest, or it would go on running the parent's tests. Should
  // the kill fail, _exit ends it normally and the WIFSIGNALED check in the parent fails.
  if (child == 0) {
    setenv("ZEGOSIM_CALL_LOG", log.c_str(), 1);
    ZEGO::AV::InitSDK(77, kSignature, 32);
    ZEGO::AV::LoginChannel("user", "name", "room", 0);
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::ifstream file(log);
  std::string first, second;
  std::getline(file, first);
  std::getline(file, second);
  // Object keys come out in alphabetical order, "args" before "call". The signature shows as
  // "object", so its bytes do not reach the file.
  EXPECT_EQ(first, R"({"args":[77,"object",32],"call":"InitSDK"})");
  EXPECT_EQ(second, R"({"args":["user","name","room",0],"call":"LoginChannel"})");
}

// The shipped library reads no test hook from the environment: a script
// that makes a call fail changes nothing and no call log is written, where
// the test build obeys both.
TEST(ZegoSdkBuilds, OnlyTheTestBuildReadsTheTestHooks) {
  zarn_testing::TempFolder folder;
  // EnableCamera answers true unless a rule says otherwise, so the scripted false is a visible
  // sign that the hook was read.
  const std::string script =
      folder.WriteFile("script.json", R"({"rules": [{"call": "EnableCamera", "result": false}]})");
  // The same probe is run in two builds whose paths come from the build system. It exits with 1
  // where the rule took effect and with 0 where it did not.
  struct Case {
    const char* program;
    bool hooked;
  } const cases[] = {{ZEGO_HOOKS_PROBE_PATH, false}, {ZEGO_HOOKS_PROBE_SCRIPTED_PATH, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Each build gets a log name of its own, so one run's file cannot be taken for the other's.
    const std::string log = folder.Path(std::string("calls-") + (c.hooked ? "test" : "shipped"));
    platform::os::SpawnOptions options;
    options.argv = {c.program};
    options.environment_additions = {{"ZEGOSIM_SCRIPT", script}, {"ZEGOSIM_CALL_LOG", log}};
    options.null_standard_streams = true;
    // Starts at a value neither build is expected to give, so an exit code left unset cannot pass.
    int exit_code = -1;
    ASSERT_EQ(zarn_testing::RunChildProcess(options, 20000, &exit_code), 0);
    EXPECT_EQ(exit_code, c.hooked ? 1 : 0);
    // For the shipped build there is no file to open. The read then fails and leaves the string
    // empty, which is the expected value.
    std::ifstream file(log);
    std::string first;
    std::getline(file, first);
    EXPECT_EQ(first, c.hooked ? R"({"args":[1,"object",32],"call":"InitSDK"})" : "");
  }
}

// One process is publisher and player at once. The code drawn into each frame carries a hash of
// the stream name and a frame number, which shows whose picture arrived and in what order.
TEST_F(ZegoSdk, OwnPublishedStreamIsPlayedWithItsBlockCodeAndRisingFrameNumbers) {
  ZEGO::AV::SetCallback2(&live);
  ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&render);
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  // 500 is the shortest cycle the two setters accept, which keeps the wait for quality figures
  // short.
  ASSERT_TRUE(ZEGO::AV::SetPublishQualityMoniterCycle(500));
  ASSERT_TRUE(ZEGO::AV::SetPlayQualityMoniterCycle(500));
  ASSERT_TRUE(ZEGO::AV::StartPreview(0));
  ASSERT_TRUE(ZEGO::AV::StartPublish2("title", "t1", 0, 0, 0));
  ASSERT_TRUE(ZEGO::AV::PlayStream("t1", 0, nullptr));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return render.frames("t1").size() >= 3; }));
  EXPECT_TRUE(live.Has("OnPlayStateUpdate:t1:0"));
  EXPECT_TRUE(live.Has("OnRecvRemoteVideoFirstFrame:t1"));
  EXPECT_TRUE(live.Has("OnPublishStateUpdate:t1:0:0:rtmp://zegosim.invalid/live/t1"));
  auto frames = render.frames("t1");
  // Starting from 0 also requires the first frame number to be at least 1.
  uint32_t last = 0;
  for (const auto& frame : frames) {
    ASSERT_TRUE(frame.reading.found);
    EXPECT_EQ(frame.reading.source_hash, platform::test_pattern::SourceHash("t1"));
    // Strictly rising numbers rule out repeated and reordered frames; gaps are allowed, since a
    // player may join late.
    EXPECT_GT(frame.reading.frame_number, last);
    last = frame.reading.frame_number;
    EXPECT_EQ(frame.width, 640);
  }
  // Quality figures come at the monitor cycle.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return live.Has("publish quality:t1:0:15"); }));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return live.Has("play quality:t1:640"); }));
  // The publisher's own preview reaches the same render callback under a fixed stream name, apart
  // from the played "t1".
  auto local = render.frames(ZEGO::EXTERNAL_RENDER::kZegoVideoDataMainPublishingStream);
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(local.back().height, 360);

  // Withdrawn: the player hears it; published again: frames resume with state 0.
  ASSERT_TRUE(ZEGO::AV::StopPublish(0, "", 0));
  // State 6 tells the player that a stream it was playing has been withdrawn. PlayStream is not
  // called again after this; the player picks the stream up by itself.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return live.Has("OnPlayStateUpdate:t1:6"); }));
  ASSERT_TRUE(ZEGO::AV::StartPublish2("title", "t1", 0, 0, 0));
  const size_t before = render.frames("t1").size();
  // More than two above the count means at least three new frames, so a single late one from
  // before the stop is not enough.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return render.frames("t1").size() > before + 2; }));
}

// The latest frame of a played stream is kept while a channel plays it: a
// channel given another stream, or a stop, lets it go, so a lesson of many
// streams played one after another keeps the entries of those playing.
TEST_F(ZegoSdk, PlayedStreamsKeepTheirLatestFrameOnlyWhilePlayed) {
  ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&render);
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  // The baseline is taken after InitSDK, so entries the SDK holds while idle are not counted as
  // kept frames.
  const size_t idle = script::KeptEntries();
  ASSERT_TRUE(ZEGO::AV::StartPreview(0));
  ASSERT_TRUE(ZEGO::AV::StartPreview(1));
  ASSERT_TRUE(ZEGO::AV::StartPublish2("title", "t1", 0, 0, 0));
  ASSERT_TRUE(ZEGO::AV::StartPublish2("title", "t2", 0, 0, 1));
  // All forty plays use channel 0, so each one displaces the stream before it. If the displaced
  // stream kept its entry, the count would stay at idle + 2 and the wait below would fail.
  for (int round = 0; round < 20; ++round) {
    for (const char* stream : {"t1", "t2"}) {
      const size_t before = render.frames(stream).size();
      ASSERT_TRUE(ZEGO::AV::PlayStream(stream, 0, nullptr));
      ASSERT_TRUE(zarn_testing::WaitUntil([&] { return render.frames(stream).size() > before + 1; }));
      // The player draws its own stream from the publisher's side, and its
      // latest frame comes from the registry: it is there once it arrived.
      ASSERT_TRUE(zarn_testing::WaitUntil([&] { return script::KeptEntries() == idle + 1; }))
          << stream << " " << script::KeptEntries();
    }
  }
  // The last round ended on "t2", so it is the one stream still playing. The count is read with no
  // wait, which requires the stop to drop the entry before it returns.
  ASSERT_TRUE(ZEGO::AV::StopPlayStream("t2"));
  EXPECT_EQ(script::KeptEntries(), idle);
}

// PlayStream itself answers true for a stream nobody publishes; the failure arrives later as state
// 5. The shortened wait keeps the test quick.
TEST_F(ZegoSdk, UnpublishedStreamGivesANonZeroPlayStateAfterTheWait) {
  zarn_testing::ScopedEnvironment env;
  env.Set("ZEGOSIM_PLAY_WAIT_MS", "100");
  ZEGO::AV::SetCallback2(&live);
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  ASSERT_TRUE(ZEGO::AV::PlayStream("nobody", 2, nullptr));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return live.Has("OnPlayStateUpdate:nobody:5"); }));
}

TEST_F(ZegoSdk, LoginAnswersAnErrorWhenTheRegistryCannotBeReached) {
  // A loopback port that nobody listens on.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  zarn_testing::ScopedEnvironment env;
  env.Set("ZEGOSIM_REGISTRY", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  // With no further attempts the login gives its answer at once and does not keep trying.
  env.Set("ZEGOSIM_RECONNECT_ATTEMPTS", "0");
  ZEGO::AV::SetCallback2(&live);
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  // True means only that the login was taken up. Its outcome comes through OnLoginChannel.
  EXPECT_TRUE(ZEGO::AV::LoginChannel("u", "n", "c", 0));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    // rfind from position 0 is a prefix test, so any error code ends the wait; the code itself is
    // judged afterwards.
    for (const auto& note : live.notes())
      if (note.rfind("OnLoginChannel:", 0) == 0)
        return true;
    return false;
  }));
  EXPECT_FALSE(live.Has("OnLoginChannel:0"));
}

// The capture's own events, and the switches that stop one kind of frames
// while the others go on (which shows the stopped ones are not just late).
TEST_F(ZegoSdk, CaptureEventsAndTheSwitchesThatStopFrames) {
  const std::string main_local = ZEGO::EXTERNAL_RENDER::kZegoVideoDataMainPublishingStream;
  const std::string aux_local = ZEGO::EXTERNAL_RENDER::kZegoVideoDataAuxPublishingStream;
  ZEGO::AV::SetCallback2(&live);
  ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&render);
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  // The second channel is previewed too, so there is a stream that keeps flowing when the first
  // channel's camera is switched off.
  ASSERT_TRUE(ZEGO::AV::StartPreview(1));
  ASSERT_TRUE(ZEGO::AV::StartPreview(0));
  ASSERT_TRUE(ZEGO::AV::StartPublish2("title", "t1", 0, 0, 0));
  ASSERT_TRUE(ZEGO::AV::PlayStream("t1", 0, nullptr));
  auto count = [&](const std::string& stream) { return render.frames(stream).size(); };
  // Counts from the moment of the call, so frames that had already arrived do not help to reach n.
  auto more = [&](const std::string& stream, size_t n) {
    const size_t seen = count(stream);
    return zarn_testing::WaitUntil([&] { return count(stream) >= seen + n; });
  };
  ASSERT_TRUE(more(main_local, 3));
  ASSERT_TRUE(more(aux_local, 3));
  ASSERT_TRUE(more("t1", 3));
  EXPECT_TRUE(live.Has("OnCaptureVideoFirstFrame"));
  EXPECT_TRUE(live.Has("capture size:640x360:0"));
  ASSERT_TRUE(ZEGO::AV::SetVideoCaptureResolution(320, 240, 0));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return live.Has("capture size:320x240:0"); }));

  // A step names the streams that must fall silent and one that must go on. The order matters:
  // muting and camera off are each undone by the step after them, so the next step starts with
  // frames flowing again.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> stopped;
    std::string going_on;
  } steps[] = {
      {"video publish muted", [] { ZEGO::AV::MuteVideoPublish(true, 0); }, {"t1"}, main_local},
      {"video publish unmuted", [] { ZEGO::AV::MuteVideoPublish(false, 0); }, {}, "t1"},
      {"camera off", [] { ZEGO::AV::EnableCamera(false, 0); }, {main_local, "t1"}, aux_local},
      {"camera on", [] { ZEGO::AV::EnableCamera(true, 0); }, {}, main_local},
      {"aux preview stopped", [] { ZEGO::AV::StopPreview(1); }, {aux_local}, main_local},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // Counted after the switch was turned, so frames from before it are not held against the
    // stopped streams.
    std::vector<size_t> before;
    for (const auto& stream : step.stopped)
      before.push_back(count(stream));
    // Five frames of the running stream serve as the clock: in that time a stream that was still
    // alive would have gained more than the one frame allowed.
    ASSERT_TRUE(more(step.going_on, 5));
    // At most the one frame already on its way when the switch turned.
    for (size_t i = 0; i < step.stopped.size(); ++i)
      EXPECT_LE(count(step.stopped[i]), before[i] + 1) << step.stopped[i];
  }
}

// Where no test asks for the calls (the client), the SDK keeps none: a
// process of its own that never touched the script makes many calls.
// The SDK's own log over many calls, whatever size the page asked for (a
// negative size arrives as a huge one): one file within the bound and one
// older copy, the newest call last.
TEST_F(ZegoSdk, OwnLogTurnsOverWhateverSizeThePageAsks) {
  // Bulk for the log: each SetConfig call journals this text, so one call adds at least 2000
  // bytes.
  const std::string side(2000, 's');
  for (const unsigned long long asked : {static_cast<unsigned long long>(-1), 0ull}) {
    zarn_testing::TempFolder folder;
    ASSERT_TRUE(ZEGO::AV::SetLogLevel(4, folder.path().c_str(), asked, nullptr));
    // Asking for 0 gives the smallest bound, 64 KiB or 65536 bytes; the huge value is cut to the
    // largest, 10 MiB.
    const size_t bound = asked == 0 ? 64u << 10 : 10u << 20;
    // Three times the bound makes the log turn over more than once, so older copies would pile up
    // if more than one were kept. At 64 KiB that takes 99 calls, as 196608 / 2000 is a little over
    // 98.
    for (size_t written = 0; written < 3 * bound; written += side.size())
      ZEGO::AV::SetConfig(side.c_str());
    // A call not made before in this loop, so finding its name in the current file shows that the
    // newest entry is there and not in the older copy.
    ZEGO::AV::SetBusinessType(7);
    uintmax_t total = 0;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      EXPECT_LE(entry.file_size(), bound) << entry.path();
      total += entry.file_size();
      ++files;
    }
    EXPECT_EQ(files, 2u) << asked;
    EXPECT_LE(total, 2 * bound);
    const std::string log = folder.ReadFile("zegoavkit.log");
    EXPECT_NE(log.find("\"SetBusinessType\""), std::string::npos);
  }
}

// A plain TEST, since the fixture's SetUp would already ask for the calls. The test runs its own
// binary again, and the variable tells the second run to take the child's branch.
TEST(ZegoSdkRecord, WithoutATestAskingNoCallIsKept) {
  if (getenv("ZEGO_RECORD_CHILD")) {
    for (int i = 0; i < 200000; ++i)
      ZEGO::AV::SetPlayVolume(50, 0);
    // Asking now starts the record; what came before is not in it.
    EXPECT_TRUE(script::Calls().empty());
    // One call after asking gives exactly one entry, so the empty list above was not just a record
    // that never works.
    ZEGO::AV::SetPlayVolume(60, 0);
    EXPECT_EQ(script::Calls().size(), 1u);
    return;
  }
  // A fork alone would inherit a record that earlier tests had switched on. Executing the binary
  // anew gives a process in which nothing has asked yet.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ZEGO_RECORD_CHILD", "1", 1);
    execl("/proc/self/exe", "zego_sdk_tests",
          "--gtest_filter=ZegoSdkRecord.WithoutATestAskingNoCallIsKept", nullptr);
    // Reached only if execl failed. Any status but 0 fails the parent's check, as does a failed
    // expectation in the child, which gtest reports through its exit status.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
