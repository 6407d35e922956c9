// Frames from one capturer to one and to four players through the simulated
// SDK's loopback, at 720p30 and 1080p30 in stepped mode, beside memcpy of the
// same frames. Items are frames handed on by the capturer and received by
// every player.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/media_sdk/media_sdk_script.h"
#include "platform/media_sdk/vantor_media_sdk.h"

namespace {

namespace sdk = VantorMediaSdk;
namespace script = platform::media_sdk::script;

// The count is atomic because the benchmark loop polls it while callbacks may arrive on other
// threads.
class Counter : public sdk::MediaDataCallBack {
 public:
  void OnMediaData(sdk::MediaFrame, int) override { ++frames; }
  void OnSnapShotData(const char*, int, int, int) override {}
  std::atomic<int64_t> frames{0};
};

void BM_MemcpyOfFrame(benchmark::State& state) {
  const size_t width = static_cast<size_t>(state.range(0));
  const size_t height = static_cast<size_t>(state.range(1));
  // I420 has a full-size luma plane and two quarter-size chroma planes: 1280x720 gives 1382400
  // bytes.
  const size_t bytes = width * height * 3 / 2;
  std::vector<uint8_t> source(bytes, 7), target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    // Keeps the compiler from dropping a copy whose result is not used.
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_MemcpyOfFrame)->Args({1280, 720})->Args({1920, 1080});

void BM_LoopbackToPlayers(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int players = static_cast<int>(state.range(2));
  script::Reset();
  script::SetFrameMode(script::FrameMode::kStepped);
  script::SetPlayerQueueLength(64);
  sdk::InitMediaSdk();
  Counter capture_side;
  sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
  capture->SetMediaCallBack(&capture_side, sdk::MediaVideoCaptureProcessed, nullptr);
  capture->SetCameraParam(width, height, 30);
  capture->AddPushUrl("rtmp://127.0.0.1/live/bench");
  // Sized once and never grown, since each player holds a pointer to its element.
  std::vector<Counter> counters(static_cast<size_t>(players));
  std::vector<sdk::ILivePlayer*> list;
  for (Counter& counter : counters) {
    sdk::ILivePlayer* player = sdk::CreateLivePlayer(nullptr, 0, 0, width, height);
    player->SetMediaCallBack(&counter, sdk::MediaVideoRender, nullptr);
    player->SetUrl("rtmp://127.0.0.1/live/bench");
    player->Play();
    list.push_back(player);
  }
  // The players are already playing, so the first stepped frame finds them subscribed.
  capture->PushStart();
  const script::Target target{script::ObjectKind::kLiveCapture, 0, ""};
  int64_t sent = 0;
  for (auto _ : state) {
    if (script::DeliverFrames(target, 1) != 1) {
      state.SkipWithError("the capturer made no frame");
      break;
    }
    ++sent;
    // Every player has the frame before the next one is made.
    for (Counter& counter : counters) {
      // Each player gets its own ten seconds, so a lost frame delays the run but cannot hang it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (counter.frames < sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(sent);
  // Bytes count once per frame, whatever the number of players: two 1280x720 frames make 2764800.
  // The cast comes first so that the product is worked out in 64 bits.
  state.SetBytesProcessed(sent * static_cast<int64_t>(width) * height * 3 / 2);
  // The counters are locals that the players point to, so the players go before this function
  // returns.
  for (sdk::ILivePlayer* player : list)
    player->Destroy();
  capture->Destroy();
  script::Reset();
}
// CPU time is taken for the whole process, to include work on the SDK's threads, and rates are
// worked out against wall time.
BENCHMARK(BM_LoopbackToPlayers)
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 4})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 4})
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
