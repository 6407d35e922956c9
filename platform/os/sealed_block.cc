#include "platform/os/sealed_block.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <list>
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
// first; one that a reader still holds lives on until that reader lets go.
class SealedViewCache {
 public:
  static constexpr size_t kMaxViews = 16;
  static constexpr size_t kMaxViewBytes = 64u * 1024 * 1024;

  std::shared_ptr<const SealedBlockView> Map(int fd, const struct stat& st, size_t bytes) {
    const size_t size = static_cast<size_t>(st.st_size);
    std::vector<std::shared_ptr<const SealedBlockView>> dropped;  // unmapped after the lock
    std::lock_guard<std::mutex> guard(lock_);
    auto it = views_.begin();
    while (it != views_.end() && !(it->device == st.st_dev && it->inode == st.st_ino))
      ++it;
    if (it == views_.end()) {
      if (size > kMaxViewBytes)
        return MapOnce(fd, bytes);
      // Only the pages read are brought in: a peer's block may be sparse.
      std::shared_ptr<const SealedBlockView> view = MapOnce(fd, size);
      if (!view)
        return nullptr;
      bytes_ += size;
      views_.push_front(Entry{st.st_dev, st.st_ino, std::move(view)});
      while (views_.size() > kMaxViews || bytes_ > kMaxViewBytes) {
        bytes_ -= views_.back().view->size();
        dropped.push_back(std::move(views_.back().view));
        views_.pop_back();
      }
      it = views_.begin();
    } else if (it != views_.begin()) {
      views_.splice(views_.begin(), views_, it);
      it = views_.begin();
    }
    // A block sealed against shrinking keeps at least the size it was
    // mapped with, so the view is whole.
    if (it->view->size() < bytes)
      return nullptr;
    return it->view;
  }

 private:
  struct Entry {
    dev_t device;
    ino_t inode;
    std::shared_ptr<const SealedBlockView> view;
  };

  static std::shared_ptr<const SealedBlockView> MapOnce(int fd, size_t bytes) {
    void* view = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
      return nullptr;
    return std::make_shared<const SealedBlockView>(view, bytes);
  }

  std::mutex lock_;
  std::list<Entry> views_;  // most recently used first
  size_t bytes_ = 0;
};

}  // namespace

bool IsSealedBlock(int fd, size_t bytes) {
  struct stat st;
  return CheckSealed(fd, bytes, &st);
}

SealedBlockView::~SealedBlockView() {
  munmap(address_, size_);
}

std::shared_ptr<const SealedBlockView> MapSealedBlock(int fd, size_t bytes) {
  struct stat st;
  if (!CheckSealed(fd, bytes, &st))
    return nullptr;
  static SealedViewCache* const views = new SealedViewCache;  // used until the process ends
  return views->Map(fd, st, bytes);
}

bool ReadSealedBlock(int fd, size_t bytes, const std::function<void(const void* view)>& take) {
  std::shared_ptr<const SealedBlockView> view = MapSealedBlock(fd, bytes);
  if (!view)
    return false;
  take(view->address());
  return true;
}

}  // namespace os
}  // namespace platform
