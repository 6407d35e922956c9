#include "platform/os/sealed_block.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <list>
#include <mutex>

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
// first.
class SealedViewCache {
 public:
  static constexpr size_t kMaxViews = 16;
  static constexpr size_t kMaxViewBytes = 64u * 1024 * 1024;

  bool Read(int fd,
            const struct stat& st,
            size_t bytes,
            const std::function<void(const void*)>& take) {
    const size_t size = static_cast<size_t>(st.st_size);
    std::lock_guard<std::mutex> guard(lock_);
    auto it = views_.begin();
    while (it != views_.end() && !(it->device == st.st_dev && it->inode == st.st_ino))
      ++it;
    if (it == views_.end()) {
      if (size > kMaxViewBytes)
        return ReadOnce(fd, bytes, take);
      // Only the pages read are brought in: a peer's block may be sparse.
      void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      if (view == MAP_FAILED)
        return false;
      bytes_ += size;
      views_.push_front(View{st.st_dev, st.st_ino, view, size});
      while (views_.size() > kMaxViews || bytes_ > kMaxViewBytes) {
        bytes_ -= views_.back().size;
        munmap(views_.back().address, views_.back().size);
        views_.pop_back();
      }
      it = views_.begin();
    } else if (it != views_.begin()) {
      views_.splice(views_.begin(), views_, it);
      it = views_.begin();
    }
    // A block sealed against shrinking keeps at least the size it was
    // mapped with, so the view is whole.
    if (it->size < bytes)
      return false;
    take(it->address);
    return true;
  }

 private:
  struct View {
    dev_t device;
    ino_t inode;
    void* address;
    size_t size;
  };

  static bool ReadOnce(int fd, size_t bytes, const std::function<void(const void*)>& take) {
    void* view = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
      return false;
    take(view);
    munmap(view, bytes);
    return true;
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
