// The player library against bare FFmpeg, and its steadiness:
//  - BM_PlayerDecode1080p: H.264 1080p decoded and delivered by the library
//    (its clock sped up so that decoding sets the pace) against a bare
//    libavcodec decode loop of the same file, one thread each, in the same
//    run: share_of_bare_decode is the library's pictures a second over the
//    bare loop's, the median of seven playbacks of ten seconds of pictures.
//    The playback and the bare loop take turns a second of pictures at a
//    time on one processor, each timed over its own turns from its first
//    picture on.
//  - BM_FrameJitter30fps: the spread of the times between delivered pictures
//    of a 30 fps stream played at its own pace (p99 of |interval - 33.3 ms|).
//  - BM_LongPlaybackWithPreloads: resident memory at the start and the end of
//    a long HLS playback (its clock sped up) while preloads run beside it.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "testing/http/http_test_server.h"
#include "testing/media/encoded_media.h"
#include "testing/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Pictures and states of one player, with their arrival times.
struct Watcher {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> frames;
  bool finished = false;
  bool failed = false;
  static void OnState(int state, void* context) {
    auto* self = static_cast<Watcher*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->finished |= state == JW_PLAYER_FINISHED;
    self->failed |= state == JW_PLAYER_ERROR;
    self->changed.notify_all();
  }
  static void OnFrame(void*, uint8_t**, int*, int, int, int64_t, int, int, int, int, int,
                      void* context) {
    auto* self = static_cast<Watcher*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->frames.push_back(Clock::now());
  }
  bool WaitForEnd(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, [&] { return finished || failed; }) && finished;
  }
};

struct Served {
  zarn_testing::HttpTestServer server;
  std::string url;
  std::string bytes;
};

Served* Serve(zarn_testing::EncodedKind kind, const std::string& name,
              const zarn_testing::EncodedMediaOptions& options) {
  auto* served = new Served();
  zarn_testing::EncodedMedia media;
  std::string error;
  if (served->server.Start() != zarn_testing::HttpTestServer::kOk ||
      !zarn_testing::MakeEncodedMedia(kind, name, options, &media, &error)) {
    std::fprintf(stderr, "cannot make %s: %s\n", name.c_str(), error.c_str());
    delete served;
    return nullptr;
  }
  served->bytes = media.entry_bytes();
  served->url = served->server.Url(zarn_testing::ServeEncodedMedia(&served->server, "/m", media));
  return served;
}

// A bare libavcodec decode of a file on the calling thread, a number of
// pictures at a time.
class BareDecoder {
 public:
  explicit BareDecoder(const std::string& path) {
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0)
      return;
    avformat_find_stream_info(format_, nullptr);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0)
      return;
    context_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context_, format_->streams[stream_]->codecpar);
    context_->thread_count = 1;
    if (avcodec_open2(context_, codec, nullptr) < 0)
      avcodec_free_context(&context_);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~BareDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
    avformat_close_input(&format_);
  }

  // Decodes up to |count| more pictures; |spent| runs from the call to the
  // last of them.
  int Decode(int count, Clock::duration* spent) {
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    int pictures = 0;
    while (context_ && pictures < count) {
      const int received = avcodec_receive_frame(context_, frame_);
      if (received == 0) {
        benchmark::DoNotOptimize(frame_->data[0][0]);
        av_frame_unref(frame_);
        ++pictures;
        last = Clock::now();
        continue;
      }
      if (received != AVERROR(EAGAIN) || ended_)
        break;
      if (av_read_frame(format_, packet_) < 0) {
        ended_ = true;
        avcodec_send_packet(context_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_)
        avcodec_send_packet(context_, packet_);
      av_packet_unref(packet_);
    }
    *spent = last - start;
    return pictures;
  }

 private:
  AVFormatContext* format_ = nullptr;
  int stream_ = -1;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool ended_ = false;
};

// A playback and a bare decode of the same file that take turns, a second of
// pictures each, so that both meet the same load of a busy machine: the
// player's callback hands over to the bare loop and waits until it is done.
// Each side is timed over its own turns only, from the first picture on
// (fetching, opening and probing the file are not decoding).
class TakingTurns {
 public:
  static constexpr int kPicturesPerTurn = 30;

  static void OnState(int state, void* context) {
    auto* self = static_cast<TakingTurns*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (state == JW_PLAYER_FINISHED && !self->finished_) {
      self->finished_ = true;
      if (self->in_turn_ > 0) {
        self->player_time_ += self->last_ - self->resumed_;
        self->player_pictures_ += self->in_turn_;
      }
    }
    self->failed_ |= state == JW_PLAYER_ERROR;
    self->changed_.notify_all();
  }
  static void OnFrame(void*, uint8_t**, int*, int, int, int64_t, int, int, int, int, int,
                      void* context) {
    auto* self = static_cast<TakingTurns*>(context);
    const Clock::time_point now = Clock::now();
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->last_ = now;
    if (!self->started_) {
      self->started_ = true;
      self->resumed_ = now;
      return;
    }
    if (++self->in_turn_ < kPicturesPerTurn)
      return;
    self->player_time_ += now - self->resumed_;
    self->player_pictures_ += self->in_turn_;
    self->in_turn_ = 0;
    self->bare_turn_ = true;
    self->changed_.notify_all();
    self->changed_.wait(lock, [&] { return !self->bare_turn_ || self->stopped_; });
    self->resumed_ = Clock::now();
  }

  // Runs the bare loop's turns until the playback ends, then the bare
  // pictures still owed; false when the playback failed or took too long.
  bool Run(BareDecoder* bare, std::chrono::seconds bound) {
    Clock::duration spent;
    if (bare->Decode(1, &spent) != 1)  // the first picture is not timed
      return false;
    const Clock::time_point deadline = Clock::now() + bound;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      if (!changed_.wait_until(lock, deadline,
                               [&] { return bare_turn_ || finished_ || failed_; }))
        return false;
      if (finished_ || failed_)
        break;
      lock.unlock();
      bare_pictures_ += bare->Decode(kPicturesPerTurn, &spent);
      bare_time_ += spent;
      lock.lock();
      bare_turn_ = false;
      changed_.notify_all();
    }
    if (failed_)
      return false;
    const int owed = player_pictures_ - bare_pictures_;
    lock.unlock();
    if (owed > 0) {
      bare_pictures_ += bare->Decode(owed, &spent);
      bare_time_ += spent;
    }
    return bare_pictures_ == player_pictures_ && player_pictures_ > 0;
  }
  // Lets a waiting callback go (before the player is destroyed).
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  double player_rate() const { return Rate(player_pictures_, player_time_); }
  double bare_rate() const { return Rate(bare_pictures_, bare_time_); }

 private:
  static double Rate(int pictures, Clock::duration time) {
    const double seconds = std::chrono::duration<double>(time).count();
    return seconds > 0 ? pictures / seconds : 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool bare_turn_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool stopped_ = false;
  int in_turn_ = 0;
  Clock::time_point resumed_;
  Clock::time_point last_;
  int player_pictures_ = 0;
  Clock::duration player_time_{};
  int bare_pictures_ = 0;
  Clock::duration bare_time_{};
};

void BM_PlayerDecode1080p(benchmark::State& state) {
  zarn_testing::EncodedMediaOptions options;
  options.width = 1920;
  options.height = 1080;
  options.frame_rate = 30;
  options.frame_count = 300;
  options.segment_seconds = 1.0;
  options.audio = false;
  options.crf = 23;
  static Served* served = Serve(zarn_testing::EncodedKind::kMp4, "big", options);
  if (!served) {
    state.SkipWithError("no media");
    return;
  }
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("big.mp4");
  std::ofstream(path, std::ios::binary) << served->bytes;
  std::vector<double> player_rates;
  std::vector<double> bare_rates;
  std::vector<double> shares;
  // Both sides on one processor: the player's thread, started from this one,
  // takes its processor. Processors of a shared machine differ in speed from
  // moment to moment by up to twice (what runs beside them), which the two
  // sides would otherwise meet unequally; taking turns, they never run at
  // once.
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof(allowed), &allowed);
  for (auto _ : state) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
    kxplayer::script::Reset();
    kxplayer::script::SetClockScale(1000);
    BareDecoder bare(path);
    TakingTurns turns;
    JWMediaPlayer* player = jw_createJWMediaPlayer();
    player->SetStateCallback(&TakingTurns::OnState, &turns);
    player->SetVideoCallback(&TakingTurns::OnFrame, &turns);
    player->Open(served->url.c_str(), 14, 0, 1);
    const bool ran = turns.Run(&bare, std::chrono::seconds(120));
    turns.Stop();
    jw_destroyJWMediaPlayer(&player);
    sched_setaffinity(0, sizeof(allowed), &allowed);
    if (!ran || turns.bare_rate() <= 0) {
      state.SkipWithError("the playback or the bare decode did not finish");
      return;
    }
    player_rates.push_back(turns.player_rate());
    bare_rates.push_back(turns.bare_rate());
    shares.push_back(turns.player_rate() / turns.bare_rate());
  }
  state.counters["player_fps"] = Median(player_rates);
  state.counters["bare_fps"] = Median(bare_rates);
  state.counters["share_of_bare_decode"] = Median(shares);
  state.counters["median_of"] = static_cast<double>(shares.size());
}
BENCHMARK(BM_PlayerDecode1080p)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

void BM_FrameJitter30fps(benchmark::State& state) {
  zarn_testing::EncodedMediaOptions options;
  options.frame_rate = 30;
  options.frame_count = 90;
  options.audio = false;
  static Served* served = Serve(zarn_testing::EncodedKind::kHlsTs, "steady", options);
  if (!served) {
    state.SkipWithError("no media");
    return;
  }
  std::vector<double> jitter_ms;
  for (auto _ : state) {
    kxplayer::script::Reset();
    Watcher watcher;
    JWMediaPlayer* player = jw_createJWMediaPlayer();
    player->SetStateCallback(&Watcher::OnState, &watcher);
    player->SetVideoCallback(&Watcher::OnFrame, &watcher);
    player->Open(served->url.c_str(), 14, 0, 1);
    const bool ended = watcher.WaitForEnd(std::chrono::seconds(30));
    jw_destroyJWMediaPlayer(&player);
    if (!ended) {
      state.SkipWithError("the player did not finish");
      return;
    }
    for (size_t i = 1; i < watcher.frames.size(); ++i) {
      const double interval =
          std::chrono::duration<double, std::milli>(watcher.frames[i] - watcher.frames[i - 1])
              .count();
      jitter_ms.push_back(std::abs(interval - 1000.0 / 30));
    }
  }
  std::sort(jitter_ms.begin(), jitter_ms.end());
  state.counters["jitter_p99_ms"] = jitter_ms[jitter_ms.size() * 99 / 100];
  state.counters["jitter_p99_x_interval"] = jitter_ms[jitter_ms.size() * 99 / 100] / (1000.0 / 30);
}
BENCHMARK(BM_FrameJitter30fps)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_LongPlaybackWithPreloads(benchmark::State& state) {
  zarn_testing::EncodedMediaOptions options;
  options.frame_count = 25 * 120;  // two minutes
  options.segment_seconds = 2.0;
  static Served* served = Serve(zarn_testing::EncodedKind::kHlsTs, "long", options);
  if (!served) {
    state.SkipWithError("no media");
    return;
  }
  zarn_testing::TempFolder cache;
  double start_mb = 0;
  double end_mb = 0;
  int preloads = 0;
  for (auto _ : state) {
    kxplayer::script::Reset();
    kxplayer::script::SetClockScale(16);
    jwSetHlsCache(cache.Path("cache").c_str(), 50);
    Watcher watcher;
    JWMediaPlayer* player = jw_createJWMediaPlayer();
    player->SetStateCallback(&Watcher::OnState, &watcher);
    player->SetVideoCallback(&Watcher::OnFrame, &watcher);
    player->Open(served->url.c_str(), 14, 0, 1);
    start_mb = 0;
    JWPreloadItem item{};
    std::snprintf(item.url, sizeof(item.url), "%s", served->url.c_str());
    item.duration = 20000;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(watcher.mutex);
        if (watcher.changed.wait_for(lock, std::chrono::milliseconds(200),
                                     [&] { return watcher.finished || watcher.failed; }))
          break;
        if (start_mb == 0 && watcher.frames.size() > 25)
          start_mb = ResidentMb();
      }
      item.startPos = (preloads * 20000) % 100000;
      jwHlsPreloadStart(nullptr, &item, 1, 1, nullptr);
      ++preloads;
    }
    end_mb = ResidentMb();
    jw_destroyJWMediaPlayer(&player);
    jwHlsPreloadStop();
    jwSetHlsCache("", 0);
  }
  state.counters["rss_start_mb"] = start_mb;
  state.counters["rss_end_mb"] = end_mb;
  state.counters["preloads"] = preloads;
}
BENCHMARK(BM_LongPlaybackWithPreloads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
