// Typed pools of fixed-size records. Kinds 0-3 are pooled (each decoder search
// configures its own set); kinds 4-11 always come from the counted heap.
#ifndef SPEECH_ENGINE_BASE_MEM_POOL_H_
#define SPEECH_ENGINE_BASE_MEM_POOL_H_

#include <cstddef>
#include <cstdint>

namespace mirabel {

constexpr int kElementKindCount = 12;
constexpr int kPooledKindCount = 4;
constexpr int kUnconfiguredKind = 12;

// Size of an element of a kind. Kind 9 holds two pointers, so it is sized for
// this machine's pointers.
size_t ElementSize(int kind);

struct PoolBlock {
  PoolBlock* next;
  char* elements;  // the first record, on a cache line's start
  void* allocation;
};

// Where a pooled kind's records keep their free marker: a search sizes its
// pools for its own records, whose marker field must never hold the marker
// while the record is alive.
struct PoolLayout {
  size_t element_size;
  size_t marker_offset;
  int marker_width;  // bytes: 1, 2, 4 or 8 (a pointer)
};

struct Pool {
  PoolBlock* head = nullptr;
  PoolBlock* tail = nullptr;
  void** items = nullptr;
  int32_t index = 0;
  int32_t available = 0;
  int32_t n = 0;
  int32_t kind = kUnconfiguredKind;
  size_t element_size = 0;
  size_t marker_offset = 0;
  int32_t marker_width = 0;  // bytes; 0 for none
};

class MemPool {
 public:
  MemPool();
  ~MemPool();
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;

  // Gives a pooled kind its block size and free stack, with the table's
  // record size and marker field; false when the stack cannot be allocated.
  bool Configure(int kind, int32_t n);
  // The same with the record size and marker field of the holder's records:
  // at least the table's size, the marker inside the record. The marker value
  // stays the table's.
  bool Configure(int kind, int32_t n, const PoolLayout& layout);
  void* Allocate(int kind);
  void Release(int kind, void* element);
  void FreeAll();

  const Pool& pool(int kind) const { return pools_[kind]; }
  int pooled_kinds() const { return pooled_kinds_; }

 private:
  bool Refill(Pool& pool);

  int pooled_kinds_ = kPooledKindCount;
  Pool pools_[kPooledKindCount];
};

// The global pool set of the engine (never configured: everything it is asked
// for comes from the counted heap).
MemPool& GlobalPool();

// Two-level arrays: one zeroed block plus row pointers.
void** AllocTwoLevel(int rows, int columns, int size);
void FreeTwoLevel(void** rows);

struct ListCell {
  void* data;
  ListCell* next;
};

struct List {
  ListCell* head = nullptr;
  ListCell* tail = nullptr;
  int32_t count = 0;
};

ListCell* ListAppend(List* list, void* data);
bool ListRemove(List* list, ListCell* cell);
// free_data 1 frees each cell's data through the counted free first.
void ListClear(List* list, int free_data);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_BASE_MEM_POOL_H_
