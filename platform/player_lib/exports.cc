// The library's exported functions: login, device and user information, the
// cache and its preloads, and the player factory.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/player_lib/hls_cache.h"
#include "platform/player_lib/kxplayer_script.h"
#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/library_state.h"
#include "platform/player_lib/media_player.h"
#include "platform/player_lib/media_source.h"

namespace kxplayer {

namespace {

constexpr int kMaxPreloadTries = 3;
constexpr int kMaxPreloadItems = 1000;
// Preloads fetched at once: the disk cache fills at the network's pace, and
// two transfers already share a lesson's bandwidth with the playing file.
constexpr size_t kPreloadWorkers = 2;
// Preload calls waiting for a worker, each up to kMaxPreloadItems items of
// 3 kB: a page's list of lesson parts fits many times over, and a page that
// asks on while the server stalls gets the failure answer instead of
// another held list.
constexpr size_t kMaxQueuedPreloads = 16;

bool Empty(const char* text) {
  return !text || !*text;
}

std::string Text(const char* text) {
  return text ? text : "";
}

// The login thread of the last login; joined by the next login and by logout.
class LoginService {
 public:
  static LoginService& Get() {
    static LoginService* service = new LoginService();
    return *service;
  }

  int Login(JWLoginCallback callback, void* context) {
    const Scripts scripts = LibraryState::Get().scripts();
    std::lock_guard<std::mutex> lock(mutex_);
    JoinLocked();
    if (scripts.login_result != 0)
      return scripts.login_result;
    if (!callback)
      return JW_OK;
    const int state = scripts.login_state;
    LibraryState::Get().ThreadStarted();
    thread_ = std::thread([callback, context, state] {
      callback(state, 0, context);
      LibraryState::Get().ThreadEnded();
    });
    if (scripts.login_state_before_return)
      JoinLocked();
    return JW_OK;
  }

  void Logout() {
    std::lock_guard<std::mutex> lock(mutex_);
    JoinLocked();
  }

 private:
  void JoinLocked() {
    if (thread_.joinable())
      thread_.join();
  }

  std::mutex mutex_;
  std::thread thread_;
};

// Preloads run on a small pool of threads, in the order they were asked for,
// with a bounded queue of those waiting: a page that asks again and again of
// a stalling server makes no thread (and no stack) per call.
class PreloadService {
 public:
  static PreloadService& Get() {
    static PreloadService* service = new PreloadService();
    return *service;
  }

  // JW_ERROR_BUSY, and nothing queued, when kMaxQueuedPreloads wait already.
  int Start(void* context, std::vector<JWPreloadItem> items, JWPreloadCallback callback) {
    std::vector<std::thread> ended;
    int result = JW_OK;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended.swap(ended_workers_);
      if (queue_.size() >= kMaxQueuedPreloads) {
        result = JW_ERROR_BUSY;
      } else {
        auto run = std::make_shared<Run>();
        run->context = context;
        run->items = std::move(items);
        run->callback = callback;
        queue_.push_back(std::move(run));
        if (workers_.size() < kPreloadWorkers) {
          LibraryState::Get().ThreadStarted();
          workers_.emplace_back(std::make_unique<Worker>());
          Worker* worker = workers_.back().get();
          worker->thread = std::thread([this, worker] { Work(worker); });
        }
      }
    }
    Join(&ended);
    return result;
  }

  // Runs queued or running, and worker threads not joined yet.
  size_t RunCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + running_.size() + ended_workers_.size();
  }

  void StopAll() {
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      for (const auto& run : running_)
        run->stop = true;
      workers.swap(workers_);
      ended.swap(ended_workers_);
    }
    for (auto& worker : workers)
      ended.push_back(std::move(worker->thread));
    Join(&ended);
  }

 private:
  struct Run {
    std::atomic<bool> stop{false};
    void* context = nullptr;
    std::vector<JWPreloadItem> items;
    JWPreloadCallback callback = nullptr;
  };
  struct Worker {
    std::thread thread;
  };

  // Joins |threads|, but for the caller's own: a preload callback that stops
  // or starts preloads runs on a worker, which is left to end by itself and
  // is joined by the next start or stop (joining itself would end the
  // process).
  void Join(std::vector<std::thread>* threads) {
    for (std::thread& thread : *threads) {
      if (thread.get_id() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_workers_.push_back(std::move(thread));
      } else if (thread.joinable()) {
        thread.join();
      }
    }
  }

  // Takes runs from the queue until it is empty; the thread is then handed
  // to the next start (or stop) to be joined, so an idle library holds none.
  // A worker that a stop took from the list leaves at once: the stop joins
  // it and must not wait for runs queued after it.
  void Work(Worker* worker) {
    while (true) {
      std::shared_ptr<Run> run;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto self = std::find_if(workers_.begin(), workers_.end(),
                                 [worker](const auto& w) { return w.get() == worker; });
        if (self == workers_.end() || queue_.empty()) {
          if (self != workers_.end()) {
            ended_workers_.push_back(std::move(worker->thread));
            workers_.erase(self);
          }
          LibraryState::Get().ThreadEnded();
          return;
        }
        run = std::move(queue_.front());
        queue_.pop_front();
        running_.push_back(run);
      }
      for (JWPreloadItem& item : run->items) {
        if (run->stop)
          break;
        Preload(run.get(), run->context, &item, run->callback);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      running_.erase(std::find(running_.begin(), running_.end(), run));
    }
  }

  static void Report(void* context, JWPreloadCallback callback, int state, JWPreloadItem* item) {
    if (callback)
      callback(context, state, item);
  }

  // Fetches the playlist and the segments that cover the item's span.
  static bool FetchSpan(Run* run, const JWPreloadItem& item) {
    const std::string url(item.url);
    MediaDescription media;
    std::string single_file;
    FetchResult failure;
    if (!DescribeMedia(url, &run->stop, &media, &single_file, &failure))
      return false;
    if (!media.playlist)
      return true;  // the whole file is in the cache now
    const int64_t start = std::max<int64_t>(0, item.startPos);
    const int64_t end = item.duration > 0 ? start + item.duration : media.duration_ms;
    for (size_t i = 0; i < media.segments.size(); ++i) {
      const Segment& segment = media.segments[i];
      if (segment.start_ms + segment.duration_ms <= start || segment.start_ms >= end)
        continue;
      std::string bytes;
      FetchResult fetched;
      if (!FetchSegment(media, i, &run->stop, &bytes, &fetched))
        return false;
    }
    return true;
  }

  static void Preload(Run* run, void* context, JWPreloadItem* item, JWPreloadCallback callback) {
    HlsCache::Get().RememberSpan(item->url, item->startPos, item->duration);
    Report(context, callback, JW_PRELOAD_LOADING, item);
    for (int attempt = 1; attempt <= kMaxPreloadTries && !run->stop; ++attempt) {
      item->tryCount = attempt;
      if (FetchSpan(run, *item)) {
        Report(context, callback, JW_PRELOAD_DONE, item);
        return;
      }
    }
    if (!run->stop)
      Report(context, callback, JW_PRELOAD_FAILED, item);
  }

  std::mutex mutex_;
  std::deque<std::shared_ptr<Run>> queue_;
  std::vector<std::shared_ptr<Run>> running_;
  std::vector<std::unique_ptr<Worker>> workers_;
  // Threads of workers that found the queue empty, to be joined.
  std::vector<std::thread> ended_workers_;
};

JWCacheMediaInfo CacheMediaInfo(const std::string& url) {
  JWCacheMediaInfo info{0, 0, 0, 0};
  std::string bytes;
  if (url.empty() || !HlsCache::Get().Read(url, &bytes))
    return info;
  MediaDescription media;
  std::string error;
  if (!LooksLikePlaylist(bytes)) {
    if (!DescribeFile(bytes, kDefaultFrameRate, &media, &error))
      return info;
    info.is_cache = 1;
    info.duration = media.duration_ms;
    info.isFinish = 1;
    return info;
  }
  if (!ParsePlaylist(url, bytes, &media, &error))
    return info;
  if (media.master) {
    // The variant a player would pick, as the preload cached it.
    const std::string variant = media.variants.front();
    if (!HlsCache::Get().Read(variant, &bytes) || !LooksLikePlaylist(bytes) ||
        !ParsePlaylist(variant, bytes, &media, &error) || media.master)
      return info;
  }
  int64_t span_start = 0;
  int64_t span_duration = 0;
  if (!HlsCache::Get().RequestedSpan(url, &span_start, &span_duration)) {
    span_start = 0;
    span_duration = 0;
  }
  const int64_t span_end = span_duration > 0 ? span_start + span_duration : media.duration_ms;
  bool span_cached = true;
  bool in_run = false;
  bool run_done = false;
  for (const Segment& segment : media.segments) {
    const bool cached = HlsCache::Get().Contains(segment.url) &&
                        (segment.init_url.empty() || HlsCache::Get().Contains(segment.init_url));
    const bool in_span =
        segment.start_ms + segment.duration_ms > span_start && segment.start_ms < span_end;
    if (in_span && !cached)
      span_cached = false;
    if (cached && !run_done) {
      if (!in_run) {
        in_run = true;
        info.is_cache = 1;
        info.start_pos = segment.start_ms;
      }
      info.duration = segment.start_ms + segment.duration_ms - info.start_pos;
    } else if (in_run) {
      run_done = true;
    }
  }
  info.isFinish = info.is_cache && span_cached ? 1 : 0;
  return info;
}

}  // namespace

}  // namespace kxplayer

#if KXPLAYER_SCRIPTING
namespace kxplayer {
namespace script {

int PreloadRunCount() {
  return static_cast<int>(PreloadService::Get().RunCount());
}

std::vector<std::string> Diagnostics() {
  return LibraryState::Get().diagnostics();
}

}  // namespace script
}  // namespace kxplayer
#endif  // KXPLAYER_SCRIPTING

using kxplayer::LibraryState;

extern "C" {

int jw_jwLogin(const char* appId,
               const char* ak,
               const char* jwId,
               const char* password,
               JWLoginCallback callback,
               const char*,
               void* context) {
  // The password and ak never reach the call log.
  LibraryState::Get().Log("login " + kxplayer::Text(appId) + " " + kxplayer::Text(jwId));
  if (kxplayer::Empty(appId) || kxplayer::Empty(ak) || kxplayer::Empty(jwId) ||
      kxplayer::Empty(password))
    return JW_ERROR_ARGUMENT;
  return kxplayer::LoginService::Get().Login(callback, context);
}

int jw_jwLogout() {
  LibraryState::Get().Log("logout");
  kxplayer::LoginService::Get().Logout();
  return JW_OK;
}

int jw_jwSetUserInfo(const char* userName, const char* userId) {
  LibraryState::Get().Log("user " + kxplayer::Text(userName) + " " + kxplayer::Text(userId));
  return JW_OK;
}

int jw_jwSetDeviceInfo(const char* osName,
                       const char* cpuName,
                       const char* systemType,
                       int memoryMb,
                       const char* localIp,
                       int) {
  LibraryState::Get().Log("device " + kxplayer::Text(osName) + " " + kxplayer::Text(cpuName) +
                          " " + kxplayer::Text(systemType) + " " + std::to_string(memoryMb) +
                          " " + kxplayer::Text(localIp));
  return JW_OK;
}

int jwSetHlsCache(const char* folder, int cacheSize) {
  LibraryState::Get().Log("cache " + kxplayer::Text(folder) + " " + std::to_string(cacheSize));
  if (kxplayer::Empty(folder) || cacheSize < 1)
    return JW_ERROR_ARGUMENT;
  return kxplayer::HlsCache::Get().Configure(folder, cacheSize);
}

int jwHlsPreloadStart(void* context,
                      JWPreloadItem* items,
                      int count,
                      int,
                      JWPreloadCallback callback) {
  if (!items || count < 1 || count > kxplayer::kMaxPreloadItems)
    return JW_ERROR_ARGUMENT;
  std::vector<JWPreloadItem> copies;
  for (int i = 0; i < count; ++i) {
    JWPreloadItem item = items[i];
    item.url[sizeof(item.url) - 1] = '\0';
    item.tryCount = 0;
    LibraryState::Get().Log(std::string("preload ") + item.url + " " +
                            std::to_string(item.startPos) + " " + std::to_string(item.duration));
    copies.push_back(item);
  }
  return kxplayer::PreloadService::Get().Start(context, std::move(copies), callback);
}

int jwHlsPreloadStop() {
  kxplayer::PreloadService::Get().StopAll();
  return JW_OK;
}

JWCacheMediaInfo jwGetHLSCacheMediaInfo(const char* url, int, int) {
  return kxplayer::CacheMediaInfo(kxplayer::Text(url));
}

JWMediaPlayer* jw_createJWMediaPlayer() {
  auto* player = new kxplayer::MediaPlayer();
  LibraryState::Get().Log("create " + std::to_string(player->id()));
  return player;
}

void jw_destroyJWMediaPlayer(JWMediaPlayer** player) {
  if (!player || !*player)
    return;
  auto* media_player = static_cast<kxplayer::MediaPlayer*>(*player);
  LibraryState::Get().Log("destroy " + std::to_string(media_player->id()));
  delete media_player;
  *player = nullptr;
}

}  // extern "C"
