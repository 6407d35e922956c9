#include "platform/player_lib/hls_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/base/md5.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"

namespace kxplayer {

namespace {

constexpr const char* kSuffix = ".kxc";
constexpr const char* kPartSuffix = ".part";
// No segment the player fetches is larger (the transport's bound on an answer's body), whatever
// size the page gave the cache: a read never allocates more for one entry.
constexpr uint64_t kMaxEntryBytes = 64 << 20;

// Whether |info| is an entry the cache could have written: a regular file (a pipe in its place
// would hold every player on the cache's lock for good, a link would play whatever it names) of
// at most the cache's size and the largest segment, which bounds what a read allocates.
bool IsCacheEntry(const struct stat& info, uint64_t limit_bytes) {
  return S_ISREG(info.st_mode) &&
         static_cast<uint64_t>(info.st_size) <= std::min(limit_bytes, kMaxEntryBytes);
}

}  // namespace

HlsCache& HlsCache::Get() {
  static HlsCache* cache = new HlsCache();
  return *cache;
}

int HlsCache::Configure(const std::string& folder, int size_mb) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder.empty() || size_mb < 1) {
    folder_.clear();
    limit_bytes_ = 0;
    return 0;
  }
  if (platform::os::CreateFolders(folder, 0700) != 0)
    return -1;
  folder_ = folder;
  limit_bytes_ = static_cast<uint64_t>(size_mb) * 1024 * 1024;
  Evict();
  return 0;
}

std::string HlsCache::PathFor(const std::string& url) {
  return folder_ + "/" + platform::base::Md5Hex(url) + kSuffix;
}

bool HlsCache::Read(const std::string& url, std::string* bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty())
    return false;
  const std::string path = PathFor(url);
  // Only an entry the cache could have written is played.
  bytes->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info {};
  bool read = fstat(fd, &info) == 0 && IsCacheEntry(info, limit_bytes_);
  if (read) {
    bytes->resize(static_cast<size_t>(info.st_size));
    read = platform::base::ReadAllAt(fd, 0, bytes->size(), &(*bytes)[0]);
  }
  close(fd);
  if (!read) {
    bytes->clear();
    return false;
  }
  // A read makes the entry the most recently used one.
  utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
  return true;
}

bool HlsCache::Contains(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty())
    return false;
  struct stat info;
  // What Read would take.
  return lstat(PathFor(url).c_str(), &info) == 0 && IsCacheEntry(info, limit_bytes_);
}

void HlsCache::Write(const std::string& url, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty() || bytes.size() > limit_bytes_)
    return;
  // A later open plays what the cache holds as the segment itself: an entry
  // takes its name only once every byte is flushed, and a failed write (a
  // full disk) leaves the copy it would have replaced. The fixed temporary
  // name is taken over from a process killed while writing the same entry.
  platform::base::WholeFileWriter writer(PathFor(url), kPartSuffix);
  if (writer.Open() != platform::base::kWholeFileOk)
    return;
  writer.Write(bytes.data(), bytes.size());
  platform::base::WholeFileCheck check;
  check.length = static_cast<int64_t>(bytes.size());
  if (writer.Commit(check) != platform::base::kWholeFileOk)
    return;
  Evict();
}

void HlsCache::Evict() {
  struct Entry {
    struct timespec used;
    std::string path;
    uint64_t size;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = it->path().string();
    if (it->path().extension() != kSuffix)
      continue;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    entries.push_back(Entry{info.st_mtim, path, static_cast<uint64_t>(info.st_size)});
    total += static_cast<uint64_t>(info.st_size);
  }
  if (total <= limit_bytes_)
    return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.used.tv_sec, a.used.tv_nsec, a.path) <
           std::tie(b.used.tv_sec, b.used.tv_nsec, b.path);
  });
  for (const Entry& entry : entries) {
    if (total <= limit_bytes_)
      break;
    if (unlink(entry.path.c_str()) == 0)
      total -= entry.size;
  }
}

void HlsCache::RememberSpan(const std::string& url, int64_t start, int64_t duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  spans_[url] = {start, duration};
}

bool HlsCache::RequestedSpan(const std::string& url, int64_t* start, int64_t* duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = spans_.find(url);
  if (it == spans_.end())
    return false;
  *start = it->second.first;
  *duration = it->second.second;
  return true;
}

}  // namespace kxplayer
