// The player plug-in's costs, each beside a floor measured in the same run:
//   - frame hand-off: time inside the host's frame call (the plug-in holds its
//     context lock around it) and the jitter between frames at the host, beside
//     the jitter at the player library's own video callback;
//   - switch latency: from the end of one file to the first frame of the next,
//     with the next one preplayed and opened cold;
//   - decode: MJPEG to I420 frames per second in the player library, beside
//     libjpeg's decode alone and a memcpy of the same I420 frames;
//   - the loop's tick with a list of 1000 files, beside one with an empty list.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/base/jpeg_codec.h"
#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "plugins/orvath/player_controller.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/http/http_test_server.h"
#include "testing/media/test_media.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Takes its values by copy because it sorts them; the caller's order is kept. The rank is
// truncated: three values at 0.5 give index 1, the middle one, and 50 values at 0.99 give 49.5, so
// index 49, the largest. The min keeps p = 1 inside the vector.
double Percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index];
}

// How far each gap between two arrivals is from the frame period.
std::vector<double> Jitter(const std::vector<Clock::time_point>& arrivals, double period_us) {
  std::vector<double> jitter;
  // Starting at 1 gives one value fewer than there are arrivals, and none for zero or one. The
  // sign is dropped: with a period of 40000, gaps of 41500 and 38500 both count as 1500.
  for (size_t i = 1; i < arrivals.size(); ++i)
    jitter.push_back(std::abs(Micros(arrivals[i] - arrivals[i - 1]) - period_us));
  return jitter;
}

// Arrival times, the time spent inside the host's frame call and the file
// number of each frame, and event times by name.
class Timeline {
 public:
  void Frame(Clock::time_point start, Clock::time_point end, int file) {
    // The three frame vectors grow together under one lock, so an index means the same frame in
    // each of them. FirstFrameOf depends on that when it finds a file number in one and returns
    // the time from another.
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.push_back(start);
    holds_.push_back(Micros(end - start));
    files_.push_back(file);
    changed_.notify_all();
  }
  void Event(const std::string& name, const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({name, data, Clock::now()});
    changed_.notify_all();
  }
  // Run before each measured playback. Frames left from the previous one would satisfy the next
  // wait at once and mix old times into the new figures.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.clear();
    holds_.clear();
    files_.clear();
    events_.clear();
  }
  // The condition is called without mutex_ held here. It has to be, since the conditions passed in
  // call frame_count or FirstFrameOf, which take that same non-recursive mutex.
  bool WaitFor(const std::function<bool()>& condition) {
    return zarn_testing::WaitUntil(condition, 30s);
  }
  size_t frame_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_.size();
  }
  // Returns a copy, so the caller can work through the times while the plug-in's threads may still
  // be adding frames.
  std::vector<Clock::time_point> arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  std::vector<double> holds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holds_;
  }
  // The first frame of |file|, and the first event |name| whose data holds
  // |needle| (Clock::time_point() when none).
  Clock::time_point FirstFrameOf(int file) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i] == file)
        return arrivals_[i];
    }
    return Clock::time_point();
  }
  Clock::time_point FirstEvent(const std::string& name, const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const RecordedEvent& event : events_) {
      if (event.name == name && event.data.find(needle) != std::string::npos)
        return event.at;
    }
    return Clock::time_point();
  }

 private:
  struct RecordedEvent {
    std::string name, data;
    Clock::time_point at;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> arrivals_;
  std::vector<double> holds_;
  std::vector<int> files_;
  std::vector<RecordedEvent> events_;
};

// Times every frame call of the plug-in around the host's own delegate, and
// every event.
class TimingMediaDelegate : public zarn::extension::IExtensionMediaStreamDelegate {
 public:
  TimingMediaDelegate(zarn::extension::IExtensionMediaStreamDelegate* inner, Timeline* timeline)
      : inner_(inner), timeline_(timeline) {}
  int RegisterProvider(const char* provider,
                       int length,
                       zarn::extension::IExtension* owner) override {
    return inner_->RegisterProvider(provider, length, owner);
  }
  int OnIncomingCapturedRGBAData(const char* provider,
                                 int provider_length,
                                 const char* path,
                                 int path_length,
                                 const uint8_t* data,
                                 int size,
                                 int width,
                                 int height,
                                 float frame_rate,
                                 int v10,
                                 int v11,
                                 int v12,
                                 int v13,
                                 int v14,
                                 const void* reserved) override {
    // RGBA frames are passed on without an entry in the timeline, so frame_count and the hold
    // times cover I420 frames alone.
    return inner_->OnIncomingCapturedRGBAData(provider, provider_length, path, path_length, data,
                                              size, width, height, frame_rate, v10, v11, v12, v13,
                                              v14, reserved);
  }
  int OnIncomingCapturedI420Data(const char* provider,
                                 int provider_length,
                                 const char* path,
                                 int path_length,
                                 const uint8_t* y,
                                 const uint8_t* u,
                                 const uint8_t* v,
                                 int y_stride,
                                 int u_stride,
                                 int v_stride,
                                 int width,
                                 int height,
                                 float frame_rate,
                                 int rotation,
                                 int64_t reserved1,
                                 int reserved2,
                                 const char* extension_name) override {
    // Only the host's own call lies between the two clock readings. The start also serves as the
    // frame's arrival time, so a slow host call lengthens the hold of its own frame but does not
    // shift that frame's arrival.
    const Clock::time_point start = Clock::now();
    const int result = inner_->OnIncomingCapturedI420Data(
        provider, provider_length, path, path_length, y, u, v, y_stride, u_stride, v_stride, width,
        height, frame_rate, rotation, reserved1, reserved2, extension_name);
    const Clock::time_point end = Clock::now();
    // The file number is read out of the luma picture itself, which tells the frames of one file
    // from those of the next without trusting the path argument. It is done after the end time is
    // taken, so the reading is not counted as hold.
    timeline_->Frame(start, end, zarn_testing::ReadFrameCode(y, y_stride, width, height).file_number);
    return result;
  }
  void OnError(int v1, int v2, int v3, int v4) override { inner_->OnError(v1, v2, v3, v4); }

 private:
  zarn::extension::IExtensionMediaStreamDelegate* inner_;
  Timeline* timeline_;
};

class TimingEvents : public zarn::extension::IExtensionEventNotify {
 public:
  TimingEvents(zarn::extension::IExtensionEventNotify* inner, Timeline* timeline)
      : inner_(inner), timeline_(timeline) {}
  void OnEvent(const char* event, int event_length, const char* data, int data_length) override {
    // The event is recorded before it is forwarded, so the time the host spends on it does not
    // delay the timestamp. The strings are built from pointer and length and need no terminating
    // zero.
    timeline_->Event(std::string(event, static_cast<size_t>(event_length)),
                     std::string(data, static_cast<size_t>(data_length)));
    inner_->OnEvent(event, event_length, data, data_length);
  }

 private:
  zarn::extension::IExtensionEventNotify* inner_;
  Timeline* timeline_;
};

class TimingHost : public zarn_testing::FakeExtensionHost {
 public:
  // The base class is constructed before these members, so its media() and events() objects
  // already exist when their addresses are taken. The wrappers keep plain pointers to them and to
  // the timeline, which must outlive this host.
  explicit TimingHost(Timeline* timeline)
      : media_timing_(&media(), timeline), event_timing_(&events(), timeline) {}
  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override {
    return &media_timing_;
  }
  zarn::extension::IExtensionEventNotify* GetEventNotify() override { return &event_timing_; }

 private:
  TimingMediaDelegate media_timing_;
  TimingEvents event_timing_;
};

// The plug-in loaded from a copy, logged in, with media on the loopback
// server.
class PluginRig {
 public:
  // The order matters: the player script is reset and the environment is pointed at temporary
  // folders before the plug-in is loaded, so that it starts with these settings. A failure leaves
  // ok_ false instead of throwing, and each caller checks ok() before it goes on.
  explicit PluginRig(double clock_scale) {
    kxplayer::script::Reset();
    kxplayer::script::SetClockScale(clock_scale);
    environment_.Set("LOCALAPPDATA", data_.path());
    // The XDG rules ask for a runtime directory that only its owner can access, hence mode 0700.
    chmod(runtime_.path().c_str(), 0700);
    environment_.Set("XDG_RUNTIME_DIR", runtime_.path());
    ok_ = server_.Start() == zarn_testing::HttpTestServer::kOk;
    const std::string copy = plugin_folder_.Path("libOrvath.so");
    std::filesystem::copy_file(ORVATH_PLUGIN_PATH, copy);
    host_ = std::make_unique<TimingHost>(&timeline_);
    // The && chain stops at the first failure: without a started server the plug-in is not loaded,
    // and Init is not called on a plug-in that did not load or initialise.
    ok_ = ok_ && host_->Load(copy) == zarn_testing::FakeExtensionHost::kLoaded &&
          host_->Initialize() == 0;
    ok_ = ok_ && Call("Init", R"({"appId":"app","ak":"ak","jwId":"jw","password":"pw"})");
  }
  ~PluginRig() {
    // Unloading comes first, while the server, the folders and the timeline still exist; the
    // plug-in may be using them until then. The check covers a constructor that left before the
    // host was made.
    if (host_)
      host_->Unload();
    jwSetHlsCache("", 0);
  }
  bool ok() const { return ok_; }
  bool Call(const std::string& method, const std::string& params) {
    return host_->CallMethod(method, params)->First(std::chrono::seconds(10)).success;
  }
  // The file argument is the number the frames carry and ReadFrameCode returns, so files played in
  // one list need different numbers. The result is the address to put into List.
  std::string Serve(int file, const std::string& name, int seconds, int width, int height) {
    zarn_testing::TestMediaShape shape;
    shape.width = width;
    shape.height = height;
    return server_.Url(zarn_testing::ServeHls(
        &server_, "/media", name, zarn_testing::MakeHls(file, name, seconds, 1.0, shape)));
  }
  // Joins the text without escaping, so ids and addresses must hold no quotes or backslashes. One
  // pair H and U gives {"fileInfoList":[{"id":"H","hls":["U"]}]}; the comma is written before
  // every entry except the first.
  static std::string List(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string text = "{\"fileInfoList\":[";
    for (size_t i = 0; i < files.size(); ++i)
      text += std::string(i ? "," : "") + "{\"id\":\"" + files[i].first + "\",\"hls\":[\"" +
              files[i].second + "\"]}";
    return text + "]}";
  }
  Timeline& timeline() { return timeline_; }

 private:
  zarn_testing::TempFolder data_;
  zarn_testing::TempFolder plugin_folder_;
  zarn_testing::TempFolder runtime_;
  zarn_testing::ScopedEnvironment environment_;
  zarn_testing::HttpTestServer server_;
  Timeline timeline_;
  // Declared after the objects the plug-in relies on, because members are destroyed in reverse
  // order and the host must go before them.
  std::unique_ptr<TimingHost> host_;
  bool ok_ = false;
};

// A bare player of the library, the time of each frame at its callback.
class BarePlayer {
 public:
  BarePlayer() : player_(jw_createJWMediaPlayer()) {
    // The callback is set before Open, so the first frame cannot be missed. It receives this
    // object's address, so a BarePlayer must stay where it was built.
    player_->SetVideoCallback(&BarePlayer::OnFrame, this);
  }
  ~BarePlayer() { jw_destroyJWMediaPlayer(&player_); }
  // A failed Open returns false without waiting. Otherwise it returns as soon as enough frames
  // have arrived, with the player still open; the destructor ends it.
  bool PlayAll(const std::string& url, size_t frames) {
    return player_->Open(url.c_str(), 14, 0, 1) == 0 &&
           zarn_testing::WaitUntil([&] { return arrivals().size() >= frames; }, 30s);
  }
  std::vector<Clock::time_point> arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }

 private:
  static void OnFrame(void*, uint8_t**, int*, int, int, int64_t, int, int, int, int, int,
                      void* context) {
    auto* self = static_cast<BarePlayer*>(context);
    // Takes only a timestamp, so the floor holds the library's own pacing and next to nothing of
    // the benchmark. The lock is needed because PlayAll reads the vector while frames come in.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->arrivals_.push_back(Clock::now());
  }
  JWMediaPlayer* player_;
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
};

void BM_FrameHandOff(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  PluginRig rig(1.0);  // the real media clock: jitter is measured against 40 ms
  if (!rig.ok()) {
    state.SkipWithError("the plug-in did not load");
    return;
  }
  constexpr int kSeconds = 2;
  // A period of 40 ms is 25 frames a second, so two seconds make 50 frames and 49 gaps for Jitter.
  constexpr size_t kFrames = 25 * kSeconds;
  const std::string url = rig.Serve(1, "handoff", kSeconds, width, height);
  std::vector<double> holds, host_jitter, layer_jitter;
  for (auto _ : state) {
    rig.timeline().Clear();
    if (!rig.Call("PlayFiles", PluginRig::List({{"H", url}})) ||
        !rig.timeline().WaitFor([&] { return rig.timeline().frame_count() >= kFrames; })) {
      state.SkipWithError("the file did not play");
      return;
    }
    const auto hold = rig.timeline().holds();
    holds.insert(holds.end(), hold.begin(), hold.end());
    const auto jitter = Jitter(rig.timeline().arrivals(), 40000);
    host_jitter.insert(host_jitter.end(), jitter.begin(), jitter.end());
    // The plug-in is stopped before the bare player opens the same address, so that the two
    // playbacks do not compete and the floor is measured undisturbed.
    rig.Call("Stop", "{}");
    BarePlayer bare;
    if (!bare.PlayAll(url, kFrames)) {
      state.SkipWithError("the bare player did not play");
      return;
    }
    const auto floor = Jitter(bare.arrivals(), 40000);
    layer_jitter.insert(layer_jitter.end(), floor.begin(), floor.end());
  }
  state.counters["hold_p50_us"] = Percentile(holds, 0.5);
  state.counters["hold_p99_us"] = Percentile(holds, 0.99);
  state.counters["host_jitter_p50_us"] = Percentile(host_jitter, 0.5);
  state.counters["host_jitter_p99_us"] = Percentile(host_jitter, 0.99);
  state.counters["layer_jitter_p50_us"] = Percentile(layer_jitter, 0.5);
  state.counters["layer_jitter_p99_us"] = Percentile(layer_jitter, 0.99);
  const double floor_p99 = Percentile(layer_jitter, 0.99);
  // Compares the tails: 3000 at the host over 1500 at the library gives 2. A floor of zero, which
  // Percentile also returns for no values, gives 0 instead of a division by zero.
  state.counters["jitter_p99_over_layer"] =
      floor_p99 > 0 ? Percentile(host_jitter, 0.99) / floor_p99 : 0;
}
// One iteration already plays the file twice in real time and yields dozens of samples. Wall time
// is used because the measuring thread mostly waits while other threads work.
BENCHMARK(BM_FrameHandOff)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From the end of A (its state 6 event) to B's first frame. A of three
// seconds is preplayed with B while it plays; A of one second never nears its
// end far enough for a preplay, so B is opened cold.
void BM_SwitchLatency(benchmark::State& state) {
  // At four times the media speed the three-second file lasts about 0.75 s. The latencies are
  // still read from the steady clock, so they are real microseconds and are not scaled.
  PluginRig rig(4.0);
  if (!rig.ok()) {
    state.SkipWithError("the plug-in did not load");
    return;
  }
  const std::string long_a = rig.Serve(2, "longa", 3, 320, 240);
  const std::string short_a = rig.Serve(3, "shorta", 1, 320, 240);
  const std::string b = rig.Serve(4, "b", 1, 320, 240);
  // Plays the two-file list once and writes the gap to |out|. It returns false, leaving |out|
  // untouched, when the list is refused, B's first frame does not come in time or A's end was not
  // recorded.
  const auto measure = [&](const std::string& a, double* out) {
    rig.timeline().Clear();
    if (!rig.Call("PlayFiles", PluginRig::List({{"A", a}, {"B", b}})))
      return false;
    if (!rig.timeline().WaitFor(
            [&] { return rig.timeline().FirstFrameOf(4) != Clock::time_point(); }))
      return false;
    const Clock::time_point end_of_a = rig.timeline().FirstEvent("OnPlayerState", "6");
    const Clock::time_point first_of_b = rig.timeline().FirstFrameOf(4);
    // A missing end event comes back as the clock's zero point; subtracting it would yield a huge
    // false latency.
    if (end_of_a == Clock::time_point())
      return false;
    *out = Micros(first_of_b - end_of_a);
    rig.Call("Stop", "{}");
    return true;
  };
  std::vector<double> preplayed, cold;
  for (auto _ : state) {
    double value = 0;
    if (!measure(long_a, &value)) {
      state.SkipWithError("the preplayed switch did not happen");
      return;
    }
    preplayed.push_back(value);
    if (!measure(short_a, &value)) {
      state.SkipWithError("the cold switch did not happen");
      return;
    }
    cold.push_back(value);
  }
  // With three iterations the median is the middle run, so one slow run does not set the figure. A
  // ratio above 1 means the preplayed switch was the faster one.
  const double p = Percentile(preplayed, 0.5);
  const double c = Percentile(cold, 0.5);
  state.counters["preplayed_us"] = p;
  state.counters["cold_us"] = c;
  state.counters["cold_over_preplayed"] = p > 0 ? c / p : 0;
}
BENCHMARK(BM_SwitchLatency)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The JPEG pictures of an MJPEG stream, split at their end markers (the
// entropy-coded data stuffs every 0xFF, so 0xFF 0xD9 appears only at an end).
std::vector<std::string> SplitMjpeg(const std::string& stream) {
  std::vector<std::string> pictures;
  size_t start = 0;
  for (size_t i = 0; i + 1 < stream.size(); ++i) {
    if (static_cast<uint8_t>(stream[i]) == 0xFF && static_cast<uint8_t>(stream[i + 1]) == 0xD9) {
      // With an end marker at bytes 8 and 9 and start at 0, bytes 0 to 9 become a picture and the
      // next begins at 10. The extra increment steps over the marker's second byte. Bytes after
      // the last marker are dropped, and an empty stream gives no pictures.
      pictures.push_back(stream.substr(start, i + 2 - start));
      start = i + 2;
      ++i;
    }
  }
  return pictures;
}

// Shared by the three decode and copy benchmarks, so that their frames per second refer to
// pictures of the same size and can be set side by side.
constexpr int kDecodeWidth = 1280;
constexpr int kDecodeHeight = 720;
constexpr int kDecodeFrames = 50;

const std::string& DecodeStream() {
  // Built on first use and kept for the life of the process. The benchmark library may call a
  // benchmark function several times to settle its iteration count, and both users fetch the
  // stream before their timed loops, so encoding stays out of the results.
  static const std::string stream = [] {
    zarn_testing::TestMediaShape shape;
    shape.width = kDecodeWidth;
    shape.height = kDecodeHeight;
    return zarn_testing::MakeMjpeg(5, 0, kDecodeFrames, shape);
  }();
  return stream;
}

// The library plays the stream with a media clock so fast that decoding is
// all that paces it.
void BM_DecodeInLibrary(benchmark::State& state) {
  // The script settings outlive a single benchmark, so the clock scale of an earlier one has to be
  // replaced here.
  kxplayer::script::Reset();
  kxplayer::script::SetClockScale(10000);
  zarn_testing::HttpTestServer server;
  if (server.Start() != zarn_testing::HttpTestServer::kOk) {
    state.SkipWithError("no server");
    return;
  }
  server.ServeBody("/decode.mjpeg", DecodeStream());
  const std::string url = server.Url("/decode.mjpeg");
  size_t frames = 0;
  for (auto _ : state) {
    // A new player for each iteration means that opening the stream and fetching it over loopback
    // are part of the measured time, along with the decoding.
    BarePlayer player;
    if (!player.PlayAll(url, kDecodeFrames)) {
      state.SkipWithError("the stream did not play");
      return;
    }
    frames += kDecodeFrames;
  }
  // kIsRate divides the total by the elapsed time, which is wall time here because of UseRealTime:
  // 500 frames in 2 s show as 250.
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeInLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeLibjpegAlone(benchmark::State& state) {
  const std::vector<std::string> pictures = SplitMjpeg(DecodeStream());
  // Lives outside the loop so its storage can be reused from picture to picture. The output is
  // RGB, not the I420 that the library's path delivers.
  std::vector<uint8_t> rgb;
  size_t frames = 0;
  for (auto _ : state) {
    for (const std::string& picture : pictures) {
      int width = 0, height = 0;
      platform::base::DecodeJpeg(reinterpret_cast<const uint8_t*>(picture.data()), picture.size(),
                                 &rgb, &width, &height);
      benchmark::DoNotOptimize(rgb.data());
    }
    frames += pictures.size();
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeLibjpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyI420Frames(benchmark::State& state) {
  // I420 has a full luma plane and two quarter-size chroma planes, 1.5 bytes a pixel: 1280 x 720 x
  // 3 / 2 is 1382400 bytes.
  const size_t size = static_cast<size_t>(kDecodeWidth) * kDecodeHeight * 3 / 2;
  std::vector<uint8_t> source(size, 0x80), target(size);
  size_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDecodeFrames; ++i) {
      std::memcpy(target.data(), source.data(), size);
      // Makes the compiler treat the copied bytes as observed; otherwise it could drop copies
      // whose result is never read.
      benchmark::ClobberMemory();
    }
    frames += kDecodeFrames;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyI420Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The loop's tick over a controller with a host context, its position file
// open, and a list of |range(0)| files.
class PlayerControllerTickProbe {
 public:
  // Fills the controller's members directly instead of calling PlayFiles, so the loop times Tick
  // alone, with no server or player started by the benchmark.
  static void Run(benchmark::State& state) {
    zarn_testing::TempFolder folder;
    zarn_testing::FakeExtensionHost host;
    ExtensionContext context;
    context.Attach(&host, &host.events());
    {
      // The inner block destroys the controller before the context is detached, so it never holds
      // a context without a host.
      CPlayerController controller;
      controller.SetContext(&context);
      controller.position_file_.Open(folder.Path("position.txt"));
      const int files = static_cast<int>(state.range(0));
      for (int i = 0; i < files; ++i) {
        PlayFileRecord record;
        record.id = "file" + std::to_string(i);
        record.hls = {"http://127.0.0.1:1/" + record.id + ".m3u8"};
        controller.playlist_.push_back(record);
      }
      // The middle of the list, 500 of 1000, so a cost that depends on the place in the list is
      // neither at its lowest nor its highest. An empty list gives 0.
      controller.current_index_ = files / 2;
      controller.duration_ = 3600 * 1000;
      double position = 0;
      for (auto _ : state) {
        controller.Tick(position);
        position += 15;  // one loop interval of media at normal speed
      }
      // Closed and removed while the temporary folder still exists; the folder is destroyed only
      // when Run returns.
      controller.position_file_.CloseAndDelete();
    }
    context.Detach();
  }
};

static void BM_LoopTick(benchmark::State& state) {
  PlayerControllerTickProbe::Run(state);
}
// The run with no files is the floor: the difference between the two is what the length of the
// list adds to a tick.
BENCHMARK(BM_LoopTick)->Arg(0)->Arg(1000);
