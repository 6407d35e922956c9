#ifndef SRC_VORLA_EXTENSION_SYSTEM_FRAME_SHARED_MEMORY_POOL_H_
#define SRC_VORLA_EXTENSION_SYSTEM_FRAME_SHARED_MEMORY_POOL_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace vorla_extension {

class SharedMemory;

// The frame blocks of an extension child. A block is handed out for one
// frame, announced to the browser with its descriptor beside its name, and
// comes back when the browser releases it; a block the browser keeps longer
// than 30 s is dropped at the next sweep. Blocks are anonymous memory sealed
// against shrinking and growing: nothing of them is in the file system, no
// other process can open one by name, and a block is gone with its last
// descriptor and view, so a dead or forgetful browser never leaves this
// process's blocks behind; a browser that still maps one keeps a valid
// mapping.
class SharedMemoryPool {
 public:
  // New blocks are only made while fewer than this many are handed out.
  static constexpr size_t kMaxUsedBlocks = 200;
  // A block handed out longer than this is dropped, and sweeps run at most
  // this often.
  static constexpr int64_t kStaleBlockMs = 30000;

  // |clock| (monotonic milliseconds) must outlive the pool; null is the
  // system clock. Block names carry |owner_queue_id|, the queue id of the
  // process (none when negative), so the browser can find them after a crash.
  explicit SharedMemoryPool(platform::base::Clock* clock = nullptr, int64_t owner_queue_id = -1);
  ~SharedMemoryPool();
  SharedMemoryPool(const SharedMemoryPool&) = delete;
  SharedMemoryPool& operator=(const SharedMemoryPool&) = delete;

  // A mapped, writable block whose creation size is at least |size|: of the
  // free ones that fit, the one released last, else a new one. Null when none fits, the limit is
  // reached or the block cannot be made.
  std::shared_ptr<SharedMemory> AllocSharedMemory(uint32_t size);
  // The browser is done with the block: it becomes free for the next frame
  // that fits. An unknown name is logged and ignored.
  void ReleaseSharedMemory(const std::string& name);

  size_t used_count();
  size_t free_count();
  bool IsInUse(const std::string& name);
  // Every block name the pool holds, free or in use.
  std::vector<std::string> BlockNames();

 private:
  struct Entry {
    std::shared_ptr<SharedMemory> block;
    int64_t handed_out_ms = 0;
    uint64_t released = 0;  // release_count_ when it was last released
  };

  int64_t NowMs();
  // With the lock held; the dropped blocks go into |dropped| so they are
  // closed after the lock is released.
  void ReclaimStaleBlocks(std::vector<std::shared_ptr<SharedMemory>>* dropped);

  platform::base::Clock* const clock_;
  const int64_t owner_queue_id_;
  std::mutex lock_;
  std::map<std::string, Entry> free_map_;
  std::map<std::string, Entry> used_map_;
  uint64_t release_count_ = 0;
  int64_t last_sweep_ms_ = 0;
  bool swept_ = false;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_FRAME_SHARED_MEMORY_POOL_H_
