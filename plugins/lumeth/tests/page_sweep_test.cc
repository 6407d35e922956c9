// Every page method of "live" through the real libLumeth.so with the extremes
// of each number it reads, each followed by a frame of every capturer: one
// answer each (none for JsNotify, two for StopPush), no crash, and once the
// engine is destroyed no thread of the sweep is left.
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

class LumethPageSweepTest : public CaptureTestFixture {
 protected:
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

TEST_F(LumethPageSweepTest, EveryMethodAnswersExtremeNumbersOnceAndLeavesNoThread) {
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
  for (const lumeth::MethodEntry& entry : lumeth::MethodEntries()) {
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

}  // namespace
