// The simulated SDK's capturers and players on their own: frames, the
// loopback from capturer to players, side information, snapshots,
// recordings, statuses and the Destroy contract.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/jpeg_codec.h"
#include "platform/base/whole_file.h"
#include "platform/media_sdk/media_sdk_script.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "platform/test_pattern/test_pattern.h"
#include "testing/support/temp_folder.h"
#include "testing/support/xvfb_test_window.h"

namespace {

namespace sdk = VantorMediaSdk;
namespace script = platform::media_sdk::script;
namespace pattern = platform::test_pattern;
using std::chrono::milliseconds;

// Caps how long a wait may last, so a callback that never comes fails the test instead of hanging
// it. A wait that succeeds returns as soon as its condition holds, so the size of the bound costs
// a passing run nothing.
constexpr milliseconds kBound(10000);

// What the assertions need from one frame. The plane pointers are left out because a frame's
// pixels are not the recorder's to keep after the callback. For frames that are not I420, such as
// audio, the reading keeps its default value.
struct SeenFrame {
  int type = 0;
  int width = 0;
  int height = 0;
  pattern::PatternReading reading;
};

// Records frames, snapshots and the player's or capturer's events; every
// wait is bounded.
class Recorder : public sdk::MediaDataCallBack,
                 public sdk::LivePlayerCallback,
                 public sdk::LiveCaptureCallback,
                 public sdk::RtcPlayerCallback,
                 public sdk::RtcCaptureCallback {
 public:
  // The hook runs first and without the mutex, because hooks block, push frames back or destroy
  // the calling object. The frame is listed after the hook returns, so a test that waits for a
  // frame count also knows that the hooks of those frames have finished.
  void OnMediaData(sdk::MediaFrame frame, int) override {
    if (on_frame)
      on_frame(frame);
    SeenFrame seen;
    seen.type = frame.mediaType;
    seen.width = frame.width;
    seen.height = frame.height;
    // Audio frames also pass through here and carry samples in y, so the pattern reader must not
    // see them.
    if (frame.format == sdk::MEDIA_FORMAT_I420)
      seen.reading = pattern::ReadI420(frame.y, frame.strideY, frame.width, frame.height);
    Add([&] { frames.push_back(seen); });
  }
  // The bytes are copied by length, not up to a terminator, because a JPEG can hold zero bytes.
  void OnSnapShotData(const char* data, int length, int id, int) override {
    Add([&] { snapshots.push_back({id, std::string(data, static_cast<size_t>(length))}); });
  }
  void onPlayError(int error) override {
    Add([&] { errors.push_back(error); });
  }
  // Both spellings of the callback end in one list, so a test need not care which one its player
  // raises.
  void OnPlayError(int error) override { onPlayError(error); }
  void onPlayStatus(int status, int) override {
    Add([&] { statuses.push_back(status); });
  }
  void OnPlayerStaticInfo(const sdk::LivePlayerStatistics*) override {
    Add([&] { ++statistics; });
  }
  void OnPlayerVolume(int volume) override {
    Add([&] { volumes.push_back(volume); });
  }
  void OnRecvMediaSideInfo(const char* data, int length) override {
    Add([&] { side_info.push_back(std::string(data, static_cast<size_t>(length))); });
  }
  void OnCaptureEvent(int event, int push_id, int, int) override {
    Add([&] { events.push_back({event, push_id}); });
  }
  void OnPushStatistics(const sdk::PushStatistics*) override {
    Add([&] { ++statistics; });
  }
  // This form of the event has no push id. Storing 0 lets both forms share one list of pairs.
  void onCaptureEvent(int event) override {
    Add([&] { events.push_back({event, 0}); });
  }
  void OnCaptureStatistics(const sdk::PushStatistics* record) override { OnPushStatistics(record); }
  void OnCaptureVolume(int volume) override {
    Add([&] { volumes.push_back(volume); });
  }

  // The condition runs with the mutex held, so it reads the lists directly. Calling Read or
  // WaitUntil of the same recorder inside it would lock a non-recursive mutex twice. Returns false
  // when the bound passes first.
  bool WaitUntil(std::function<bool()> done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, done);
  }
  // Returns by value: the plain auto drops references, so a caller gets a copy made under the lock
  // and can examine it while callbacks go on adding.
  template <typename Reader>
  auto Read(Reader read) {
    std::lock_guard<std::mutex> lock(mutex);
    return read();
  }

  // Not guarded by the mutex, so it must be set before the recorder is handed to an object that
  // can make frames.
  std::function<void(const sdk::MediaFrame&)> on_frame;
  // Guards the lists and the statistics counter below, which SDK threads write while the test
  // thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SeenFrame> frames;
  std::vector<std::pair<int, std::string>> snapshots;
  std::vector<int> errors;
  std::vector<int> statuses;
  std::vector<int> volumes;
  std::vector<std::string> side_info;
  std::vector<std::pair<int, int>> events;
  int statistics = 0;

 private:
  // The change is made under the lock and the waiters are woken after it is released, so a woken
  // waiter need not block on the mutex at once. No wake-up is lost, because WaitUntil tests its
  // condition under the same mutex.
  template <typename Change>
  void Add(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

// Recorders are locals of a test body and are gone before TearDown runs. A test therefore has to
// destroy its SDK objects, or shut the SDK down, before it returns, or a callback could reach a
// dead recorder.
class MediaSdkObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script::Reset();
    // In stepped mode a source makes frames when DeliverFrames asks for them, which lets the tests
    // state exact counts and numbers. Tests that need a running clock switch to real time
    // themselves.
    script::SetFrameMode(script::FrameMode::kStepped);
    ASSERT_EQ(sdk::InitMediaSdk(), 0);
  }
  // The plain TEST cases further down do not reset at their start, so they rely on this call to
  // clear the scripted state left by fixture tests.
  void TearDown() override { script::Reset(); }

  // A camera capturer pushing to |url|, registered for camera frames.
  sdk::ILiveCapture* PushingCapture(const char* url, Recorder* recorder) {
    sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
    // EXPECT rather than ASSERT, because gtest's fatal assertions compile only in functions that
    // return void and this helper returns a pointer.
    EXPECT_NE(capture, nullptr);
    capture->SetMediaCallBack(recorder, sdk::MediaVideoCaptureProcessed, nullptr);
    // Callbacks are registered before PushStart, because that call raises the publish-started
    // event which one test counts, and in real-time mode frames can follow at once.
    capture->SetCallback(recorder, nullptr);
    capture->SetFrameReceiver(recorder, nullptr);
    capture->SetCameraParam(640, 480, 30);
    EXPECT_GT(capture->AddPushUrl(url), 0);
    capture->PushStart();
    return capture;
  }
  sdk::ILivePlayer* Playing(const char* url, Recorder* recorder) {
    sdk::ILivePlayer* player = sdk::CreateLivePlayer(nullptr, 0, 0, 320, 240);
    EXPECT_NE(player, nullptr);
    // As with the capturer, the callbacks go in before Play, so that the first statuses and frames
    // are not missed.
    player->SetCallback(recorder);
    player->SetMediaCallBack(recorder, sdk::MediaVideoRender, nullptr);
    player->SetFrameReceiver(recorder, 0);
    EXPECT_TRUE(player->SetUrl(url));
    EXPECT_TRUE(player->Play());
    return player;
  }
  static script::Target Capture(int index = 0) {
    return {script::ObjectKind::kLiveCapture, index, ""};
  }
  // The index follows the order of creation, and a destroyed object keeps its place: the destroy
  // test addresses its second player as 1 even though the first one is destroyed.
  static script::Target Player(int index = 0) {
    return {script::ObjectKind::kLivePlayer, index, ""};
  }
};

TEST_F(MediaSdkObjectsTest, SteppedFramesCountUpAndNameTheirCamera) {
  Recorder recorder;
  sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
  ASSERT_NE(capture, nullptr);
  capture->SetMediaCallBack(&recorder, sdk::MediaVideoCaptureProcessed, nullptr);
  capture->SetCameraParam(1280, 720, 30);
  // No push URL is added here: the preview alone is enough to make the camera produce frames.
  capture->PreviewStart();
  // The capturer's callbacks have run by the time this returns, so its frames can be read straight
  // away. Frames at a player arrive on another thread and need WaitUntil.
  ASSERT_EQ(script::DeliverFrames(Capture(), 5), 5);
  const auto frames = recorder.Read([&] { return recorder.frames; });
  ASSERT_EQ(frames.size(), 5u);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].type, sdk::MediaVideoCaptureProcessed);
    EXPECT_EQ(frames[i].width, 1280);
    EXPECT_EQ(frames[i].height, 720);
    ASSERT_TRUE(frames[i].reading.found);
    EXPECT_EQ(frames[i].reading.source_hash, pattern::SourceHash("camera-0"));
    EXPECT_EQ(frames[i].reading.frame_number, i);
  }
  // Stopped, the source makes nothing more.
  capture->PreviewStop(0);
  // The third argument limits the wait for a frame that is not expected to come.
  EXPECT_EQ(script::DeliverFrames(Capture(), 1, milliseconds(200)), 0);
  capture->Destroy();
}

// In real time a capturer makes its frames at the rate it was set, counted
// against the clock; a rate past the bound, or a size whose pixels a second
// pass the bound, is refused and the setting keeps its value.
TEST_F(MediaSdkObjectsTest, RealTimeFramesKeepTheSetRateAndRefuseRatesPastTheBounds) {
  script::SetFrameMode(script::FrameMode::kRealTime);
  Recorder recorder;
  sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
  ASSERT_NE(capture, nullptr);
  capture->SetMediaCallBack(&recorder, sdk::MediaVideoCaptureProcessed, nullptr);
  constexpr int kRate = 10;
  // The one accepted setting. The three calls after it must each leave it untouched, or the timing
  // and width checks below would see the refused values.
  capture->SetCameraParam(160, 120, kRate);
  capture->SetCameraParam(160, 120, 61);    // one past the frame-rate bound
  capture->SetCameraParam(160, 120, 1000);
  // 3840 x 2160 is 8,294,400 pixels, so 30 frames a second make 248,832,000 pixels a second and 31
  // make 257,126,400. The rate of 31 is itself within the frame-rate bound, so this call tests the
  // pixel bound alone.
  capture->SetCameraParam(3840, 2160, 31);  // one past the pixel rate
  capture->PreviewStart();
  // Waiting for the first frame keeps the start-up time of the source out of the measurement.
  ASSERT_TRUE(recorder.WaitUntil([&] { return !recorder.frames.empty(); }));
  const auto start = std::chrono::steady_clock::now();
  // Read after the clock. A frame that slips in between is counted in first and so can only
  // lengthen the measured time, never shorten it.
  const size_t first = recorder.Read([&] { return recorder.frames.size(); });
  constexpr size_t kCounted = 10;
  // Ten more frames span at least nine full intervals of 100 ms, which gives the 0.9 s. Only a
  // lower limit is checked afterwards, so a slow machine does not fail the test.
  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.frames.size() >= first + kCounted; }));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Ten frames at 10 a second take at least 0.9 s (0.8 s with the pacing's
  // slack); at a rate past the bound they came in milliseconds.
  EXPECT_GE(elapsed, milliseconds(800));
  const auto frames = recorder.Read([&] { return recorder.frames; });
  // The refused size left the camera at the size nearest the one set.
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].width, frames[0].width) << i;
  capture->PreviewStop(0);
  capture->Destroy();
}

TEST_F(MediaSdkObjectsTest, PlayerReceivesExactlyThePushedBackFramesAtTheEncodeSize) {
  Recorder capture_side;
  Recorder player_side;
  sdk::ILiveCapture* capture = nullptr;
  // The capturer's owner hands back a picture of its own source name, as a
  // plug-in hands back its processed frame.
  std::atomic<int> handed_back{0};
  // Captures the pointer by reference while it is still null. That works because stepped mode
  // makes no frame before DeliverFrames, and by then PushingCapture has assigned it.
  capture_side.on_frame = [&](const sdk::MediaFrame& frame) {
    pattern::I420Picture picture;
    pattern::PatternSpec spec;
    spec.source = "processed";
    // The hook numbers its pictures itself, so the numbers read at the player show both the order
    // and the absence of gaps in what was handed back, independently of the camera's own count.
    spec.frame_number = static_cast<uint32_t>(handed_back.load());
    ASSERT_TRUE(pattern::MakeI420(spec, frame.width, frame.height, &picture));
    // The copy keeps the type, format and size of the camera frame; only the planes and strides
    // are pointed at the new picture.
    sdk::MediaFrame mine = frame;
    mine.y = picture.y.data();
    mine.u = picture.u.data();
    mine.v = picture.v.data();
    mine.strideY = picture.y_stride();
    mine.strideU = mine.strideV = picture.chroma_stride();
    // The picture is freed when the hook returns, so the test relies on this call being finished
    // with the planes by then.
    capture->PushVideoFrame(&mine);
    ++handed_back;
  };
  capture = PushingCapture("rtmp://127.0.0.1/live/a?key=1", &capture_side);
  // With external input on, the stream carries the handed-back pictures and not the camera's.
  // Otherwise the player would read the source name camera-0.
  capture->EnableExternalInput(1);
  // Half the 640 x 480 of the camera in each direction, so the sizes seen by the player prove that
  // scaling took place.
  capture->SetEncodeParam(320, 240, 30);
  sdk::ILivePlayer* player = Playing("rtmp://127.0.0.1/live/a?key=1", &player_side);
  // Room for more than the six frames sent, so a player thread that falls behind drops none and
  // the exact count below holds.
  script::SetPlayerQueueLength(16);
  ASSERT_EQ(script::DeliverFrames(Capture(), 6), 6);
  ASSERT_TRUE(player_side.WaitUntil([&] { return player_side.frames.size() >= 6; }));
  const auto frames = player_side.Read([&] { return player_side.frames; });
  ASSERT_EQ(frames.size(), 6u);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].width, 320);
    EXPECT_EQ(frames[i].height, 240);
    ASSERT_TRUE(frames[i].reading.found);
    EXPECT_EQ(frames[i].reading.source_hash, pattern::SourceHash("processed"));
    EXPECT_EQ(frames[i].reading.frame_number, i);
  }
  // 2007 for the publisher, 2014 for the first frame.
  ASSERT_TRUE(player_side.WaitUntil([&] { return player_side.statuses.size() >= 2; }));
  EXPECT_EQ(player_side.Read([&] { return player_side.statuses; }), (std::vector<int>{2007, 2014}));
  int width = 0;
  int height = 0;
  player->GetVideoSize(&width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  player->Destroy();
  capture->Destroy();
}

TEST_F(MediaSdkObjectsTest, SlowPlayerLosesOnlyItsOldestFrames) {
  // Both players get the same short queue. What separates them is that one is held in its callback
  // and the other is drained after every frame.
  script::SetPlayerQueueLength(2);
  Recorder capture_side;
  Recorder fast;
  Recorder slow;
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  bool slow_waiting = false;
  // Blocks before the recorder lists the frame, so the slow recorder stays empty while the gate is
  // closed. The wait is bounded, so a test that fails early does not leave the player's thread
  // stuck for good.
  slow.on_frame = [&](const sdk::MediaFrame&) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    slow_waiting = true;
    gate_changed.notify_all();
    gate_changed.wait_for(lock, kBound, [&] { return gate_open; });
  };
  sdk::ILiveCapture* capture = PushingCapture("rtmp://127.0.0.1/live/b", &capture_side);
  sdk::ILivePlayer* fast_player = Playing("rtmp://127.0.0.1/live/b", &fast);
  sdk::ILivePlayer* slow_player = Playing("rtmp://127.0.0.1/live/b", &slow);
  // Frame 0 holds the slow player in its callback.
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  {
    // Frame 0 must have left the queue before more are sent. If it were still queued it would be
    // the oldest and would be dropped, and the list would no longer begin with 0.
    std::unique_lock<std::mutex> lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, kBound, [&] { return slow_waiting; }));
  }
  // Frames 1 to 8 arrive one at a time at the fast player; the slow one's
  // queue of two keeps the newest.
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
    // The count is i + 1 because frame 0 comes first. Without this wait the fast player could fall
    // more than two frames behind and lose some too.
    ASSERT_TRUE(fast.WaitUntil([&] { return fast.frames.size() >= static_cast<size_t>(i + 1); }));
  }
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  // Frame 0 is in the callback and takes no queue place. Frames 1 and 2 fill the queue, 3 pushes
  // out 1, 4 pushes out 2, and so on until 8 pushes out 6. That leaves 7 and 8, three frames in
  // all.
  ASSERT_TRUE(slow.WaitUntil([&] { return slow.frames.size() >= 3; }));
  std::vector<uint32_t> slow_numbers;
  for (const SeenFrame& frame : slow.Read([&] { return slow.frames; }))
    slow_numbers.push_back(frame.reading.frame_number);
  EXPECT_EQ(slow_numbers, (std::vector<uint32_t>{0, 7, 8}));
  std::vector<uint32_t> fast_numbers;
  for (const SeenFrame& frame : fast.Read([&] { return fast.frames; }))
    fast_numbers.push_back(frame.reading.frame_number);
  EXPECT_EQ(fast_numbers, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  slow_player->Destroy();
  fast_player->Destroy();
  capture->Destroy();
}

TEST_F(MediaSdkObjectsTest, SideInformationReachesPlayersUpTo4096Bytes) {
  Recorder capture_side;
  Recorder player_side;
  sdk::ILiveCapture* capture = PushingCapture("rtmp://127.0.0.1/live/c", &capture_side);
  sdk::ILivePlayer* player = Playing("rtmp://127.0.0.1/live/c", &player_side);
  const std::string largest(4096, 'x');
  const std::string too_large(4097, 'y');
  // One byte over the limit is refused with a nonzero result, while exactly 4096 bytes pass. No
  // frame is delivered in this test, so the text must travel without one.
  EXPECT_NE(capture->SendMediaSideInfo(too_large.data(), static_cast<int>(too_large.size())), 0);
  EXPECT_EQ(capture->SendMediaSideInfo(largest.data(), static_cast<int>(largest.size())), 0);
  EXPECT_EQ(capture->SendMediaSideInfo("end", 3), 0);
  // The refused text never arrives: the later ones prove the order.
  ASSERT_TRUE(player_side.WaitUntil([&] { return player_side.side_info.size() >= 2; }));
  EXPECT_EQ(player_side.Read([&] { return player_side.side_info; }),
            (std::vector<std::string>{largest, "end"}));
  player->Destroy();
  capture->Destroy();
}

TEST_F(MediaSdkObjectsTest, EachScriptedObjectFailureFailsExactlyTheNextCalls) {
  // Each call makes its own object, tries one operation, cleans up and tells whether the operation
  // succeeded. Nothing is carried from one call to the next except the scripted failure count.
  struct Case {
    const char* name;
    script::Failure kind;
    std::function<bool()> call;
  } const kCases[] = {
      {"CreateLiveCapture", script::Failure::kCreateLiveCapture,
       [] {
         sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
         if (capture)
           capture->Destroy();
         return capture != nullptr;
       }},
      {"CreateRtcCapture", script::Failure::kCreateRtcCapture,
       [] {
         sdk::IRtcCapture* capture = sdk::CreateRtcCapture();
         if (capture)
           capture->Destroy();
         return capture != nullptr;
       }},
      {"CreateLivePlayer", script::Failure::kCreateLivePlayer,
       [] {
         sdk::ILivePlayer* player = sdk::CreateLivePlayer(nullptr, 0, 0, 1, 1);
         if (player)
           player->Destroy();
         return player != nullptr;
       }},
      {"CreateRtcPlayer", script::Failure::kCreateRtcPlayer,
       [] {
         sdk::IRtcPlayer* player = sdk::CreateRtcPlayer(nullptr, 0, 0, 1, 1);
         if (player)
           player->Destroy();
         return player != nullptr;
       }},
      {"SetUrl", script::Failure::kSetUrl,
       [] {
         sdk::ILivePlayer* player = sdk::CreateLivePlayer(nullptr, 0, 0, 1, 1);
         const bool ok = player->SetUrl("rtmp://127.0.0.1/live/f");
         player->Destroy();
         return ok;
       }},
      {"SetStreamId", script::Failure::kSetUrl,
       [] {
         // Setting a stream id on an RTC capturer consumes the same failure kind as setting a
         // player's URL.
         sdk::IRtcCapture* capture = sdk::CreateRtcCapture();
         const bool ok = capture->SetStreamId("s1");
         capture->Destroy();
         return ok;
       }},
      {"SnapShot", script::Failure::kSnapShot,
       [] {
         sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
         // Accepted before any frame exists: an id above zero says the request was taken, not that
         // a picture has arrived.
         const int id = capture->SnapShot(70);
         capture->Destroy();
         return id > 0;
       }},
      {"AddPushUrl", script::Failure::kAddPushUrl,
       [] {
         sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
         const int id = capture->AddPushUrl("rtmp://127.0.0.1/live/g");
         capture->Destroy();
         return id > 0;
       }},
      {"SendMediaSideInfo", script::Failure::kSendMediaSideInfo,
       [] {
         sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
         const int result = capture->SendMediaSideInfo("a", 1);
         capture->Destroy();
         return result == 0;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Two failures are armed and four calls made: the first two must fail and the last two
    // succeed, which shows that the count is used up exactly. Creation inside the later cases
    // still succeeds, because the armed kind covers only its own operation.
    script::FailNext(c.kind, 2);
    EXPECT_FALSE(c.call());
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(c.call());
    EXPECT_TRUE(c.call());
  }
  // Every case destroys what it creates, so a capturer left here would mean a failed or repeated
  // call had leaked one.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
}

TEST_F(MediaSdkObjectsTest, DestroyInsideItsOwnCallbacksNeitherDeadlocksNorCallsBackAgain) {
  // From the frame thread.
  Recorder capture_side;
  sdk::ILiveCapture* capture = nullptr;
  std::atomic<int> after_destroy{0};
  std::atomic<bool> destroyed{false};
  capture_side.on_frame = [&](const sdk::MediaFrame&) {
    // The flag is set before Destroy, so any call that comes during or after the destruction is
    // counted. The hook runs on the thread that makes the frames, where a Destroy that waited for
    // that thread to end would never return.
    if (destroyed)
      ++after_destroy;
    destroyed = true;
    capture->Destroy();
  };
  capture = PushingCapture("rtmp://127.0.0.1/live/d", &capture_side);
  // The frame counts as delivered although its callback destroyed the capturer.
  EXPECT_EQ(script::DeliverFrames(Capture(), 1), 1);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);

  // From the event thread, in a status callback of a player.
  class DestroyingPlayer : public Recorder {
   public:
    sdk::ILivePlayer* player = nullptr;
    std::promise<void> second_queued;
    void onPlayStatus(int status, int reserved) override {
      // Recorded before the object is destroyed, so the final list holds the status that caused
      // the destruction.
      Recorder::onPlayStatus(status, reserved);
      if (status == 1 && player) {
        // The test queues the next status while the player still exists;
        // destroying it first would leave nothing to queue the status for.
        second_queued.get_future().wait_for(std::chrono::seconds(10));
        // The member is cleared before Destroy, so a status that arrived during that call would
        // find no player and could not destroy it twice.
        sdk::ILivePlayer* taken = player;
        player = nullptr;
        taken->Destroy();
      }
    }
  } destroying;
  destroying.player = sdk::CreateLivePlayer(nullptr, 0, 0, 1, 1);
  destroying.player->SetCallback(&destroying);
  // This returns once the status is queued; the callback runs later on the event thread and then
  // waits there for the promise.
  ASSERT_TRUE(script::InjectPlayerStatus(Player(), 1));
  ASSERT_TRUE(script::InjectPlayerStatus(Player(), 2));  // dropped: the player is gone
  // Released only after status 2 is queued, so the player is certain to be destroyed with an event
  // still pending for it.
  destroying.second_queued.set_value();
  // A later event of another object proves the dropped one had its turn.
  Recorder witness;
  sdk::ILivePlayer* other = sdk::CreateLivePlayer(nullptr, 0, 0, 1, 1);
  other->SetCallback(&witness);
  ASSERT_TRUE(script::InjectPlayerStatus(Player(1), 3));
  ASSERT_TRUE(witness.WaitUntil([&] { return !witness.statuses.empty(); }));
  EXPECT_EQ(destroying.Read([&] { return destroying.statuses; }), (std::vector<int>{1}));
  EXPECT_EQ(after_destroy.load(), 0);

  // After UnInitMediaSdk no callback arrives: it joins every thread.
  Recorder last;
  // Frames now come from a running thread, so the shutdown below happens while callbacks are in
  // progress.
  script::SetFrameMode(script::FrameMode::kRealTime);
  sdk::ILiveCapture* running = PushingCapture("rtmp://127.0.0.1/live/e", &last);
  ASSERT_TRUE(last.WaitUntil([&] { return last.frames.size() >= 2; }));
  (void)running;
  // The capturer is deliberately not destroyed first: shutting down has to stop its threads and
  // remove it, as the count of zero then shows. The pointer must not be used after this.
  sdk::UnInitMediaSdk();
  const size_t seen = last.Read([&] { return last.frames.size(); });
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
  // Nothing runs any more that could add to it.
  EXPECT_EQ(last.Read([&] { return last.frames.size(); }), seen);
}

TEST_F(MediaSdkObjectsTest, SnapshotJpegShowsTheLastPublishedFrame) {
  Recorder capture_side;
  sdk::ILiveCapture* capture = PushingCapture("rtmp://127.0.0.1/live/s", &capture_side);
  ASSERT_EQ(script::DeliverFrames(Capture(), 3), 3);
  // Frames 0, 1 and 2 have been made, so the picture must carry number 2. Ids start at 1.
  const int id = capture->SnapShot(90);
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(capture_side.WaitUntil([&] { return !capture_side.snapshots.empty(); }));
  const auto snapshot = capture_side.Read([&] { return capture_side.snapshots[0]; });
  EXPECT_EQ(snapshot.first, 1);
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  ASSERT_EQ(platform::base::DecodeJpeg(reinterpret_cast<const uint8_t*>(snapshot.second.data()),
                                       snapshot.second.size(), &rgb, &width, &height),
            platform::base::kJpegOk);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  // The decoder gives R, G, B; the reader reads B, G, R: the code is grey.
  const pattern::PatternReading reading = pattern::ReadRgb24(rgb.data(), width * 3, width, height);
  ASSERT_TRUE(reading.found);
  EXPECT_EQ(reading.frame_number, 2u);
  EXPECT_EQ(reading.source_hash, pattern::SourceHash("camera-0"));

  // A scripted snapshot: its id and bytes, zeros-free bytes included.
  ASSERT_TRUE(script::ScriptSnapshot(Capture(), 0, "abc"));
  EXPECT_EQ(capture->SnapShot(70), 0);
  // A scripted -1 makes the call fail, and no data follows for it.
  ASSERT_TRUE(script::ScriptSnapshot(Capture(), -1, ""));
  EXPECT_EQ(capture->SnapShot(70), -1);
  // The scripted calls used up no ids, so the next real snapshot gets 2, right after 1.
  EXPECT_EQ(capture->SnapShot(70), 2);
  // Four requests give three deliveries, with the ids 1, 0 and 2; the failed one adds nothing.
  ASSERT_TRUE(capture_side.WaitUntil([&] { return capture_side.snapshots.size() >= 3; }));
  const auto snapshots = capture_side.Read([&] { return capture_side.snapshots; });
  EXPECT_EQ(snapshots[1], std::make_pair(0, std::string("abc")));
  EXPECT_EQ(snapshots[2].first, 2);
  capture->Destroy();
}

TEST_F(MediaSdkObjectsTest, RecordingIsAYuv4MpegStreamOfThePublishedFrames) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.path() + "/class.mp4";
  Recorder capture_side;
  sdk::ILiveCapture* capture = PushingCapture("rtmp://127.0.0.1/live/r", &capture_side);
  capture->SetEncodeParam(320, 240, 15);
  capture->SetRecordName(path.c_str());
  capture->RecordStart();
  // Each delivery finishes before the next call, so the pauses fall exactly between frames: 0 to 3
  // are recorded, 4 and 5 fall in the pause, 6 is recorded, and 7 comes after the stop.
  ASSERT_EQ(script::DeliverFrames(Capture(), 4), 4);
  capture->PauseRecord(true);
  ASSERT_EQ(script::DeliverFrames(Capture(), 2), 2);
  capture->PauseRecord(false);
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  capture->RecordStop();
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  std::string data;
  ASSERT_TRUE(platform::base::ReadWholeFile(path, &data));
  const std::string header = "YUV4MPEG2 W320 H240 F15:1 Ip A1:1 C420jpeg\n";
  ASSERT_EQ(data.compare(0, header.size(), header), 0) << data.substr(0, 60);
  // Six bytes for the FRAME line, then a full Y plane and two quarter-size chroma planes: 6 +
  // 115,200 = 115,206 bytes. Five frames take 576,030 bytes after the header.
  const size_t frame_bytes = 6 + 320 * 240 * 3 / 2;
  ASSERT_EQ(data.size(), header.size() + 5 * frame_bytes);
  std::vector<uint32_t> numbers;
  for (size_t at = header.size(); at < data.size(); at += frame_bytes) {
    ASSERT_EQ(data.compare(at, 6, "FRAME\n"), 0);
    // The planes lie one after another without padding, so the stride equals the width.
    const auto reading =
        pattern::ReadI420(reinterpret_cast<const uint8_t*>(data.data() + at + 6), 320, 320, 240);
    ASSERT_TRUE(reading.found);
    numbers.push_back(reading.frame_number);
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 3, 6}));
  // The SDK's own reader of media files agrees.
  sdk::MediaFileInfo info;
  sdk::MediaFileSnapReq request = {"", 0};
  ASSERT_EQ(sdk::GetOverlayFileInfoEx(path.c_str(), &request, &info), 0);
  EXPECT_EQ(info.videoWidth, 320);
  // The length follows from the frames in the file, 5 / 15 of a second. The two frames skipped
  // during the pause add no time.
  EXPECT_FLOAT_EQ(info.duration, 5.0f / 15);
  capture->Destroy();
}

TEST_F(MediaSdkObjectsTest, RtcPlayerReceivesVideoAndMicrophoneAudioOfItsStream) {
  Recorder capture_side;
  Recorder player_side;
  sdk::IRtcCapture* capture = sdk::CreateRtcCapture();
  // The stream carries what the owner hands back, and only that.
  capture_side.on_frame = [&](const sdk::MediaFrame& frame) {
    if (frame.mediaType == sdk::MediaVideoCaptureProcessed && frame.width == 640)
      capture->PushVideoFrame(&frame);
  };
  capture->SetMediaCallBack(&capture_side, sdk::MediaVideoCaptureProcessed, nullptr);
  capture->SetCaptureCallback(&capture_side, 0);
  ASSERT_TRUE(capture->SetStreamId("stream-1"));
  capture->StartPush();
  sdk::IRtcPlayer* player = sdk::CreateRtcPlayer(nullptr, 0, 0, 1, 1);
  player->SetCallback(&player_side);
  player->SetMediaCallBack(&player_side, sdk::MediaVideoRender, nullptr);
  // Video and audio are registered separately, each with its own media type, though both go to the
  // same recorder.
  player->SetMediaCallBack(&player_side, sdk::MediaAudioRender, nullptr);
  ASSERT_TRUE(player->SetStreamId("stream-1", ""));
  ASSERT_TRUE(player->Play());
  const script::Target rtc_capture{script::ObjectKind::kRtcCapture, 0, "stream-1"};
  ASSERT_EQ(script::DeliverFrames(rtc_capture, 2), 2);
  // Each delivered step brings a picture and a piece of microphone audio. The two kinds are
  // counted apart because their relative order is not fixed.
  ASSERT_TRUE(player_side.WaitUntil([&] {
    int video = 0;
    int audio = 0;
    for (const SeenFrame& frame : player_side.frames)
      (frame.type == sdk::MediaVideoRender ? video : audio)++;
    return video >= 2 && audio >= 2;
  }));
  EXPECT_EQ(player->GetRealTimeVolumeLevel(), 50);  // the microphone's level
  capture->SetMicrophoneVolume(true, 0);
  // No frame is delivered after the change, so the level must come from the current microphone
  // setting and not from samples already played.
  EXPECT_EQ(player->GetRealTimeVolumeLevel(), 0);
  sdk::RtcPlayerStatistics statistics;
  EXPECT_TRUE(player->GetPlayerStaticInfo(&statistics));
  EXPECT_EQ(statistics.video.videoWidth, 640);
  player->Destroy();
  capture->Destroy();
}

// Audio of a frame form comes cut from the stream's samples, one frame per
// frame duration, whatever size the publisher's pieces had.
TEST_F(MediaSdkObjectsTest, RtcPlayerAudioComesInFramesOfTheSetFormOnePerDuration) {
  struct Case {
    int sample_rate;
    int channels;
    // 320 / 16000 and 160 / 8000 both give 0.02 s, so one pacing check serves both forms.
    int samples_per_frame;  // 20 ms in both
  };
  for (const Case& c : {Case{16000, 1, 320}, Case{8000, 2, 160}}) {
    SCOPED_TRACE(c.sample_rate);
    // Guards captured and heard, which the hooks of the capturer and the player fill while the
    // test reads them.
    std::mutex audio_mutex;
    std::vector<int16_t> captured;
    struct Heard {
      sdk::MediaFrame frame;
      std::vector<int16_t> samples;
      std::chrono::steady_clock::time_point at;
    };
    std::vector<Heard> heard;
    Recorder capture_side;
    Recorder player_side;
    const std::string stream = "audio-" + std::to_string(c.sample_rate);
    sdk::IRtcCapture* capture = sdk::CreateRtcCapture();
    capture_side.on_frame = [&](const sdk::MediaFrame& frame) {
      if (frame.mediaType != sdk::MediaAudioCapture)
        return;
      const auto* samples = reinterpret_cast<const int16_t*>(frame.y);
      std::lock_guard<std::mutex> lock(audio_mutex);
      // The width is the number of samples for each channel, so it is multiplied by the channel
      // count to get the number of values.
      captured.insert(captured.end(), samples, samples + frame.width * frame.audio[1]);
    };
    capture->SetMediaCallBack(&capture_side, sdk::MediaAudioCapture, nullptr);
    capture->SetCaptureCallback(&capture_side, 0);
    ASSERT_TRUE(capture->SetStreamId(stream.c_str()));
    capture->StartPush();
    player_side.on_frame = [&](const sdk::MediaFrame& frame) {
      if (frame.mediaType != sdk::MediaAudioRender)
        return;
      const auto* samples = reinterpret_cast<const int16_t*>(frame.y);
      std::lock_guard<std::mutex> lock(audio_mutex);
      // The frame is kept for its numbers only; its pointers are not valid later, so the samples
      // are copied beside it. The stride is in bytes: 640 bytes hold 320 values, which is 320 mono
      // samples or 160 stereo pairs.
      heard.push_back({frame,
                       std::vector<int16_t>(samples, samples + frame.strideY / sizeof(int16_t)),
                       std::chrono::steady_clock::now()});
    };
    sdk::IRtcPlayer* player = sdk::CreateRtcPlayer(nullptr, 0, 0, 1, 1);
    player->SetCallback(&player_side);
    player->SetMediaCallBack(&player_side, sdk::MediaAudioRender, nullptr);
    player->SetAudioFrameParams(c.sample_rate, c.channels, 0, c.samples_per_frame);
    ASSERT_TRUE(player->SetStreamId(stream.c_str(), ""));
    ASSERT_TRUE(player->Play());
    // The stream name differs in each pass, so index 0 finds the capturer of this pass even though
    // an earlier one was created before it.
    const script::Target rtc_capture{script::ObjectKind::kRtcCapture, 0, stream};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(script::DeliverFrames(rtc_capture, 3), 3);
    // How many 16 kHz source samples one output frame uses up: 320 x 16000 / 16000 = 320 in the
    // first case and 160 x 16000 / 8000 = 320 in the second.
    const size_t taken = static_cast<size_t>(c.samples_per_frame) * 16000 / c.sample_rate;
    const size_t expected = [&] {
      std::lock_guard<std::mutex> lock(audio_mutex);
      // The division rounds down, so samples that do not fill a frame are not expected yet.
      return captured.size() / taken;
    }();
    ASSERT_GE(expected, 3u);
    ASSERT_TRUE(player_side.WaitUntil([&] {
      // The recorder's mutex is already held here and this one is taken second. The hooks take it
      // without holding the recorder's, so the two cannot lock each other out.
      std::lock_guard<std::mutex> lock(audio_mutex);
      return heard.size() >= expected;
    }));
    // One more piece proves what the first ones left over waited for it.
    ASSERT_EQ(script::DeliverFrames(rtc_capture, 1), 1);
    // Counted again from everything captured so far. Had the leftover samples been thrown away,
    // fewer frames than this would arrive and the wait would time out.
    const size_t total = [&] {
      std::lock_guard<std::mutex> lock(audio_mutex);
      return captured.size() / taken;
    }();
    ASSERT_TRUE(player_side.WaitUntil([&] {
      std::lock_guard<std::mutex> lock(audio_mutex);
      return heard.size() >= total;
    }));
    std::lock_guard<std::mutex> lock(audio_mutex);
    ASSERT_EQ(heard.size(), total);
    for (size_t f = 0; f < heard.size(); ++f) {
      const sdk::MediaFrame& frame = heard[f].frame;
      EXPECT_EQ(frame.format, sdk::MEDIA_FORMAT_PCM16);
      EXPECT_EQ(frame.width, c.samples_per_frame);
      EXPECT_EQ(frame.audio[0], c.sample_rate);
      EXPECT_EQ(frame.audio[1], c.channels);
      ASSERT_EQ(heard[f].samples.size(), static_cast<size_t>(c.samples_per_frame * c.channels));
      for (int i = 0; i < c.samples_per_frame; ++i) {
        // Finds the source sample behind each output sample. At 8 kHz every second one is taken:
        // frame 1, sample 3 comes from 320 + 3 x 320 / 160 = 326. At 16 kHz the step is one. The
        // source is mono, so both stereo channels carry the same value.
        const int16_t source = captured[f * taken + i * taken / c.samples_per_frame];
        for (int channel = 0; channel < c.channels; ++channel)
          ASSERT_EQ(heard[f].samples[i * c.channels + channel], source) << f << " " << i;
      }
    }
    // Paced: the first frame goes at once, each later one a duration after
    // the one before it at the earliest.
    EXPECT_GE(heard[expected - 1].at - started, milliseconds(20) * (expected - 1));
    player->Destroy();
    capture->Destroy();
  }
}

TEST_F(MediaSdkObjectsTest, PlayerReportsSilenceAndResumption) {
  // Short, so that the test soon sees the silence, and set before the player exists.
  script::SetSilenceTimeout(milliseconds(50));
  Recorder capture_side;
  Recorder player_side;
  sdk::ILiveCapture* capture = PushingCapture("rtmp://127.0.0.1/live/q", &capture_side);
  sdk::ILivePlayer* player = Playing("rtmp://127.0.0.1/live/q", &player_side);
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  // The first frame accounts for 2007 and 2014. The third status, 2012, comes with no further
  // frame, from the timeout alone.
  ASSERT_TRUE(player_side.WaitUntil([&] { return player_side.statuses.size() >= 3; }));
  // A frame after the silence raises 2013. The status 2014 is not repeated, since it belongs to
  // the first frame of all.
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  ASSERT_TRUE(player_side.WaitUntil([&] { return player_side.statuses.size() >= 4; }));
  EXPECT_EQ(player_side.Read([&] { return player_side.statuses; }),
            (std::vector<int>{2007, 2014, 2012, 2013}));
  player->Destroy();
  capture->Destroy();
}

TEST_F(MediaSdkObjectsTest, PushStartAndStopRaiseEventsWithTheirPushIds) {
  Recorder capture_side;
  sdk::ILiveCapture* capture = PushingCapture("rtmp://127.0.0.1/live/p", &capture_side);
  // No frame is delivered, so both events come from starting and stopping alone. Both carry id 1,
  // the one given to the first URL.
  capture->PushStop();
  ASSERT_TRUE(capture_side.WaitUntil([&] { return capture_side.events.size() >= 2; }));
  EXPECT_EQ(capture_side.Read([&] { return capture_side.events; }),
            (std::vector<std::pair<int, int>>{{sdk::CAPTURE_EVENT_PUBLISH_STARTED, 1},
                                              {sdk::CAPTURE_EVENT_PUBLISH_STOPPED, 1}}));
  capture->Destroy();
}

// URLs a capturer does not push to and overlays it does not have leave its
// settings at their size: 100,000
// distinct 1 KB names, then honest calls are still kept. No Reset here, so
// that the SDK keeps no journal of the calls when the test runs alone.
TEST(MediaSdkObjectTables, NamesOfNothingLeaveTheSettingsAtTheirSize) {
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
  ASSERT_NE(capture, nullptr);
  const char* url = "rtmp://127.0.0.1/live/tables";
  ASSERT_GT(capture->AddPushUrl(url), 0);
  capture->MuteStreamVideo(url, true);
  capture->SetPushAudioOnly(url, false);
  const script::Target target{script::ObjectKind::kLiveCapture, 0, url};
  // The size with one pushed URL and its two settings in place, which is what the flood of names
  // below must not change.
  const size_t one_lesson = script::Settings(target).size();
  constexpr int kNames = 100000;
  for (int i = 0; i < kNames; ++i) {
    std::string name = std::to_string(i);
    // The padding starts after the digits, so the names stay distinct: 1 and 10 differ at their
    // second character.
    name.resize(1024, 'x');
    capture->MuteStreamVideo(name.c_str(), true);
    capture->SetPushAudioOnly(name.c_str(), true);
    // No overlay was ever added, so each of these ids is unknown to the capturer.
    capture->SeekOverlayFile(i + 1, 1.5f);
  }
  EXPECT_EQ(script::Settings(target).size(), one_lesson);
  EXPECT_TRUE(capture->IsStreamVideoMuted(url));
  // A URL removed takes its settings with it.
  capture->RemovePushUrl(url);
  // The settings are looked up through a pushed URL, so another one is added to reach the same
  // capturer once the first is gone.
  capture->AddPushUrl("rtmp://127.0.0.1/live/other");
  EXPECT_EQ(script::Settings({script::ObjectKind::kLiveCapture, 0, "rtmp://127.0.0.1/live/other"})
                .count(std::string("streamVideoMute ") + url),
            0u);
  capture->Destroy();
  script::Reset();
}

// A long session of URLs pushed and played, each once, then removed and
// stopped: the loopback registry holds the keys of what is pushed and played
// now, none of what was.
TEST(MediaSdkObjectTables, UrlsPushedAndPlayedOnceLeaveTheRegistryAtWhatIsLive) {
  ASSERT_EQ(sdk::InitMediaSdk(), 0);
  sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
  sdk::ILivePlayer* player = sdk::CreateLivePlayer(nullptr, 0, 0, 320, 180);
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(player, nullptr);
  // Pushing starts before there is any URL, so each one added later is pushed at once and takes
  // its place in the registry.
  capture->PushStart();
  constexpr int kUrls = 1000;
  for (int i = 0; i < kUrls; ++i) {
    const std::string url = "rtmp://127.0.0.1/live/lesson-" + std::to_string(i);
    ASSERT_GT(capture->AddPushUrl(url.c_str()), 0);
    // A different URL from the one pushed, so every pass enters two keys and both removal and
    // stopping have to clear their own.
    ASSERT_TRUE(player->SetUrl(("rtmp://127.0.0.1/live/watched-" + std::to_string(i)).c_str()));
    ASSERT_TRUE(player->Play());
    player->Stop();
    capture->RemovePushUrl(url.c_str());
  }
  // Both objects are still alive and pushing is still on, so the empty registry is due to the
  // removals and not to destruction.
  EXPECT_EQ(script::LoopbackKeys(), 0u);
  const char* live = "rtmp://127.0.0.1/live/now";
  ASSERT_GT(capture->AddPushUrl(live), 0);
  ASSERT_TRUE(player->SetUrl(live));
  ASSERT_TRUE(player->Play());
  // Pushing and playing the same URL share one key.
  EXPECT_EQ(script::LoopbackKeys(), 1u);
  player->Stop();
  player->Destroy();
  capture->Destroy();
  // The URL was never removed from the capturer, so destroying it has to release the key.
  EXPECT_EQ(script::LoopbackKeys(), 0u);
  script::Reset();
}

TEST_F(MediaSdkObjectsTest, ScreenScopeUnderXvfbCapturesTheWindowOfKnownColour) {
  // Declared before the window and so destroyed after it: the display server outlives the window
  // shown on it.
  zarn_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  zarn_testing::TestWindow window;
  ASSERT_TRUE(window.Open(xvfb.display(), "media scope"));
  zarn_testing::ScopedEnvironment environment;
  // Must be in place before the preview starts, so that the capture reads this display and not one
  // the test was started with.
  environment.Set("DISPLAY", xvfb.display());
  Recorder capture_side;
  std::mutex colours_mutex;
  std::vector<uint32_t> colours;  // the middle of each half, 0xRRGGBB
  capture_side.on_frame = [&](const sdk::MediaFrame& frame) {
    std::vector<uint8_t> rgb(static_cast<size_t>(frame.width) * frame.height * 3);
    // In libyuv RAW means bytes in the order R, G, B, so the first byte goes into the top of the
    // 0xRRGGBB value below.
    libyuv::I420ToRAW(frame.y, frame.strideY, frame.u, frame.strideU, frame.v, frame.strideV,
                      rgb.data(), frame.width * 3, frame.width, frame.height);
    auto at = [&](int x, int y) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * frame.width + x) * 3];
      return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    };
    std::lock_guard<std::mutex> lock(colours_mutex);
    // One quarter and three quarters of the width are the middles of the two halves, well away
    // from the edge between the colours. At a width of 400 these would be x = 100 and x = 300.
    colours = {at(frame.width / 4, frame.height / 2), at(frame.width * 3 / 4, frame.height / 2)};
  };
  sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
  // Screen frames arrive under their own media type, so registering for camera frames would bring
  // nothing to this test.
  capture->SetMediaCallBack(&capture_side, sdk::MediaContentCapture, nullptr);
  // The window lies at (50, 40) on the root window.
  capture->SetScope(50, 40, zarn_testing::kWindowWidth, zarn_testing::kWindowHeight, 15);
  capture->PreviewStart();
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  const auto frames = capture_side.Read([&] { return capture_side.frames; });
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, sdk::MediaContentCapture);
  EXPECT_EQ(frames[0].width, zarn_testing::kWindowWidth);
  EXPECT_EQ(frames[0].height, zarn_testing::kWindowHeight);
  std::lock_guard<std::mutex> lock(colours_mutex);
  ASSERT_EQ(colours.size(), 2u);
  // Compared with a tolerance, since the conversion to I420 and back rounds the values and an
  // exact match cannot be expected.
  EXPECT_TRUE(zarn_testing::NearColour(colours[0], zarn_testing::kLeftColour));
  EXPECT_TRUE(zarn_testing::NearColour(colours[1], zarn_testing::kRightColour));
  capture->Destroy();
}

}  // namespace
