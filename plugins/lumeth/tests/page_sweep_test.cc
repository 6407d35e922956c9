// Every page method of "live" through the real libLumeth.so with the extremes
// of each number it reads, each followed by a frame of every capturer: one
// answer each (none for JsNotify, two for StopPush), no crash, and once the
// engine is destroyed no thread of the sweep is left.
//
// The methods are swept in ranges, one test (and so one process) each, so
// that ctest runs them side by side and each range's time stays well within
// its bound under a sanitizer on a loaded machine.
#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/method_table.h"
#include "plugins/lumeth/tests/capture_test_fixture.h"
#include "plugins/lumeth/tests/page_sweep.h"
#include "platform/base/json.h"

namespace {

namespace script = platform::media_sdk::script;

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// How many ranges the methods are swept in.
constexpr int kRanges = 8;

// The methods of range |range|: [first, last).
std::pair<size_t, size_t> RangeOf(int range) {
  const size_t count = lumeth::MethodEntries().size();
  return {count * range / kRanges, count * (range + 1) / kRanges};
}

class LumethPageSweepTest : public CaptureTestFixture,
                            public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    CaptureTestFixture::SetUp();
    // Small pictures: the sweep checks each call's answer and the frames
    // that follow it, never their pixels, and a frame at a camera's size
    // costs tens of milliseconds under a sanitizer after each of thousands
    // of calls. The sizes a page sets still reach the frame path.
    WriteConfig("{\"logPath\": \"" + home_.path() +
                "/\", \"cameraCapWidth\": 64, \"cameraCapHeight\": 48, \"cameraWidth\": 64, "
                "\"cameraHeight\": 48, \"cameraFps\": 15, \"screenWidth\": 64, "
                "\"screenHeight\": 48, \"screenFps\": 15}");
    std::vector<script::Device> devices = script::DefaultDevices();
    for (script::Device& device : devices) {
      if (device.type == VantorMediaSdk::DEVICE_CAMERA)
        device.resolutions = {{64, 48, 15}};
    }
    script::SetDevices(devices);
  }

  int CreateId(const std::string& method, const std::string& params) {
    Json::Value answer;
    platform::base::ParseJson(Call(method, params).text, &answer);
    return answer["id"].asInt();
  }
  // The objects the sweep acts on, made again when a call destroyed one, with
  // the live and RTC capturers previewing and no recording running.
  lumeth_sweep::Objects Objects() {
    lumeth_sweep::Objects objects;
    objects.live_camera =
        CreateId("CreateLiveCapture", R"({"source": "camera", "renderid": "sweep-c"})");
    objects.live_screen =
        CreateId("CreateLiveCapture", R"({"source": "screen", "renderid": "sweep-s"})");
    objects.live_player = CreateId(
        "CreateLivePlayer", R"({"x": 0, "y": 0, "width": 4, "height": 4, "renderid": "sweep-p"})");
    objects.rtc_capture =
        CreateId("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "sweep-t"})");
    objects.rtc_player = CreateId(
        "CreateRtcPlayer",
        R"({"renderid": "sweep-r", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})");
    for (int id : {objects.live_camera, objects.live_screen}) {
      const std::string params = "{\"id\": " + std::to_string(id) + "}";
      Call("LiveCaptureRecordStop", params);
      Call("LiveCapturePreviewStart", params);
    }
    Call("StartPreview", "{\"classType\": 1, \"id\": " + std::to_string(objects.rtc_capture) + "}");
    return objects;
  }
};

TEST_P(LumethPageSweepTest, EveryMethodAnswersExtremeNumbersOnceAndLeavesNoThread) {
  Start();
  host_->media().set_frames_kept_per_path(1);
  const int threads_before = ThreadCount();
  struct Sent {
    std::string method;
    std::string params;
    std::shared_ptr<zarn_testing::RecordingMethodCallback> answers;
  };
  std::vector<Sent> sent;
  const lumeth_sweep::CallFunction call = [&](const std::string& method,
                                              const std::string& params) {
    sent.push_back({method, params, host_->CallMethod(method, params)});
    lumeth_sweep::Reply reply;
    const std::vector<zarn_testing::RecordedAnswer> answers = sent.back().answers->answers();
    if (!answers.empty()) {
      reply.answered = true;
      reply.success = answers[0].success;
      reply.code = answers[0].code;
      reply.text = answers[0].text;
    }
    return reply;
  };
  // What a call set shows in the next frame of every capturer.
  const auto frames = [] {
    script::DeliverFramesToAll(script::ObjectKind::kLiveCapture, 1);
    script::DeliverFramesToAll(script::ObjectKind::kRtcCapture, 1);
  };
  const std::pair<size_t, size_t> range = RangeOf(GetParam());
  ASSERT_LT(range.first, range.second);
  for (size_t index = range.first; index < range.second; ++index) {
    const lumeth::MethodEntry& entry = lumeth::MethodEntries()[index];
    const lumeth_sweep::Objects objects = Objects();
    ASSERT_GT(objects.live_camera, 100) << entry.name;
    ASSERT_GT(objects.live_screen, 100) << entry.name;
    lumeth_sweep::SweepMethod(entry, objects, home_.path(), call, frames);
  }
  // The capturers still make frames after the sweep.
  Objects();
  const uint64_t shown = host_->media().frame_count("sweep-s");
  EXPECT_GE(script::DeliverFramesToAll(script::ObjectKind::kLiveCapture, 1), 2);
  EXPECT_GT(host_->media().frame_count("sweep-s"), shown);
  // Late answers have had their chance once a later call is answered.
  for (const Sent& call : sent)
    call.answers->WaitForAnswers(lumeth_sweep::AnswersOf(call.method), std::chrono::seconds(5));
  ASSERT_TRUE(Call("GetLiveSdkVersion", "{}").success);
  for (const Sent& call : sent) {
    ASSERT_EQ(call.answers->answers().size(), lumeth_sweep::AnswersOf(call.method))
        << call.method << " " << call.params;
  }
  // The engine's end takes every thread the sweep made with it.
  ASSERT_TRUE(Call("DestroyEngine", "").success);
  const auto joined = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() > threads_before && std::chrono::steady_clock::now() < joined)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(ThreadCount(), threads_before);
}

// Together the ranges hold every method once.
TEST(LumethPageSweepRanges, CoverEveryMethodOnce) {
  size_t next = 0;
  for (int range = 0; range < kRanges; ++range) {
    EXPECT_EQ(RangeOf(range).first, next) << range;
    next = RangeOf(range).second;
  }
  EXPECT_EQ(next, lumeth::MethodEntries().size());
}

// Named by the range's first method, so a failure names where to look.
INSTANTIATE_TEST_SUITE_P(MethodRanges,
                         LumethPageSweepTest,
                         ::testing::Range(0, kRanges),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "From" + std::string(
                               lumeth::MethodEntries()[RangeOf(info.param).first].name);
                         });

}  // namespace
