// The player library against bare FFmpeg, and its steadiness:
//  - BM_PlayerDecode1080p: H.264 1080p decoded and delivered by the library
//    (its clock sped up so that decoding sets the pace) against a bare
//    libavcodec decode loop of the same file, one thread each, in the same
//    run: share_of_bare_decode is the library's pictures a second over the
//    bare loop's, each from its first picture to its last, the median of
//    five playbacks each paired with a bare decode.
//  - BM_FrameJitter30fps: the spread of the times between delivered pictures
//    of a 30 fps stream played at its own pace (p99 of |interval - 33.3 ms|).
//  - BM_LongPlaybackWithPreloads: resident memory at the start and the end of
//    a long HLS playback (its clock sped up) while preloads run beside it.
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

// The pictures a decode gave and when the first and the last came out.
struct Decoded {
  int pictures = 0;
  Clock::time_point first;
  Clock::time_point last;
  // Pictures a second from the first picture to the last, as the player's
  // rate is taken: opening and probing the file are not decoding.
  double Rate() const {
    const double seconds = std::chrono::duration<double>(last - first).count();
    return pictures > 1 && seconds > 0 ? (pictures - 1) / seconds : 0;
  }
};

// Decodes every picture of |path| with libavcodec alone, one thread.
Decoded BareDecode(const std::string& path) {
  Decoded decoded;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
    return decoded;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      benchmark::DoNotOptimize(frame->data[0][0]);
      decoded.last = Clock::now();
      if (decoded.pictures++ == 0)
        decoded.first = decoded.last;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      avcodec_send_packet(context, packet);
      drain();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(context, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return decoded;
}

void BM_PlayerDecode1080p(benchmark::State& state) {
  zarn_testing::EncodedMediaOptions options;
  options.width = 1920;
  options.height = 1080;
  options.frame_rate = 30;
  options.frame_count = 90;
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
  for (auto _ : state) {
    kxplayer::script::Reset();
    kxplayer::script::SetClockScale(1000);
    Watcher watcher;
    JWMediaPlayer* player = jw_createJWMediaPlayer();
    player->SetStateCallback(&Watcher::OnState, &watcher);
    player->SetVideoCallback(&Watcher::OnFrame, &watcher);
    player->Open(served->url.c_str(), 14, 0, 1);
    const bool ended = watcher.WaitForEnd(std::chrono::seconds(120));
    jw_destroyJWMediaPlayer(&player);
    if (!ended || watcher.frames.size() < 2) {
      state.SkipWithError("the player did not finish");
      return;
    }
    // From the first picture to the last: fetching and opening the file are
    // not decoding.
    const double player_rate =
        (static_cast<double>(watcher.frames.size()) - 1) /
        std::chrono::duration<double>(watcher.frames.back() - watcher.frames.front()).count();
    const double bare_rate = BareDecode(path).Rate();
    if (bare_rate <= 0) {
      state.SkipWithError("the bare decode gave no pictures");
      return;
    }
    player_rates.push_back(player_rate);
    bare_rates.push_back(bare_rate);
    shares.push_back(player_rate / bare_rate);
  }
  // Each iteration pairs a playback with a bare decode right after it; the
  // figures are the medians of the pairs.
  state.counters["player_fps"] = Median(player_rates);
  state.counters["bare_fps"] = Median(bare_rates);
  state.counters["share_of_bare_decode"] = Median(shares);
  state.counters["median_of"] = static_cast<double>(shares.size());
}
BENCHMARK(BM_PlayerDecode1080p)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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
