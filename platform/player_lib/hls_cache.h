// The library's disk cache: every fetched playlist and segment is kept under a
// file named after a digest of its URL (no URL text in paths); the least
// recently used leave first when the configured size is passed.
#ifndef PLATFORM_PLAYER_LIB_HLS_CACHE_H_
#define PLATFORM_PLAYER_LIB_HLS_CACHE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kxplayer {

class HlsCache {
 public:
  static HlsCache& Get();

  // Empty folder or a size below 1 MB turns the cache off. 0, or -1 when the
  // folder cannot be created.
  int Configure(const std::string& folder, int size_mb);
  bool Read(const std::string& url, std::string* bytes);
  bool Contains(const std::string& url);
  void Write(const std::string& url, const std::string& bytes);

  // The span a preload asked of a URL (ms), for the cache information.
  void RememberSpan(const std::string& url, int64_t start, int64_t duration);
  bool RequestedSpan(const std::string& url, int64_t* start, int64_t* duration);

 private:
  HlsCache() = default;
  std::string PathFor(const std::string& url);  // under mutex_
  void Evict();                                 // under mutex_

  std::mutex mutex_;
  std::string folder_;
  uint64_t limit_bytes_ = 0;
  std::map<std::string, std::pair<int64_t, int64_t>> spans_;
};

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_HLS_CACHE_H_
