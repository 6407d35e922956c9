#include "base/counted_alloc.h"

#include "engine_state.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirabel {
namespace {

// Decoders of several assessment threads allocate at once, so the counters
// are atomic; bytes are summed exactly and turned into kilobytes on demand.
AllocCounters& C() {
  return EngineState::Get().counters;
}

// The free side weighs a block as the allocation side did: by the heap's
// usable size, which only the block itself still knows when it is freed.
void AddLiveBytes(int64_t delta) {
  AllocCounters& c = C();
  const int64_t now = c.live_bytes.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = c.peak_live_bytes.load(std::memory_order_relaxed);
  while (now > peak &&
         !c.peak_live_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Linux's request to put a range on large pages at once (from 6.1; older
// kernels refuse it), which not every C library's headers name yet.
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif

}  // namespace

// The sum saturates: a wrapped total would make the statistics line show less than was asked.
void AddRequestedBytes(size_t bytes) {
  std::atomic<uint64_t>& total = C().requested_bytes;
  uint64_t seen = total.load(std::memory_order_relaxed);
  uint64_t sum;
  do {
    sum = bytes > UINT64_MAX - seen ? UINT64_MAX : seen + bytes;
  } while (!total.compare_exchange_weak(seen, sum, std::memory_order_relaxed));
}

void* CountedAlloc(size_t count, size_t size) {
  // A request whose size cannot even be written down allocates nothing and counts nothing.
  if (size != 0 && count > SIZE_MAX / size)
    return nullptr;
  const size_t bytes = count * size;
  AddRequestedBytes(bytes);
  if (bytes == 0)
    return nullptr;
  void* block = std::calloc(count, size);
  if (block) {
    C().alloc_count.fetch_add(1, std::memory_order_relaxed);
    AddLiveBytes(static_cast<int64_t>(malloc_usable_size(block)));
  }
  return block;
}

void* CountedAllocStreamed(size_t count, size_t size) {
  constexpr size_t kLargePage = size_t{2} << 20;
  if (size != 0 && count > SIZE_MAX / size)
    return nullptr;
  const size_t bytes = count * size;
  // Below a whole large page the rounding would cost more than it saves.
  if (bytes < kLargePage || bytes > SIZE_MAX - kLargePage)
    return CountedAlloc(count, size);
  AddRequestedBytes(bytes);
  const size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* block = nullptr;
  if (posix_memalign(&block, kLargePage, whole) != 0)
    return nullptr;
  // Asked before the first write, so that the first touch of each 2 MiB
  // brings a large page. Memory the heap had already touched keeps its small
  // pages, so the block is then collapsed into large ones, once, here. Both
  // are requests: a system without large pages refuses them and the block
  // stays as it is.
  madvise(block, whole, MADV_HUGEPAGE);
  std::memset(block, 0, whole);
  madvise(block, whole, kCollapse);
  C().alloc_count.fetch_add(1, std::memory_order_relaxed);
  AddLiveBytes(static_cast<int64_t>(malloc_usable_size(block)));
  return block;
}

int CountedFree(void* block) {
  if (!block)
    return 1;
  AddLiveBytes(-static_cast<int64_t>(malloc_usable_size(block)));
  std::free(block);
  C().free_count.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

AllocStats GetAllocStats() {
  AllocStats s;
  s.alloc_count = C().alloc_count.load();
  s.free_count = C().free_count.load();
  s.two_level_count = C().two_level_count.load();
  s.two_level_free_count = C().two_level_free_count.load();
  s.kilobytes = static_cast<double>(C().requested_bytes.load()) / 1024.0;
  s.live_bytes = C().live_bytes.load();
  s.peak_live_bytes = C().peak_live_bytes.load();
  return s;
}

void ResetAllocStats() {
  AllocCounters& c = C();
  c.alloc_count = 0;
  c.free_count = 0;
  c.two_level_count = 0;
  c.two_level_free_count = 0;
  c.requested_bytes = 0;
  c.peak_live_bytes = c.live_bytes.load();
}

void CountTwoLevelAlloc() {
  C().two_level_count.fetch_add(1, std::memory_order_relaxed);
}

void CountTwoLevelFree() {
  C().two_level_free_count.fetch_add(1, std::memory_order_relaxed);
}

// The texts end in a blank and the parts are joined with another one, hence
// the double blanks after the colons.
std::string AllocCountLine(const AllocStats& s) {
  char line[128];
  std::snprintf(line, sizeof line, "The Alloc count:  %d %d 0 0", s.alloc_count, s.two_level_count);
  return line;
}

std::string FreeCountLine(const AllocStats& s) {
  char line[128];
  std::snprintf(line, sizeof line, "The Free  count:  %d %d 0 0", s.free_count,
                s.two_level_free_count);
  return line;
}

std::string AllocBytesLine(const AllocStats& s) {
  char line[128];
  std::snprintf(line, sizeof line, "The Alloc bytes:  %f M", s.kilobytes / 1024.0);
  return line;
}

}  // namespace mirabel
