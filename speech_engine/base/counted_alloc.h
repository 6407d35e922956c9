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

// Returns 1 for null, else frees the block and returns 0.
int CountedFree(void* block);

template <typename T>
T* CountedNew(size_t count) {
  return static_cast<T*>(CountedAlloc(count, sizeof(T)));
}

// A snapshot of the allocation statistics.
struct AllocStats {
  int32_t alloc_count = 0;
  int32_t free_count = 0;
  int32_t two_level_count = 0;
  int32_t two_level_free_count = 0;
  double kilobytes = 0.0;
};

AllocStats GetAllocStats();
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
