// Replaces the global operator new to count allocations and the bytes they
// hold; kept in its own file so that no call site inlines the replacement.
#include "alloc_counter.h"

#include <atomic>
#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {
// Each operator new counts one allocation and adds the block's usable size, which may exceed the
// size asked for, to the live total. Both operator delete forms go through Release, which takes
// the same size off before the block is freed. The peak is raised inside operator new, so it needs
// no sampling.
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_liveBytes{0};
std::atomic<int64_t> g_peakBytes{0};

void Release(void* p) {
  if (p)
    g_liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

int64_t AllocationCount() {
  return g_allocations.load(std::memory_order_relaxed);
}

int64_t LiveBytes() {
  return g_liveBytes.load(std::memory_order_relaxed);
}

int64_t PeakLiveBytes() {
  return g_peakBytes.load(std::memory_order_relaxed);
}

void ResetPeakLiveBytes() {
  g_peakBytes.store(LiveBytes(), std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size ? size : 1);
  if (!p)
    throw std::bad_alloc();
  const int64_t live =
      g_liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop also ends when another thread has stored one at
  // least as high.
  while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void operator delete(void* p) noexcept {
  Release(p);
}

void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
