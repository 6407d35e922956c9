// The library's exported functions: login, device and user information, the
// cache and its preloads, and the player factory.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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

// Every running preload, each on a thread of its own.
class PreloadService {
 public:
  static PreloadService& Get() {
    static PreloadService* service = new PreloadService();
    return *service;
  }

  void Start(void* context, std::vector<JWPreloadItem> items, JWPreloadCallback callback) {
    std::vector<std::shared_ptr<Run>> finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Runs that have ended are joined here, so that a long session of
      // preloads keeps no thread (and no stack) per preload it ever made.
      auto ended = std::stable_partition(runs_.begin(), runs_.end(),
                                         [](const auto& run) { return !run->ended; });
      finished.assign(ended, runs_.end());
      runs_.erase(ended, runs_.end());
      auto run = std::make_shared<Run>();
      LibraryState::Get().ThreadStarted();
      run->thread = std::thread([run, context, items = std::move(items), callback]() mutable {
        for (JWPreloadItem& item : items) {
          if (run->stop)
            break;
          Preload(run.get(), context, &item, callback);
        }
        LibraryState::Get().ThreadEnded();
        run->ended = true;
      });
      runs_.push_back(run);
    }
    for (auto& run : finished) {
      if (run->thread.joinable())
        run->thread.join();
    }
  }

  // Runs not yet joined (running, or ended since the last start).
  size_t RunCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.size();
  }

  void StopAll() {
    std::vector<std::shared_ptr<Run>> runs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runs.swap(runs_);
    }
    for (auto& run : runs)
      run->stop = true;
    for (auto& run : runs) {
      if (run->thread.joinable())
        run->thread.join();
    }
  }

 private:
  struct Run {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::thread thread;
  };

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
  std::vector<std::shared_ptr<Run>> runs_;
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
  kxplayer::PreloadService::Get().Start(context, std::move(copies), callback);
  return JW_OK;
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
