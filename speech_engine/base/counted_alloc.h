// Counted zeroed allocation: every heap block of the engine goes through here so
// that Free can report how many blocks were made and returned.
#ifndef SPEECH_ENGINE_BASE_COUNTED_ALLOC_H_
#define SPEECH_ENGINE_BASE_COUNTED_ALLOC_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirabel {

// Zeroed memory for count elements of size bytes, or null. A product that
// overflows fails like any failed allocation.
void* CountedAlloc(size_t count, size_t size);

// CountedAlloc for a block that a product streams through over and over (a
// model's weight matrix): from 2 MiB up it starts on a 2 MiB boundary, its
// size is rounded up to whole 2 MiB and the system is asked to back it with
// 2 MiB pages. On 4 KiB pages a stream of tens of megabytes takes a page walk
// every 4 KiB and the processor's prefetcher stops at every page's end; the
// products measured a quarter slower. The pages are a request, which the
// system may refuse; the block is usable either way. Freed by CountedFree.
void* CountedAllocStreamed(size_t count, size_t size);

// Returns 1 for null, else frees the block and returns 0.
int CountedFree(void* block);

template <typename T>
T* CountedNew(size_t count) {
  return static_cast<T*>(CountedAlloc(count, sizeof(T)));
}

// An owned array from the counted allocator (zeroed), for engine objects that
// would otherwise hold a std::vector.
template <typename T>
class CountedBuffer {
 public:
  CountedBuffer() = default;
  ~CountedBuffer() { CountedFree(data_); }
  CountedBuffer(CountedBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  CountedBuffer& operator=(CountedBuffer&& o) noexcept {
    if (this != &o) {
      CountedFree(data_);
      data_ = o.data_;
      size_ = o.size_;
      o.data_ = nullptr;
      o.size_ = 0;
    }
    return *this;
  }
  CountedBuffer(const CountedBuffer&) = delete;
  CountedBuffer& operator=(const CountedBuffer&) = delete;

  // Replaces the contents with n zeroed elements; false when out of memory.
  bool Reset(size_t n) { return ResetWith(n, &CountedAlloc); }
  // Reset for a block that products stream through (CountedAllocStreamed).
  bool ResetStreamed(size_t n) { return ResetWith(n, &CountedAllocStreamed); }
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  bool ResetWith(size_t n, void* (*allocate)(size_t count, size_t size)) {
    CountedFree(data_);
    data_ = nullptr;
    size_ = 0;
    if (n == 0)
      return true;
    data_ = static_cast<T*>(allocate(n, sizeof(T)));
    if (!data_)
      return false;
    size_ = n;
    return true;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
};

// A snapshot of the allocation statistics.
struct AllocStats {
  int32_t alloc_count = 0;
  int32_t free_count = 0;
  int32_t two_level_count = 0;
  int32_t two_level_free_count = 0;
  double kilobytes = 0.0;
  // Heap bytes of the counted blocks alive at the snapshot, and the most
  // that were alive at once since the last reset (each block weighs what
  // the heap reserved for it).
  int64_t live_bytes = 0;
  int64_t peak_live_bytes = 0;
};

AllocStats GetAllocStats();
// Zeroes the counts and the requested total; the peak restarts from the
// blocks alive now, which stay counted until they are freed.
void ResetAllocStats();
void CountTwoLevelAlloc();
void CountTwoLevelFree();
void AddRequestedBytes(size_t bytes);

// The three statistics lines, each without tag and line end.
std::string AllocCountLine(const AllocStats& s);
std::string FreeCountLine(const AllocStats& s);
std::string AllocBytesLine(const AllocStats& s);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_BASE_COUNTED_ALLOC_H_
