#ifndef SRC_EXTENSION_COMMON_METHOD_CALLBACK_ARENA_H_
#define SRC_EXTENSION_COMMON_METHOD_CALLBACK_ARENA_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "zarn/extension/extension_callbacks.h"

namespace Corvane {

// Hands plug-ins the IExtensionMethodCallback pointers of their calls.
//
// A plug-in keeps the plain pointer and may answer through it at any later
// time (progress, a second answer), so the object behind it must stay
// callable for as long as the plug-in is loaded; yet a page that calls a
// plug-in all lesson long must not grow the process by an object per call,
// and an address must never serve two calls, or a late answer of one would go
// out as the other's.
//
// Each pointer is a small handle in pages of this arena that forwards every
// answer to its target until the handle is retired; then its target is let go
// and its answers are dropped. A handle's address is never handed out again.
// Once every handle of a page is retired, the page is replaced by a page of
// the process's one read-only set of handles that only drop answers, so the
// physical memory of retired handles is shared and the arena grows only with
// the handles still in use. Any thread.
class MethodCallbackArena {
 public:
  MethodCallbackArena();
  // Only once no plug-in can answer any more (its extension is unloaded).
  ~MethodCallbackArena();
  MethodCallbackArena(const MethodCallbackArena&) = delete;
  MethodCallbackArena& operator=(const MethodCallbackArena&) = delete;

  // A handle that forwards every answer to |target|, or null when no memory
  // could be had for it.
  zarn::extension::IExtensionMethodCallback* Issue(
      std::shared_ptr<zarn::extension::IExtensionMethodCallback> target);
  // From now on answers through |handle| are dropped, and its target goes.
  void Retire(zarn::extension::IExtensionMethodCallback* handle);

  // Handles issued and not retired.
  size_t live_count();
  // Pages that now hold the shared dropping handles.
  size_t shared_page_count();
  // Answers dropped because their handle had been retired, in this process.
  static uint64_t dropped_answers();

 private:
  friend class ArenaHandle;
  struct Chunk;

  // Hands an answer of handle |index| to its target, outside the lock.
  void Forward(uint64_t index, bool failed, int code, const char* text, int length);
  // Whether |handle| is one of this arena's slots; its index if so.
  bool IndexOf(const void* handle, uint64_t* index);
  // Replaces page |page| of chunk |chunk_number| when all its handles are
  // issued and retired. Under the lock.
  void ShareIfRetiredLocked(size_t chunk_number, size_t page);

  std::mutex lock_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  uint64_t next_index_ = 0;
  std::unordered_map<uint64_t, std::shared_ptr<zarn::extension::IExtensionMethodCallback>>
      targets_;
  size_t shared_pages_ = 0;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_COMMON_METHOD_CALLBACK_ARENA_H_
