// The library's disk cache on its own (its source compiled in): what it keeps
// is whole, on a disk that runs full too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/md5.h"
#include "platform/player_lib/hls_cache.h"
#include "testing/support/small_disk.h"
#include "testing/support/temp_folder.h"

namespace {

std::string Entries(const std::string& folder) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names += entry.path().extension().string() + ";";
  return names;
}

// Fills the disk under |folder| to its last byte.
void FillDisk(const std::string& folder) {
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string block(4096, 'f');
  while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
  }
  const char byte = 'f';
  while (fd >= 0 && write(fd, &byte, 1) > 0) {
  }
  if (fd >= 0)
    close(fd);
}

// A segment that does not fit on the disk leaves the copy the cache held and
// nothing else: a later open plays the old copy, never a cut one. The cache
// wrote through a stream whose close it never checked, so a segment small
// enough to stay in the stream's buffer until the close was renamed over the
// old copy empty.
TEST(HlsCacheTest, ASegmentTheDiskCannotHoldKeepsTheOldCopy) {
  zarn_testing::TempFolder folder;
  const std::string disk = folder.Path("disk");
  const std::string outcome = zarn_testing::OnAOneMebibyteDisk(disk, folder.Path("report"), [&] {
    kxplayer::HlsCache& cache = kxplayer::HlsCache::Get();
    std::string wrong;
    if (cache.Configure(disk + "/c", 10) != 0)
      return std::string("no cache folder");
    const std::string url = "https://media.example/s/1.ts";
    const std::string old_copy(1000, 'o');
    cache.Write(url, old_copy);
    std::string read;
    if (!cache.Read(url, &read) || read != old_copy)
      wrong += "the first copy was not kept; ";
    FillDisk(disk);
    cache.Write(url, std::string(1000, 'n'));
    read.clear();
    if (!cache.Read(url, &read) || read != old_copy)
      wrong += "the old copy became " + std::to_string(read.size()) + " bytes of '" +
               read.substr(0, 1) + "'; ";
    // Nor is a new entry left cut under its name.
    cache.Write("https://media.example/s/2.ts", std::string(1000, 'n'));
    if (cache.Contains("https://media.example/s/2.ts"))
      wrong += "a segment the disk cannot hold was kept; ";
    if (Entries(disk + "/c") != ".kxc;")
      wrong += "left " + Entries(disk + "/c") + "; ";
    cache.Configure("", 0);
    return wrong;
  });
  if (outcome == "skip")
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(outcome, "");
}

// What stands at an entry's name and was not written by the cache (a pipe, a link to another
// file, a file larger than the whole cache) is no segment: a read answers at once that there is
// none, and allocates nothing for it.
TEST(HlsCacheTest, AnEntryTheCacheCannotHaveWrittenIsNotRead) {
  zarn_testing::TempFolder folder;
  const std::string other = folder.WriteFile("other.bin", "not a segment");
  kxplayer::HlsCache& cache = kxplayer::HlsCache::Get();
  const std::string url = "https://media.example/s/planted.ts";
  const std::string entry = folder.Path("c/" + platform::base::Md5Hex(url) + ".kxc");
  struct Case {
    const char* what;
    bool (*plant)(const std::string& entry, const std::string& other);
    int cache_mb = 1;
  };
  const Case kCases[] = {
      {"a pipe",
       [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0600) == 0; }},
      {"a link", [](const std::string& at,
                    const std::string& to) { return symlink(to.c_str(), at.c_str()) == 0; }},
      {"a file larger than the cache",
       [](const std::string& at, const std::string&) {
         std::ofstream{at};
         return truncate(at.c_str(), 2 << 20) == 0;
       }},
      {"a file larger than any segment, in a cache larger still",
       [](const std::string& at, const std::string&) {
         std::ofstream{at};
         return truncate(at.c_str(), (64 << 20) + 1) == 0;
       },
       100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(cache.Configure(folder.Path("c"), c.cache_mb), 0);
    ASSERT_TRUE(c.plant(entry, other));
    auto read = std::async(std::launch::async, [&] {
      std::string bytes = "old";
      return cache.Read(url, &bytes) || !bytes.empty();
    });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits on the entry";
      close(open(entry.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    EXPECT_FALSE(read.get());
    EXPECT_FALSE(cache.Contains(url));
    std::filesystem::remove(entry);
  }
  cache.Configure("", 0);
}

}  // namespace
