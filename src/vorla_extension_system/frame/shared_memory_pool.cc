/*
 * Hands out named shared memory blocks and takes them back by name, so that a later request can
 * reuse one instead of creating it. A block's entry sits in used_map_ while handed out and moves
 * to free_map_ on release, under the same name. Blocks held too long are dropped from used_map_ by
 * a sweep that runs inside the alloc and release calls, with no timer of its own. One lock guards
 * both maps and the sweep state.
 */
#include "src/vorla_extension_system/frame/shared_memory_pool.h"

#include <utility>

#include "platform/base/clock.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"

namespace vorla_extension {

SharedMemoryPool::SharedMemoryPool(platform::base::Clock* clock, int64_t owner_queue_id)
    : clock_(clock ? clock : platform::base::SystemClock()), owner_queue_id_(owner_queue_id) {}

SharedMemoryPool::~SharedMemoryPool() = default;

int64_t SharedMemoryPool::NowMs() {
  return clock_->SteadyMs();
}

std::shared_ptr<SharedMemory> SharedMemoryPool::AllocSharedMemory(uint32_t size) {
  // Declared outside the locked scope, so blocks the sweep drops lose the pool's reference only
  // after lock_ is free.
  std::vector<std::shared_ptr<SharedMemory>> dropped;
  std::shared_ptr<SharedMemory> result;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now = NowMs();
    // The block released last that fits: its pages are the likeliest to be
    // still in the CPU's cache and mapped, where one released long ago costs
    // a frame's worth of cache misses.
    auto best = free_map_.end();
    // Size only has to suffice: if release 7 is too small and release 5 is large enough, 5 is
    // taken, however much larger it is.
    for (auto it = free_map_.begin(); it != free_map_.end(); ++it) {
      if (it->second.block->requested_size() >= size &&
          (best == free_map_.end() || it->second.released > best->second.released))
        best = it;
    }
    if (best != free_map_.end()) {
      Entry entry = std::move(best->second);
      entry.handed_out_ms = now;
      result = entry.block;
      used_map_.emplace(best->first, std::move(entry));
      free_map_.erase(best);
      return result;
    }
    // At the limit the caller gets null; room made by this sweep serves later calls.
    if (used_map_.size() >= kMaxUsedBlocks) {
      ReclaimStaleBlocks(&dropped);
      LOG(WARNING) << "Shared Memory has reached the limit";
    } else {
      auto block = std::make_shared<SharedMemory>();
      const std::string name = ipc::NewOwnedBlockName(owner_queue_id_);
      // Anonymous and sealed against resizing: no other process can open it
      // by name, and the browser maps the descriptor it is handed without
      // the risk of this process cutting it short under the view.
      if (block->CreateSealed(name, size) && block->Map(size)) {
        Entry entry;
        entry.block = block;
        entry.handed_out_ms = now;
        used_map_.emplace(name, std::move(entry));
        // The first block created starts the sweep interval; until then ReclaimStaleBlocks returns
        // at once.
        if (!swept_) {
          swept_ = true;
          last_sweep_ms_ = now;
        }
        ReclaimStaleBlocks(&dropped);
        result = std::move(block);
      } else {
        LOG(WARNING) << "[SharedMemoryPool::AllocSharedMemory]"
                     << " Shared Memory create failed";
      }
    }
  }
  return result;
}

void SharedMemoryPool::ReleaseSharedMemory(const std::string& name) {
  std::vector<std::shared_ptr<SharedMemory>> dropped;
  std::lock_guard<std::mutex> guard(lock_);
  auto found = used_map_.find(name);
  if (found == used_map_.end()) {
    // A release that comes after the sweep dropped its block also ends here, and changes nothing.
    LOG(WARNING) << "[SharedMemoryPool::ReleaseSharedMemory] "
                 << "Couldn't find shm_id:" << name << " in used_map_";
  } else {
    // A counter rather than a time, so two releases within one millisecond still have an order.
    found->second.released = ++release_count_;
    free_map_.emplace(found->first, std::move(found->second));
    used_map_.erase(found);
  }
  ReclaimStaleBlocks(&dropped);
}

// The caller must hold lock_. Sweeps are at least kStaleBlockMs apart, so a block handed out just
// after one is still too young at the next and can stay nearly twice that long.
void SharedMemoryPool::ReclaimStaleBlocks(std::vector<std::shared_ptr<SharedMemory>>* dropped) {
  const int64_t now = NowMs();
  if (!swept_ || now - last_sweep_ms_ < kStaleBlockMs)
    return;
  last_sweep_ms_ = now;
  for (auto it = used_map_.begin(); it != used_map_.end();) {
    if (now - it->second.handed_out_ms >= kStaleBlockMs) {
      LOG(WARNING) << "[SharedMemoryPool::ReleaseSharedMemory]"
                   << " shm_id:" << it->first << " was holed by render process,more than 30s; ("
                   << now << "," << it->second.handed_out_ms << ");";
      // Gives up only the pool's reference: a caller still holding the shared_ptr keeps the block
      // alive.
      dropped->push_back(std::move(it->second.block));
      it = used_map_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t SharedMemoryPool::used_count() {
  std::lock_guard<std::mutex> guard(lock_);
  return used_map_.size();
}

size_t SharedMemoryPool::free_count() {
  std::lock_guard<std::mutex> guard(lock_);
  return free_map_.size();
}

bool SharedMemoryPool::IsInUse(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  return used_map_.count(name) != 0;
}

std::vector<std::string> SharedMemoryPool::BlockNames() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> names;
  for (const auto& entry : free_map_)
    names.push_back(entry.first);
  for (const auto& entry : used_map_)
    names.push_back(entry.first);
  return names;
}

}  // namespace vorla_extension
