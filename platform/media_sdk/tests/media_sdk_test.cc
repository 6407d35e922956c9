/*
 * Drives the simulated VantorMediaSdk through its public functions, while the script interface
 * sets up devices, failures and timed steps and reads back the state and calls that result. The
 * fixture tests act on one process-wide SDK instance, so they reset the script before and after
 * each test. Device events and recording results arrive on the SDK's own event thread; they are
 * gathered under a mutex and awaited through a condition variable before anything is compared.
 * Checks that need a fresh process or another build run in child processes. Log and media header
 * checks work on files in a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/whole_file.h"
#include "platform/media_sdk/media_sdk_script.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace {

namespace sdk = VantorMediaSdk;
namespace script = platform::media_sdk::script;

// One device callback, copied into plain values so that a test can inspect it after the callback
// has returned. The thread id lets a test tell the event thread from its own.
struct DeviceEvent {
  std::string id;
  std::string name;
  int type = 0;
  bool is_default = false;
  int state = -1;
  std::thread::id thread;
};

// Written to by the event thread and read by the test thread, so the list is touched only under
// the mutex. Events pile up for the whole life of the object: a test that has seen three waits for
// four to get the next one.
class RecordingDeviceCallback : public sdk::IVantorDeviceStateCallback {
 public:
  void OnMediaDeviceStateChanged(const sdk::DeviceInfo* device, int state) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({device->deviceId, device->deviceName, device->deviceType,
                         device->isDefault, state, std::this_thread::get_id()});
    }
    // Called after the inner block has released the mutex, so a woken waiter does not run straight
    // into a lock that is still held.
    changed_.notify_all();
  }
  void OnAudioVolumeChanged(const char*, int, int, bool) override {}
  void OnDeviceNotice(int, int) override {}

  // Waits for |count| events in all; then answers them.
  std::vector<DeviceEvent> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before sleeping as well, so events that came earlier count and
    // spurious wakeups do no harm. After ten seconds the wait gives up and the list may be too
    // short, which is why callers assert the size before they index it.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceEvent> events_;
};

class MediaSdkTest : public ::testing::Test {
 protected:
  // The SDK instance outlives each test, so devices, failures and state left by an earlier one
  // must go before this one starts.
  void SetUp() override { script::Reset(); }
  // Joins the event thread before the callback object goes.
  void TearDown() override { script::Reset(); }

  // A fixture member, so it is destroyed only after TearDown has run; the SDK holds a plain
  // pointer to it until then.
  RecordingDeviceCallback callback_;
};

// Lists the cameras the way a client would, by count and then index. A read that fails is left
// out, so an unexpected read failure shows up as a missing id in the comparison.
std::vector<std::string> CameraIds() {
  std::vector<std::string> ids;
  for (int i = 0; i < sdk::GetCameraDeviceCount(); ++i) {
    sdk::DeviceInfo info;
    if (sdk::GetCameraDevice(i, &info) == 0)
      ids.push_back(info.deviceId);
  }
  return ids;
}

TEST_F(MediaSdkTest, DefaultTableFakeDevicesAndResolutions) {
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  EXPECT_EQ(sdk::GetCameraDeviceCount(), 1);
  EXPECT_EQ(sdk::GetMicrophoneCount(), 1);
  EXPECT_EQ(sdk::GetSpeakerDeviceCount(), 1);
  sdk::DeviceInfo info;
  ASSERT_EQ(sdk::GetSpeakerDevice(0, &info), 0);
  EXPECT_STREQ(info.deviceId, "speaker-0");
  EXPECT_TRUE(info.isDefault);
  EXPECT_EQ(info.deviceType, sdk::DEVICE_SPEAKER);
  // With one speaker the only valid index is 0, so 1 is just past the end; the next line tries the
  // other side with -1.
  EXPECT_NE(sdk::GetSpeakerDevice(1, &info), 0);
  EXPECT_NE(sdk::GetMicrophone(-1, &info), 0);

  int width = -1, height = -1, rate = -1;
  // Index 1 is the second and last resolution of the default camera: index 2 is refused below. The
  // variables start at -1 so that values left unwritten cannot pass.
  EXPECT_TRUE(sdk::GetCameraSupportedResolution("camera-0", 1, &width, &height, &rate));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(rate, 30);
  EXPECT_FALSE(sdk::GetCameraSupportedResolution("camera-0", 2, &width, &height, &rate));
  EXPECT_FALSE(sdk::GetCameraSupportedResolution("nobody", 0, &width, &height, &rate));

  EXPECT_FALSE(sdk::IsEnableFackeDevice());
  sdk::EnableFakeDevice(true);
  EXPECT_TRUE(sdk::IsEnableFackeDevice());
  // Fake devices are added after the real ones and do not replace them, so the index of a real
  // camera stays the same. Switching them off brings the count back to one.
  EXPECT_EQ(CameraIds(), (std::vector<std::string>{"camera-0", "fake-camera"}));
  EXPECT_EQ(sdk::GetMicrophoneCount(), 2);
  sdk::EnableFakeDevice(false);
  EXPECT_EQ(sdk::GetCameraDeviceCount(), 1);
}

// Makes three changes that succeed and two that are refused, then expects exactly three events in
// the order of the changes. A refused change that fired an event would shift the entries checked
// by index.
TEST_F(MediaSdkTest, AddedOrRemovedDeviceFiresOneCallbackOnTheEventThread) {
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  sdk::SetDeviceStateCallback(&callback_);
  script::Device camera;
  camera.id = "cam-2";
  camera.name = "Second Camera";
  camera.resolutions = {{320, 240, 15}};
  ASSERT_TRUE(script::AddDevice(camera));
  EXPECT_FALSE(script::AddDevice(camera));  // a duplicate id changes nothing
  ASSERT_TRUE(script::RemoveDevice("camera-0"));
  EXPECT_FALSE(script::RemoveDevice("camera-0"));
  ASSERT_TRUE(script::RemoveDevice("speaker-0"));

  auto events = callback_.WaitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].id, "cam-2");
  EXPECT_EQ(events[0].name, "Second Camera");
  EXPECT_EQ(events[0].type, sdk::DEVICE_CAMERA);
  EXPECT_EQ(events[0].state, sdk::DeviceAdd);
  EXPECT_EQ(events[1].id, "camera-0");
  EXPECT_TRUE(events[1].is_default);
  EXPECT_EQ(events[1].state, sdk::DeviceRemove);
  EXPECT_EQ(events[2].type, sdk::DEVICE_SPEAKER);
  // The callbacks must not run inside AddDevice or RemoveDevice on the calling thread.
  for (const auto& event : events)
    EXPECT_NE(event.thread, std::this_thread::get_id());
  EXPECT_EQ(CameraIds(), std::vector<std::string>{"cam-2"});

  // After UnInitMediaSdk no callback comes: the SDK has let go of it.
  sdk::UnInitMediaSdk();
  // The table can still be changed while the SDK is shut down. If this removal were delivered
  // late, it would take fourth place in the list and the state check at the end would see
  // DeviceRemove.
  ASSERT_TRUE(script::RemoveDevice("cam-2"));
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  // Shutting down dropped the callback, so it has to be registered again to get further events.
  sdk::SetDeviceStateCallback(&callback_);
  // The same id is accepted again because the removal above freed it.
  ASSERT_TRUE(script::AddDevice(camera));
  events = callback_.WaitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].state, sdk::DeviceAdd);  // the addition, not the earlier removal
}

// Runs the same pattern over a table of calls: with two failures scripted, calls one and two fail,
// three and four succeed. The fourth call shows that the count stops at zero.
TEST_F(MediaSdkTest, EachScriptedFailureFailsExactlyTheNextCallsOfItsKind) {
  struct Case {
    const char* name;
    script::Failure kind;
    // Reduces the differing return conventions to one bool, so the loop below can treat the cases
    // alike.
    std::function<bool()> call;  // true when the call succeeded
  } const kCases[] = {
      {"InitMediaSdk", script::Failure::kInitMediaSdk,
       [] {
         // Shuts down again after each attempt, so that every call in the loop starts from an
         // uninitialized SDK.
         const bool ok = sdk::InitMediaSdk() == 0;
         sdk::UnInitMediaSdk();
         return ok;
       }},
      {"device read", script::Failure::kDeviceRead,
       [] {
         sdk::DeviceInfo info;
         return sdk::GetCameraDevice(0, &info) == 0;
       }},
      {"volume read", script::Failure::kVolumeRead,
       [] {
         bool muted = true;
         int level = -1;
         return sdk::GetCurrentAppSessionVolume(&muted, &level) == 0;
       }},
      {"recording message", script::Failure::kSendRecordingMessage,
       [] {
         // The result function is null, so a successful send posts no event and the case depends
         // on the scripted failure alone.
         sdk::RtmpRecordingMsg message = {sdk::RECORDING_STOP, "c", "l", false, "rtmp://h/a",
                                          nullptr, 0};
         return sdk::SendRtmpRecordingMsg(&message) == 0;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    script::Reset();
    // The InitMediaSdk case initializes inside its own call; doing it here too would spoil its
    // starting point. The others need the SDK up before the failures are scripted.
    if (c.kind != script::Failure::kInitMediaSdk) {
      ASSERT_EQ(sdk::InitMediaSdk(), 0);
    }
    script::FailNext(c.kind, 2);
    EXPECT_FALSE(c.call());
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(c.call());
    EXPECT_TRUE(c.call());
  }
}

TEST_F(MediaSdkTest, IdentityAndVolumesAreKeptAsState) {
  // Identity texts are refused until the SDK is initialized, even when the text itself is valid.
  EXPECT_FALSE(sdk::SetAppId("a"));  // before InitMediaSdk
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  EXPECT_TRUE(sdk::SetAppId("app"));
  EXPECT_TRUE(sdk::SetConfId("conf"));
  EXPECT_TRUE(sdk::SetUserRole(sdk::RTC_USER_ROLE_AUDIENCE));
  // The value 3 is neither of the two accepted roles, so the audience role set just before must
  // survive, as the state check below confirms.
  EXPECT_FALSE(sdk::SetUserRole(static_cast<sdk::eRTCUserRole>(3)));
  EXPECT_FALSE(sdk::SetUserName(nullptr));
  sdk::SetStatisticsInterval(2.5f);
  EXPECT_EQ(sdk::SetSpeakerDevice("speaker-0"), 0);
  EXPECT_EQ(sdk::SetSpeakerVolume(true, 30), 0);
  // The level is checked before anything is stored, so this refused call leaves the speaker muted
  // at 30. Had it been stored in part, the read below would find it unmuted.
  EXPECT_NE(sdk::SetSpeakerVolume(false, 101), 0);

  const script::State state = script::CurrentState();
  EXPECT_EQ(state.app_id, "app");
  EXPECT_EQ(state.conf_id, "conf");
  EXPECT_EQ(state.user_role, 2);
  EXPECT_FLOAT_EQ(state.statistics_interval, 2.5f);
  EXPECT_EQ(state.speaker_device, "speaker-0");
  bool muted = false;
  int level = 0;
  ASSERT_EQ(sdk::GetSpeakerVolume(&muted, &level), 0);
  EXPECT_TRUE(muted);
  EXPECT_EQ(level, 30);
  // The app session has its own mute flag and level. They still hold the defaults, unmuted and
  // 100, which shows that the speaker write did not touch them.
  ASSERT_EQ(sdk::GetCurrentAppSessionVolume(&muted, &level), 0);
  EXPECT_FALSE(muted);
  EXPECT_EQ(level, 100);
  EXPECT_NE(std::string(sdk::GetSDKVersion()), "");
}

// Collects recording results; a static function is what the record takes.
struct RecordingResults {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::tuple<int, std::string, int, uint32_t>> results;
  std::atomic<int> count{0};
};
// Global because the SDK takes a plain function pointer, which cannot carry an object. Nothing
// clears it, so a second test using it would find the results of the first.
RecordingResults g_results;

// Runs on the event thread. The stream id is copied at once, since the pointer is good only during
// the call, and a null one is replaced because a std::string cannot be built from null.
void OnRecordingResult(const sdk::RtmpRecordingResult* result) {
  {
    std::lock_guard<std::mutex> lock(g_results.mutex);
    g_results.results.emplace_back(result->command, result->streamId ? result->streamId : "(null)",
                                   result->status, result->userValue);
  }
  // Atomic, so the test can read the count without the mutex. It rises after the entry is stored,
  // so a count seen by the test never runs ahead of the list.
  ++g_results.count;
  g_results.changed.notify_all();
}

TEST_F(MediaSdkTest, RecordingResultsArriveLaterWithCopiesAndNeverAfterUnInit) {
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  {
    std::string live_id = "live-1";
    sdk::RtmpRecordingMsg message = {sdk::RECORDING_START, "conf", live_id.c_str(), true,
                                     "rtmp://h/app", &OnRecordingResult, 1};
    ASSERT_EQ(sdk::SendRtmpRecordingMsg(&message), 0);
    // Overwrites the caller's text while the result may still be waiting. The event must deliver
    // \"live-1\" all the same, which works only if the SDK took its own copy during the call.
    live_id.assign("overwritten after the call");
  }
  {
    std::unique_lock<std::mutex> lock(g_results.mutex);
    ASSERT_TRUE(g_results.changed.wait_for(lock, std::chrono::seconds(10),
                                           [] { return g_results.results.size() >= 1; }));
    EXPECT_EQ(g_results.results[0], std::make_tuple(0, std::string("live-1"), 0, 1u));
  }
  // Command 7 lies beyond the last recording command, so the message is refused before any event
  // is posted.
  sdk::RtmpRecordingMsg bad = {7, "c", "l", false, "", &OnRecordingResult, 0};
  EXPECT_NE(sdk::SendRtmpRecordingMsg(&bad), 0);
  EXPECT_NE(sdk::SendRtmpRecordingMsg(nullptr), 0);

  // Fills the queue so that shutdown is likely to meet results still pending. How many of the
  // fifty are delivered is left open; only the count after shutdown matters.
  for (int i = 0; i < 50; ++i) {
    sdk::RtmpRecordingMsg message = {sdk::RECORDING_PAUSE, "c", "l", false, "", &OnRecordingResult,
                                     0};
    ASSERT_EQ(sdk::SendRtmpRecordingMsg(&message), 0);
  }
  sdk::UnInitMediaSdk();
  // Taken as soon as the shutdown returns. A result delivered after that would raise the count and
  // fail the last comparison.
  const int at_return = g_results.count;
  // A later message proves the event thread is gone: it is refused.
  sdk::RtmpRecordingMsg late = {sdk::RECORDING_STOP, "c", "l", false, "", &OnRecordingResult, 0};
  // The refusal comes from posting the result, so the message needs a result function: without one
  // the send answers 0 and posts nothing.
  EXPECT_NE(sdk::SendRtmpRecordingMsg(&late), 0);
  EXPECT_EQ(g_results.count, at_return);
}

TEST_F(MediaSdkTest, OverlayFileInfoReadsOnlyAYuv4MpegHeader) {
  zarn_testing::TempFolder folder;
  // One 4x2 frame is 6 bytes of marker, 8 of luma and 2 * 2 * 1 = 4 of chroma, 18 in all. Five of
  // them at 25 frames a second give the 0.2 seconds expected below.
  const std::string frame = "FRAME\n" + std::string(4 * 2 + 2 * 2 * 1, 'x');
  const std::string good =
      folder.WriteFile("clip.y4m", "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420jpeg\n" + frame + frame +
                                       frame + frame + frame);
  const std::string other = folder.WriteFile("notes.txt", "hello\n");
  // The header itself is valid but has no line end, so it counts as cut off and is refused.
  const std::string no_line = folder.WriteFile("cut.y4m", "YUV4MPEG2 W4 H2 F25:1");
  const std::string fifo = folder.Path("pipe");
  // Nobody opens the other end of this pipe. A blocking open for reading would hang the test here,
  // so the case also guards the non-blocking open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  sdk::MediaFileSnapReq request = {"/tmp/saved", 1.5f};

  sdk::MediaFileInfo info;
  ASSERT_EQ(sdk::GetOverlayFileInfoEx(good.c_str(), &request, &info), 0);
  EXPECT_EQ(info.videoWidth, 4);
  EXPECT_EQ(info.videoHeight, 2);
  EXPECT_FLOAT_EQ(info.duration, 0.2f);
  EXPECT_EQ(info.videoTracks, 1);
  EXPECT_EQ(info.audioTracks, 0);
  // Each path fails at a different point: wrong first word, no line end, not a regular file for
  // the pipe and the folder, and no file at all.
  for (const std::string& path : {other, no_line, fifo, folder.path(), folder.Path("missing")})
    EXPECT_EQ(sdk::GetOverlayFileInfoEx(path.c_str(), &request, &info), -1) << path;
}

// The log is bounded: a line is cut at 1 KiB and, past 4 MiB, the file
// becomes vantormedia.1.log and a new one starts, so the disk holds at most
// twice that whatever the pages call.
TEST_F(MediaSdkTest, OwnLogIsCutAndRotated) {
  zarn_testing::TempFolder folder;
  sdk::SetMediaSdkLogPath(folder.path().c_str());
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  // Far above the 1 KiB cut, so each line logged in the loop is a shortened one.
  const std::string long_id(3000, 'a');
  constexpr off_t kBound = 4 << 20;
  // Answers -1 for a missing file, which keeps it apart from an empty one.
  auto size_of = [&](const std::string& name) {
    struct stat st;
    return stat(folder.Path(name).c_str(), &st) == 0 ? st.st_size : off_t{-1};
  };
  // Three times the bound's worth of lines: the file turns over twice.
  for (off_t written = 0; written < 3 * kBound; written += 1024)
    sdk::SetAppId(long_id.c_str());
  EXPECT_GT(size_of("vantormedia.log"), 0);
  EXPECT_LE(size_of("vantormedia.log"), kBound);
  // The old file is full to within a line or so. A cut line takes 1024 bytes plus a short note, so
  // 2048 bytes of slack is enough.
  EXPECT_GT(size_of("vantormedia.1.log"), kBound - 2048);
  EXPECT_LE(size_of("vantormedia.1.log"), kBound);
  // Only one older file is kept; a further turnover replaces it instead of counting upwards.
  EXPECT_EQ(size_of("vantormedia.2.log"), -1);
  std::string log;
  ASSERT_TRUE(platform::base::ReadWholeFile(folder.Path("vantormedia.log"), &log));
  // The prefix \"sdk SetAppId \" is 13 characters, so 1024 - 13 = 1011 letters of the id fit
  // before the cut. The note gives the full length, 13 + 3000 = 3013.
  const std::string line =
      "sdk SetAppId " + long_id.substr(0, 1024 - 13) + " ... (3013 bytes, rest not shown)\n";
  EXPECT_EQ(log.substr(log.size() - line.size()), line);
}

// Where no test asks for the calls (the client), the SDK keeps none: a
// process of its own that never touched the script before makes many calls.
TEST(MediaSdkRecord, WithoutATestAskingNoCallIsKept) {
  // The test runs twice: the parent starts the same program again, and this variable sends the
  // second run into the real check. It does not use the fixture, whose SetUp would touch the
  // script first.
  if (getenv("MEDIA_SDK_RECORD_CHILD")) {
    ASSERT_EQ(sdk::InitMediaSdk(), 0);
    for (int i = 0; i < 200000; ++i)
      sdk::SetAppId("app");
    sdk::UnInitMediaSdk();
    // Asking now starts the record; what came before is not in it.
    EXPECT_TRUE(script::Calls().empty());
    sdk::SetAppId("asked");
    EXPECT_EQ(script::Calls().size(), 1u);
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("MEDIA_SDK_RECORD_CHILD", "1", 1);
    // A fork alone would inherit whatever earlier tests did to the SDK; running the program afresh
    // gives a process with untouched state. The filter limits it to this one test.
    execl("/proc/self/exe", "media_sdk_test",
          "--gtest_filter=MediaSdkRecord.WithoutATestAskingNoCallIsKept", nullptr);
    // Reached only when execl fails. Leaving through _exit skips the exit handlers copied from the
    // parent, and 127 makes the parent's check for 0 fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A failed expectation in the child reaches the parent only as a nonzero exit code.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Compares the two records of the same calls: the log file, where addresses lose their user part
// and query, and the in-memory call list, which keeps them whole.
TEST_F(MediaSdkTest, OwnLogFileHasOneRedactedLinePerCall) {
  zarn_testing::TempFolder folder;
  sdk::SetMediaSdkLogPath(folder.path().c_str());
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  sdk::SetAppId("app-1");
  sdk::RtmpRecordingMsg message = {sdk::RECORDING_START, "c", "l", false,
                                   "rtmp://user:pw@cdn.example/live/s?key=secret", nullptr, 0};
  sdk::SendRtmpRecordingMsg(&message);
  std::string log;
  ASSERT_TRUE(platform::base::ReadWholeFile(folder.Path("vantormedia.log"), &log));
  EXPECT_NE(log.find("sdk SetMediaSdkLogPath " + folder.path() + "\n"), std::string::npos) << log;
  // The space before the line end is there because the call has no arguments: the separator is
  // written all the same.
  EXPECT_NE(log.find("sdk InitMediaSdk \n"), std::string::npos) << log;
  EXPECT_NE(log.find("sdk SetAppId app-1\n"), std::string::npos) << log;
  // The three escaped bytes are the UTF-8 ellipsis, which stands in for the query that was
  // dropped.
  EXPECT_NE(log.find("rtmpAddr=rtmp://cdn.example/live/s?\xE2\x80\xA6"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("pw@"), std::string::npos);
  struct stat status;
  ASSERT_EQ(stat(folder.Path("vantormedia.log").c_str(), &status), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  auto calls = script::Calls();
  ASSERT_GE(calls.size(), 3u);
  // Index 2 because setting the log path and initializing are recorded first, in call order.
  EXPECT_EQ(calls[2].operation, "SetAppId");
  EXPECT_EQ(calls[2].arguments, "app-1");
  // The call log keeps the arguments as given.
  EXPECT_NE(calls.back().arguments.find("key=secret"), std::string::npos);
  EXPECT_TRUE(script::WaitForCall("SetAppId"));
  // Only one SetAppId was made, so asking with 1 finds no match and gives up after a millisecond.
  EXPECT_FALSE(script::WaitForCall("SetAppId", 1, std::chrono::milliseconds(1)));
}

// The shipped library reads no script from the environment: its device
// table stays its own, where the test build takes the script's.
TEST(MediaSdkBuilds, OnlyTheTestBuildReadsAScriptFromTheEnvironment) {
  zarn_testing::TempFolder folder;
  const std::string script =
      folder.WriteFile("script.json", R"({"devices": [{"type": "speaker", "id": "a", "name": "A"},
                                     {"type": "speaker", "id": "b", "name": "B"},
                                     {"type": "speaker", "id": "c", "name": "C"},
                                     {"type": "speaker", "id": "d", "name": "D"},
                                     {"type": "speaker", "id": "e", "name": "E"}]})");
  // Index 0 is the shipped build, index 1 the scripted one. Starting at -1 makes a count that was
  // never filled in fail the checks below.
  int speakers[2] = {-1, -1};
  const char* programs[2] = {MEDIA_SDK_HOOKS_PROBE_PATH, MEDIA_SDK_HOOKS_PROBE_SCRIPTED_PATH};
  for (int i = 0; i < 2; ++i) {
    platform::os::SpawnOptions options;
    options.argv = {programs[i]};
    // Both programs get the same variable, so a difference in the counts can come only from the
    // build.
    options.environment_additions = {{"VANTORSIM_SCRIPT", script}};
    options.null_standard_streams = true;
    ASSERT_EQ(zarn_testing::RunChildProcess(options, 20000, &speakers[i]), 0) << programs[i];
  }
  // Five speakers are more than the built-in table offers, so exactly five means the script was
  // read and fewer means it was not.
  EXPECT_EQ(speakers[1], 5);
  EXPECT_GE(speakers[0], 0);
  EXPECT_LT(speakers[0], 5);
}

TEST_F(MediaSdkTest, ScriptFileFromTheEnvironmentSetsDevicesFailuresAndSteps) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.WriteFile(
      "script.json",
      R"({"devices": [
            {"type": "camera", "id": "cam-1", "name": "One", "default": true},
            {"type": "camera", "id": "cam-2", "name": "Two",
             "resolutions": [{"width": 1920, "height": 1080, "frameRate": 25}]},
            {"type": "microphone", "id": "mic-1", "name": "Mic"},
            {"type": "speaker", "id": "spk-1", "name": "A"},
            {"type": "speaker", "id": "spk-2", "name": "B"},
            {"type": "printer", "id": "x", "name": "ignored"},
            {"type": "speaker", "name": "no id, ignored"}],
          "failures": {"VolumeRead": 1, "DeviceRead": "not a number"},
          "steps": [{"afterMs": 0, "removeDevice": "cam-2"}]})");
  zarn_testing::ScopedEnvironment environment;
  environment.Set("VANTORSIM_SCRIPT", path);
  // Registered before the SDK starts, because the step with a delay of 0 may fire as soon as it
  // does.
  sdk::SetDeviceStateCallback(&callback_);
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  auto events = callback_.WaitFor(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "cam-2");
  EXPECT_EQ(events[0].state, sdk::DeviceRemove);
  // The second camera is gone through the step. That the first can be read also shows that the
  // failure entry with a text for a count was ignored.
  EXPECT_EQ(CameraIds(), std::vector<std::string>{"cam-1"});
  // Three speakers are listed, but the one without an id is skipped.
  EXPECT_EQ(sdk::GetSpeakerDeviceCount(), 2);
  EXPECT_EQ(sdk::GetMicrophoneCount(), 1);
  bool muted;
  int level;
  // The script allows one failed volume read, so this call uses it up and the next succeeds.
  EXPECT_NE(sdk::GetSpeakerVolume(&muted, &level), 0);
  EXPECT_EQ(sdk::GetSpeakerVolume(&muted, &level), 0);
}

}  // namespace
