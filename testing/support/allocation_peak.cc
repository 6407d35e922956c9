/*
 * Counts the bytes that pass through the replaced operators new and delete. These go through
 * Allocate and Free, which keep a live total and its peak in atomics, so threads can allocate at
 * the same time; the query functions compare that peak with the total noted at the last reset.
 */
#include "testing/support/allocation_peak.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Every allocation of this program carries its size in front of it.
constexpr size_t kHeader = alignof(std::max_align_t);
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_base{0};

// A header as large as the strictest fundamental alignment keeps the returned pointer aligned.
// With a 16-byte header, a request for 100 bytes takes 116 from malloc but counts as 100.
void* Allocate(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block)
    return nullptr;
  *static_cast<size_t*>(block) = size;
  const size_t live = g_live.fetch_add(size) + size;
  size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Free(void* pointer) {
  if (!pointer)
    return;
  char* block = static_cast<char*>(pointer) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

namespace zarn_testing {

size_t LiveAllocatedBytes() {
  return g_live.load();
}

void ResetAllocationPeak() {
  const size_t live = g_live.load();
  g_base.store(live);
  g_peak.store(live);
}

size_t AllocationPeakSinceReset() {
  const size_t peak = g_peak.load();
  const size_t base = g_base.load();
  return peak > base ? peak - base : 0;
}

}  // namespace zarn_testing

void* operator new(size_t size) {
  if (void* p = Allocate(size))
    return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  Free(p);
}
void operator delete[](void* p) noexcept {
  Free(p);
}
void operator delete(void* p, size_t) noexcept {
  Free(p);
}
void operator delete[](void* p, size_t) noexcept {
  Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Free(p);
}
