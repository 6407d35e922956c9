/*
 * Builds small forwarding objects in mmap'ed chunks, numbering the slots from zero so that an
 * address can be turned back into an index. An answer enters through ArenaHandle, which passes its
 * index to Forward, and Forward finds the target in targets_ and calls it. Retire takes the target
 * out and has ShareIfRetiredLocked map DroppingHandle objects over the page once it is full and
 * has no live handle. lock_ covers an arena's chunks, targets and counters, while the tally of
 * dropped answers is one atomic for the process.
 */
#include "src/extension/common/method_callback_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <utility>

#include "src/logging/logging.h"

namespace Corvane {

namespace {

// With 4096-byte pages a page holds 4096 / 32 = 128 slots and a chunk 16 * 128 = 2048.
constexpr size_t kSlotSize = 32;
constexpr size_t kPagesPerChunk = 16;
constexpr uint64_t kNoIndex = ~uint64_t{0};

std::atomic<uint64_t> g_dropped_answers{0};

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t SlotsPerPage() {
  return PageSize() / kSlotSize;
}

size_t SlotsPerChunk() {
  return SlotsPerPage() * kPagesPerChunk;
}

void CountDropped() {
  // fetch_add returns the old value, so no two threads get the same count. The test below passes
  // for powers of two: 4 & 3 is 0 and logs, 6 & 5 is 4 and does not.
  const uint64_t count = g_dropped_answers.fetch_add(1) + 1;
  // One line for the first and then ever fewer: a plug-in that keeps
  // answering a retired handle must not flood the log.
  if ((count & (count - 1)) == 0) {
    LOG(WARNING) << "[MethodCallbackArena] dropped an answer through a callback its plug-in no "
                 << "longer owns; dropped so far: " << count;
  }
}

}  // namespace

// What every slot holds. The fields are atomics so that a call that races the
// replacement of its page reads either the live values or the dropping ones.
class HandleSlot : public zarn::extension::IExtensionMethodCallback {
 public:
  HandleSlot(MethodCallbackArena* arena, uint64_t index) : arena_(arena), index_(index) {}

 protected:
  std::atomic<MethodCallbackArena*> arena_;
  std::atomic<uint64_t> index_;
};

class ArenaHandle final : public HandleSlot {
 public:
  using HandleSlot::HandleSlot;
  void OnFailed(int code, const char* text, int length) override {
    Deliver(true, code, text, length);
  }
  void OnSucceed(const char* text, int length) override { Deliver(false, 0, text, length); }

 private:
  void Deliver(bool failed, int code, const char* text, int length) {
    // A call may have entered here before its page was replaced and load one or both fields after
    // it, so either a null arena or kNoIndex is enough to drop the answer.
    MethodCallbackArena* arena = arena_.load(std::memory_order_acquire);
    const uint64_t index = index_.load(std::memory_order_acquire);
    if (!arena || index == kNoIndex) {
      CountDropped();
      return;
    }
    arena->Forward(index, failed, code, text, length);
  }
};

// The handles of the shared pages: they only drop. Read-only memory.
class DroppingHandle final : public HandleSlot {
 public:
  DroppingHandle() : HandleSlot(nullptr, kNoIndex) {}
  void OnFailed(int, const char*, int) override { CountDropped(); }
  void OnSucceed(const char*, int) override { CountDropped(); }
};

static_assert(sizeof(ArenaHandle) <= kSlotSize, "a handle must fit its slot");
// A DroppingHandle appears at the address of an ArenaHandle whose Deliver may still be running, so
// arena_ and index_ must lie at the same offsets and neither class adds fields.
static_assert(sizeof(DroppingHandle) == sizeof(ArenaHandle), "both kinds share one layout");

namespace {

// The process's pages of dropping handles: one file, mapped over every page
// whose handles are all retired. -1 when it could not be made.
int SharedDroppingPages() {
  // The lambda runs once per process and its result is kept, so a failure is not tried again.
  static const int fd = [] {
    const size_t size = PageSize() * kPagesPerChunk;
    const int made = memfd_create("zarn_retired_callbacks", MFD_CLOEXEC);
    if (made < 0)
      return -1;
    void* memory = MAP_FAILED;
    if (ftruncate(made, static_cast<off_t>(size)) == 0)
      memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, made, 0);
    if (memory == MAP_FAILED) {
      close(made);
      return -1;
    }
    // Written through a shared mapping, the objects stay in the file after munmap and show up
    // wherever a page of it is mapped later.
    for (size_t offset = 0; offset + kSlotSize <= size; offset += kSlotSize)
      new (static_cast<char*>(memory) + offset) DroppingHandle;
    munmap(memory, size);
    return made;
  }();
  return fd;
}

}  // namespace

struct MethodCallbackArena::Chunk {
  char* base = nullptr;
  size_t live[kPagesPerChunk] = {};
  bool shared[kPagesPerChunk] = {};
};

MethodCallbackArena::MethodCallbackArena() = default;

MethodCallbackArena::~MethodCallbackArena() {
  for (const auto& chunk : chunks_)
    munmap(chunk->base, PageSize() * kPagesPerChunk);
}

zarn::extension::IExtensionMethodCallback* MethodCallbackArena::Issue(
    std::shared_ptr<zarn::extension::IExtensionMethodCallback> target) {
  std::lock_guard<std::mutex> hold(lock_);
  // With 128 slots a page, index 2500 is in chunk 1, slot 452, page 3. next_index_ grows by one,
  // so a chunk number equal to chunks_.size() means the chunks so far are full.
  const size_t chunk_number = static_cast<size_t>(next_index_ / SlotsPerChunk());
  if (chunk_number == chunks_.size()) {
    void* memory = mmap(nullptr, PageSize() * kPagesPerChunk, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
      return nullptr;
    chunks_.push_back(std::make_unique<Chunk>());
    chunks_.back()->base = static_cast<char*>(memory);
  }
  Chunk* chunk = chunks_[chunk_number].get();
  const size_t slot = static_cast<size_t>(next_index_ % SlotsPerChunk());
  const size_t page = slot / SlotsPerPage();
  auto* handle = new (chunk->base + slot * kSlotSize) ArenaHandle(this, next_index_);
  ++chunk->live[page];
  targets_[next_index_] = std::move(target);
  ++next_index_;
  return handle;
}

void MethodCallbackArena::Retire(zarn::extension::IExtensionMethodCallback* handle) {
  // Declared before the guard, target is destroyed after it; a target whose destructor calls into
  // this arena would otherwise block on lock_.
  std::shared_ptr<zarn::extension::IExtensionMethodCallback> target;  // let go after the lock
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t index = 0;
  if (!IndexOf(handle, &index))
    return;
  auto found = targets_.find(index);
  if (found == targets_.end())
    return;  // retired already
  target = std::move(found->second);
  targets_.erase(found);
  const size_t chunk_number = static_cast<size_t>(index / SlotsPerChunk());
  const size_t page = static_cast<size_t>(index % SlotsPerChunk()) / SlotsPerPage();
  --chunks_[chunk_number]->live[page];
  ShareIfRetiredLocked(chunk_number, page);
}

void MethodCallbackArena::ShareIfRetiredLocked(size_t chunk_number, size_t page) {
  Chunk* chunk = chunks_[chunk_number].get();
  if (chunk->live[page] != 0 || chunk->shared[page])
    return;
  // A page still being filled keeps its memory: later handles go there.
  const uint64_t page_end = static_cast<uint64_t>(chunk_number) * SlotsPerChunk() +
                            (page + 1) * SlotsPerPage();
  // page_end is the first index past the page: for page 2 of chunk 1 it is 2048 + 3 * 128 = 2432.
  if (next_index_ < page_end)
    return;
  const int fd = SharedDroppingPages();
  if (fd < 0)
    return;
  // MAP_FIXED puts the dropping page at the old address, so pointers a plug-in still keeps stay
  // callable.
  void* at = chunk->base + page * PageSize();
  // Same offset in the file as in the chunk, so that neighbouring shared
  // pages form one mapping.
  if (mmap(at, PageSize(), PROT_READ, MAP_SHARED | MAP_FIXED, fd,
           static_cast<off_t>(page * PageSize())) == MAP_FAILED) {
    return;  // the page keeps its own memory; its handles drop all the same
  }
  chunk->shared[page] = true;
  ++shared_pages_;
}

// Works from the address alone and does not read the handle, so null or a foreign pointer just
// gives false. The caller holds lock_.
bool MethodCallbackArena::IndexOf(const void* handle, uint64_t* index) {
  const char* address = static_cast<const char*>(handle);
  const size_t chunk_bytes = PageSize() * kPagesPerChunk;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    const char* base = chunks_[i]->base;
    if (address >= base && address < base + chunk_bytes &&
        static_cast<size_t>(address - base) % kSlotSize == 0) {
      *index = static_cast<uint64_t>(i) * SlotsPerChunk() +
               static_cast<size_t>(address - base) / kSlotSize;
      return *index < next_index_;
    }
  }
  return false;
}

void MethodCallbackArena::Forward(uint64_t index,
                                  bool failed,
                                  int code,
                                  const char* text,
                                  int length) {
  // The copy keeps the target alive through the call even if Retire runs meanwhile, so an answer
  // already on its way can still arrive after Retire has returned. With lock_ free, the target may
  // itself issue or retire handles.
  std::shared_ptr<zarn::extension::IExtensionMethodCallback> target;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = targets_.find(index);
    if (found != targets_.end())
      target = found->second;
  }
  if (!target) {
    CountDropped();
    return;
  }
  if (failed)
    target->OnFailed(code, text, length);
  else
    target->OnSucceed(text, length);
}

size_t MethodCallbackArena::live_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return targets_.size();
}

size_t MethodCallbackArena::shared_page_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return shared_pages_;
}

uint64_t MethodCallbackArena::dropped_answers() {
  return g_dropped_answers.load();
}

}  // namespace Corvane
