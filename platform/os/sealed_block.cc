#include "platform/os/sealed_block.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace os {

namespace {

// Checks |fd| and fills |st| with its status.
bool CheckSealed(int fd, size_t bytes, struct stat* st) {
  if (fd < 0 || bytes == 0)
    return false;
  struct statfs fs;
  const int seals = fcntl(fd, F_GET_SEALS);
  // Only plain shared memory is taken: huge-page memory maps and unmaps by
  // other rules.
  return seals >= 0 && (seals & F_SEAL_SHRINK) && fstat(fd, st) == 0 && S_ISREG(st->st_mode) &&
         static_cast<uint64_t>(st->st_size) >= bytes && fstatfs(fd, &fs) == 0 &&
         fs.f_type == TMPFS_MAGIC;
}

// Views of sealed blocks that peers handed over, kept for the next read of
// the same block: senders reuse their blocks, and dropping a view costs a
// flush of every CPU's address cache that ran one of this process's threads,
// which on a busy machine takes milliseconds. A view holds its block's memory
// until it is dropped, so only a few are kept, the least recently used going
// first. A reader holds its view, not the cache's lock, while it reads (an
// encoder may read one for milliseconds): a view pushed out meanwhile is
// dropped when its last reader is done.
class SealedViewCache {
 public:
  static constexpr size_t kMaxViews = 16;
  static constexpr size_t kMaxViewBytes = 64u * 1024 * 1024;

  bool Read(int fd,
            const struct stat& st,
            size_t bytes,
            const std::function<void(const void*)>& take) {
    const size_t size = static_cast<size_t>(st.st_size);
    std::shared_ptr<const Mapping> mapping;
    std::vector<std::shared_ptr<const Mapping>> dropped;  // unmapped outside the lock
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = views_.begin();
      while (it != views_.end() && !(it->device == st.st_dev && it->inode == st.st_ino))
        ++it;
      if (it == views_.end()) {
        if (size > kMaxViewBytes)
          mapping = Map(fd, bytes);
        else
          mapping = Keep(fd, st, size, &dropped);
        if (!mapping)
          return false;
      } else {
        if (it != views_.begin())
          views_.splice(views_.begin(), views_, it);
        mapping = views_.front().mapping;
      }
    }
    // A block sealed against shrinking keeps at least the size it was
    // mapped with, so the view is whole.
    if (mapping->size < bytes)
      return false;
    take(mapping->address);
    return true;
  }

 private:
  struct Mapping {
    Mapping(void* view, size_t bytes) : address(view), size(bytes) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { munmap(address, size); }
    void* const address;
    const size_t size;
  };
  struct View {
    dev_t device;
    ino_t inode;
    std::shared_ptr<const Mapping> mapping;
  };

  // Only the pages read are brought in: a peer's block may be sparse.
  static std::shared_ptr<const Mapping> Map(int fd, size_t size) {
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
      return nullptr;
    return std::make_shared<const Mapping>(view, size);
  }

  // With the lock held: a new view, kept first; the views it pushes out go
  // to |dropped|.
  std::shared_ptr<const Mapping> Keep(int fd,
                                      const struct stat& st,
                                      size_t size,
                                      std::vector<std::shared_ptr<const Mapping>>* dropped) {
    std::shared_ptr<const Mapping> mapping = Map(fd, size);
    if (!mapping)
      return nullptr;
    bytes_ += size;
    views_.push_front(View{st.st_dev, st.st_ino, mapping});
    while (views_.size() > kMaxViews || bytes_ > kMaxViewBytes) {
      bytes_ -= views_.back().mapping->size;
      dropped->push_back(std::move(views_.back().mapping));
      views_.pop_back();
    }
    return mapping;
  }

  std::mutex lock_;
  std::list<View> views_;  // most recently used first
  size_t bytes_ = 0;
};

}  // namespace

bool IsSealedBlock(int fd, size_t bytes) {
  struct stat st;
  return CheckSealed(fd, bytes, &st);
}

bool ReadSealedBlock(int fd, size_t bytes, const std::function<void(const void* view)>& take) {
  struct stat st;
  if (!CheckSealed(fd, bytes, &st))
    return false;
  static SealedViewCache* const views = new SealedViewCache;  // used until the process ends
  return views->Read(fd, st, bytes, take);
}

}  // namespace os
}  // namespace platform
