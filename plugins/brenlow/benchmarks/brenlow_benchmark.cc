// Brenlow's hot paths beside baselines measured in the same run:
// - a 1080p frame from the render callback through OnVideoData and
//   DeliverFrame to a delegate that copies the planes, beside the bare copy,
//   with one and four streams, alone, while another thread floods events and
//   while MixStream calls repeat (context-lock contention); p50 and p99 per
//   frame as counters, and the allocations the frame's own thread makes per
//   frame, for every kind of stream ID (played, local main and aux, empty,
//   long): the goal is no heap work beyond the two short texts;
// - NotifyEvent of a play-quality event beside jsoncpp's styled write;
// - CallMethod through the extension object (backup queued) beside the
//   engine's own dispatch;
// - the store after 100k calls of a polling page (one setter in ten, the rest
//   repeated getters): its rows against the calls made (what it would hold
//   without the skip of repeated getters), and LoadAll plus parse time;
// - a 10 ms buffer of observed audio (48 kHz stereo) through
//   ForwardObservedAudio into the SDK's external audio device, beside a
//   memcpy of the buffer;
// - one "OnAudioRecordCallback" event of such a buffer (build time and bytes),
//   beside the styled write of the same event without "pData".
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugins/brenlow/benchmarks/thread_allocation_counter.h"
#include "plugins/brenlow/extension_impl.h"
#include "plugins/brenlow/recovery_records.h"
#include "plugins/brenlow/zego_callback_objects.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/brenlow/zego_records_json.h"
#include "testing/support/fake_extension_host.h"
#include "zego/zego_avkit.h"
#include "zego/zego_script.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Planes {
  std::vector<unsigned char> y = std::vector<unsigned char>(kWidth * kHeight, 16);
  std::vector<unsigned char> u = std::vector<unsigned char>(kWidth * kHeight / 4, 128);
  std::vector<unsigned char> v = std::vector<unsigned char>(kWidth * kHeight / 4, 128);
};

// Copies the planes of every frame, as a page provider would.
class CopyingDelegate : public zarn_testing::FakeMediaDelegate {
 public:
  int OnIncomingCapturedI420Data(const char*, int, const char*, int, const uint8_t* y,
                                 const uint8_t* u, const uint8_t* v, int, int, int, int width,
                                 int height, float, int, int64_t, int, const char*) override {
    std::memcpy(copy_.y.data(), y, static_cast<size_t>(width) * height);
    std::memcpy(copy_.u.data(), u, static_cast<size_t>(width) * height / 4);
    std::memcpy(copy_.v.data(), v, static_cast<size_t>(width) * height / 4);
    return 0;
  }

 private:
  Planes copy_;
};

class BenchHost : public zarn_testing::FakeExtensionHost {
 public:
  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override {
    return &copying_;
  }

 private:
  CopyingDelegate copying_;
};

void SetPercentiles(benchmark::State& state, std::vector<double>& nanoseconds) {
  if (nanoseconds.empty())
    return;
  std::sort(nanoseconds.begin(), nanoseconds.end());
  state.counters["p50_ns"] = nanoseconds[nanoseconds.size() / 2];
  state.counters["p99_ns"] = nanoseconds[nanoseconds.size() * 99 / 100];
}

void BM_BareCopy(benchmark::State& state) {
  Planes source, target;
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t stream = 0; stream < state.range(0); ++stream) {
      std::memcpy(target.y.data(), source.y.data(), source.y.size());
      std::memcpy(target.u.data(), source.u.data(), source.u.size());
      std::memcpy(target.v.data(), source.v.data(), source.v.size());
    }
    benchmark::ClobberMemory();
    times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                             start)
                        .count());
  }
  SetPercentiles(state, times);
}
BENCHMARK(BM_BareCopy)->Arg(1)->Arg(4);

class IgnoringCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override {}
  void OnSucceed(const char*, int) override {}
};

// A mix of four inputs, as a page repeats it while streams play.
const char kMixParams[] = R"({"seq":1,"config":{"szOutputStream":"mix1","bOutputIsUrl":false,
    "nOutputFps":15,"nOutputBitrate":800,"nOutputAudioBitrate":48000,"nOutputWidth":1280,
    "nOutputHeight":720,"nOutputAudioConfig":0,"nInputStreamCount":4,"pUserData":"",
    "nLenOfUserData":0,"pOutputBackgroundImage":"","pInputStreamList":[
    {"szStreamID":"s0","layout":{"top":0,"left":0,"bottom":360,"right":640}},
    {"szStreamID":"s1","layout":{"top":0,"left":640,"bottom":360,"right":1280}},
    {"szStreamID":"s2","layout":{"top":360,"left":0,"bottom":720,"right":640}},
    {"szStreamID":"s3","layout":{"top":360,"left":640,"bottom":720,"right":1280}}]}})";

// range(0): streams per round; range(1): 1 while events flood the lock, 2
// while MixStream calls repeat (each holds the context lock through its SDK
// call).
// An engine whose host copies every frame, and a 1080p frame that enters
// where the SDK calls: the render callback object.
struct FrameRig {
  FrameRig() {
    context.Attach(&host, &host.events());
    engine.Initialize(&context);
  }
  ~FrameRig() { context.Detach(); }
  void Render(const char* stream) {
    render.OnVideoDataCallback(data, lengths, stream, kWidth, kHeight, strides, 0);
  }

  BenchHost host;
  ExtensionContext context;
  std::atomic<bool> recovering{false};
  ems::ZegoMediaStreamEngine engine{&recovering};
  ems::ZegoVideoRenderCallback render{&engine};
  Planes planes;
  const unsigned char* data[4] = {planes.y.data(), planes.u.data(), planes.v.data(), nullptr};
  int lengths[4] = {kWidth * kHeight, kWidth * kHeight / 4, kWidth * kHeight / 4, 0};
  int strides[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
};

void BM_FramePath(benchmark::State& state) {
  FrameRig rig;
  ems::ZegoMediaStreamEngine& engine = rig.engine;
  const char* streams[4] = {"s0", "s1", "s2", "s3"};
  std::atomic<bool> stop{false};
  std::thread flood;
  if (state.range(1) == 1) {
    flood = std::thread([&] {
      while (!stop)
        engine.OnPlayQualityUpdate("s0", 1, 15.0, 800.0);
    });
  } else if (state.range(1) == 2) {
    flood = std::thread([&] {
      IgnoringCallback callback;
      for (int calls = 1; !stop; ++calls) {
        engine.CallMethod("MixStream", kMixParams, &callback);
        // The SDK's call log keeps every call in memory.
        if (calls % 1000 == 0)
          platform::zego::script::ClearCalls();
      }
    });
  }
  std::vector<double> times;
  int64_t allocations = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t allocations_before = brenlow_bench::ThreadAllocationCount();
    for (int64_t stream = 0; stream < state.range(0); ++stream)
      rig.Render(streams[stream]);
    allocations += brenlow_bench::ThreadAllocationCount() - allocations_before;
    times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                             start)
                        .count());
  }
  stop = true;
  if (flood.joinable())
    flood.join();
  SetPercentiles(state, times);
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) /
                                       static_cast<double>(state.iterations() * state.range(0));
}
// Repeated, with the median of the repetitions reported: one repetition's
// counts and times may be those of a moment the machine was busy elsewhere.
BENCHMARK(BM_FramePath)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({4, 2})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The heap work of one frame for each kind of stream ID: the path and the
// provider are the two short texts a frame may build; a long ID is one a
// page may choose.
const char* const kFrameStreamIds[] = {"s0", "zegosim-local-main", "zegosim-local-aux", "",
                                       "a-stream-id-longer-than-any-short-string-buffer-0123"};

void BM_FrameAllocations(benchmark::State& state) {
  FrameRig rig;
  const char* stream = kFrameStreamIds[state.range(0)];
  state.SetLabel(*stream ? stream : "(empty)");
  const int64_t allocations_before = brenlow_bench::ThreadAllocationCount();
  for (auto _ : state)
    rig.Render(stream);
  state.counters["allocs_per_frame"] =
      static_cast<double>(brenlow_bench::ThreadAllocationCount() - allocations_before) /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameAllocations)->DenseRange(0, 4)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StyledWriteOfPlayQuality(benchmark::State& state) {
  ZEGO::AV::ZegoPlayQuality quality;
  for (auto _ : state) {
    Json::Value value;
    value["pszStreamID"] = "stream-1";
    value["pq"] = brenlow::PlayQualityToJson(quality);
    benchmark::DoNotOptimize(value.toStyledString());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StyledWriteOfPlayQuality);

void BM_PlayQualityEvent(benchmark::State& state) {
  zarn_testing::FakeExtensionHost host;
  ExtensionContext context;
  context.Attach(&host, nullptr);  // no sink: the event is built, not kept
  std::atomic<bool> recovering{false};
  ems::ZegoMediaStreamEngine engine(&recovering);
  engine.Initialize(&context);
  ZEGO::AV::ZegoPlayQuality quality;
  for (auto _ : state)
    engine.OnPlayQulityUpdate("stream-1", quality);
  state.SetItemsProcessed(state.iterations());
  context.Detach();
}
BENCHMARK(BM_PlayQualityEvent);

// 10 ms of 48 kHz stereo 16-bit audio.
constexpr int kAudioBufferBytes = 48000 / 100 * 2 * 2;

void BM_MemcpyOfAudioBuffer(benchmark::State& state) {
  std::vector<unsigned char> source(kAudioBufferBytes, 3), target(kAudioBufferBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kAudioBufferBytes);
}
BENCHMARK(BM_MemcpyOfAudioBuffer);

void BM_ForwardObservedAudio(benchmark::State& state) {
  std::vector<unsigned char> buffer(kAudioBufferBytes, 3);
  zego_external_audio_device_enable(true);
  zego_external_audio_device_start_capture(1);
  for (auto _ : state)
    ems::ZegoMediaStreamEngine::ForwardObservedAudio(buffer.data(), kAudioBufferBytes, 48000, 2,
                                                     16);
  state.SetBytesProcessed(state.iterations() * kAudioBufferBytes);
  zego_external_audio_device_enable(false);
}
BENCHMARK(BM_ForwardObservedAudio);

// Counts the bytes of every event it is given.
class CountingSink : public zarn::extension::IExtensionEventNotify {
 public:
  void OnEvent(const char*, int, const char*, int data_length) override {
    bytes += data_length;
    ++events;
  }
  int64_t bytes = 0;
  int64_t events = 0;
};

void BM_StyledWriteOfAudioRecordWithoutData(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    Json::Value v;
    v["data_len"] = kAudioBufferBytes;
    v["sample_rate"] = 48000;
    v["num_channels"] = 2;
    v["bit_depth"] = 16;
    v["type"] = 1u;
    bytes += static_cast<int64_t>(v.toStyledString().size());
  }
  state.counters["bytes_per_event"] =
      static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_StyledWriteOfAudioRecordWithoutData);

void BM_AudioRecordEvent(benchmark::State& state) {
  zarn_testing::FakeExtensionHost host;
  CountingSink sink;
  ExtensionContext context;
  context.Attach(&host, &sink);
  std::atomic<bool> recovering{false};
  ems::ZegoMediaStreamEngine engine(&recovering);
  engine.Initialize(&context);
  // Audio bytes of every value, as real PCM has.
  std::vector<unsigned char> buffer(kAudioBufferBytes);
  for (size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<unsigned char>(i * 7);
  for (auto _ : state)
    engine.OnAudioRecordCallback(buffer.data(), kAudioBufferBytes, 48000, 2, 16, 1u);
  state.counters["bytes_per_event"] =
      static_cast<double>(sink.bytes) / static_cast<double>(std::max<int64_t>(1, sink.events));
  context.Detach();
}
BENCHMARK(BM_AudioRecordEvent);

class CountingCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override {}
  void OnSucceed(const char*, int) override {}
};

void BM_EngineDispatch(benchmark::State& state) {
  zarn_testing::FakeExtensionHost host;
  ExtensionContext context;
  context.Attach(&host, &host.events());
  std::atomic<bool> recovering{false};
  ems::ZegoMediaStreamEngine engine(&recovering);
  engine.Initialize(&context);
  CountingCallback callback;
  for (auto _ : state)
    engine.CallMethod("SetViewMode", R"({"mode":1,"uiChnIndex":0})", &callback);
  context.Detach();
}
BENCHMARK(BM_EngineDispatch);

void BM_CallMethodWithBackup(benchmark::State& state) {
  zarn_testing::FakeExtensionHost host;
  brenlow::ExtensionImpl impl;
  impl.Initialize(&host, &host.events());
  CountingCallback callback;
  const std::string method = "SetViewMode";
  const std::string params = R"({"mode":1,"uiChnIndex":0})";
  for (auto _ : state)
    impl.CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                    static_cast<int>(params.size()), &callback);
  impl.Uninitialize();
}
BENCHMARK(BM_CallMethodWithBackup);

void BM_StoreAfterPollingCalls(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    zarn_testing::FakeExtensionHost host;
    brenlow::ExtensionImpl impl;
    impl.Initialize(&host, &host.events());
    CountingCallback callback;
    const int calls = 100000;
    for (int i = 0; i < calls; ++i) {
      const bool setter = i % 10 == 0;
      const std::string method = setter ? "SetViewMode" : "GetMaxPlayChannelCount";
      const std::string params =
          setter ? R"({"mode":)" + std::to_string(i % 3) + R"(,"uiChnIndex":0})" : "{}";
      impl.CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                      static_cast<int>(params.size()), &callback);
    }
    impl.Uninitialize();  // the writer saves what was queued before it ends
    auto* store = host.recovery().store("zego_ext");
    state.ResumeTiming();
    char* records = nullptr;
    int length = 0;
    store->LoadAll(&records, &length);
    const auto parsed = brenlow::ParseRecoveryRecords(std::string(records, length));
    delete[] records;
    state.counters["rows"] = static_cast<double>(store->rows().size());
    state.counters["rows_without_skip"] = calls;
    state.counters["replayed_records"] = static_cast<double>(parsed.size());
  }
}
BENCHMARK(BM_StoreAfterPollingCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
