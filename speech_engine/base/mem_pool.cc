/*
 * Hands out fixed-size records by kind, the low kinds from stacks of free pointers and the rest
 * straight from the counted heap. A pooled kind must be configured before its first Allocate,
 * which pops a pointer and calls Refill once the stack is empty. Release pushes the pointer back
 * or, when the stack is full, leaves the record in its block for Refill to find later by its
 * marker. The linked lists take their cells as kind 9, so each cell is a heap block of its own.
 */
#include "base/mem_pool.h"

#include <cstdint>
#include <cstring>

#include "base/counted_alloc.h"
#include "engine_state.h"

namespace mirabel {
namespace {

enum MarkerWidth { kNone, kByte, kHalf, kWord };

struct KindInfo {
  size_t size;
  MarkerWidth width;
  size_t offset;
  int32_t marker;
  bool reset_on_reclaim;
};

// Indexed by kind: record size, marker width, marker offset, marker value and whether reclaiming
// clears the marker. Kind 0, for example, is 16 bytes with -100 stored as two bytes at offset 8.
constexpr KindInfo kKinds[kElementKindCount] = {
    {16, kHalf, 8, -100, false},
    {100, kWord, 28, 0, false},
    {12, kWord, 0, 0, false},
    {20, kWord, 0, 0, false},
    {24, kWord, 0, -1, false},
    {8, kByte, 4, 0xFF, true},
    {12, kByte, 11, 0xFF, true},
    {16, kWord, 12, -1, true},
    {24, kWord, 16, -1, true},
    {sizeof(ListCell), kWord, 0, 0, false},
    {8 + 2 * sizeof(void*), kHalf, 2, 100, false},
    {292, kByte, 270, 0, false},
};

int WidthBytes(MarkerWidth w) {
  switch (w) {
    case kByte:
      return 1;
    case kHalf:
      return 2;
    case kWord:
      return 4;
    case kNone:
      break;
  }
  return 0;
}

// The marker value in width bytes, sign-extended to the field.
void WriteMarker(char* e, size_t offset, int width, int32_t value) {
  switch (width) {
    case 1: {
      const uint8_t v = static_cast<uint8_t>(value);
      std::memcpy(e + offset, &v, 1);
      break;
    }
    case 2: {
      const int16_t v = static_cast<int16_t>(value);
      std::memcpy(e + offset, &v, 2);
      break;
    }
    case 4:
      std::memcpy(e + offset, &value, 4);
      break;
    case 8: {
      const int64_t v = value;
      std::memcpy(e + offset, &v, 8);
      break;
    }
    default:
      break;
  }
}

// The marker is narrowed just as WriteMarker narrows it, so both sides agree: -100 in one byte is
// stored as 156 and compared with 156.
bool HasMarker(const char* e, size_t offset, int width, int32_t marker) {
  switch (width) {
    case 1:
      return static_cast<uint8_t>(e[offset]) == static_cast<uint8_t>(marker);
    case 2: {
      int16_t v;
      std::memcpy(&v, e + offset, 2);
      return v == static_cast<int16_t>(marker);
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, e + offset, 4);
      return v == marker;
    }
    case 8: {
      int64_t v;
      std::memcpy(&v, e + offset, 8);
      return v == marker;
    }
    default:
      break;
  }
  return false;
}

}  // namespace

size_t ElementSize(int kind) {
  return (kind >= 0 && kind < kElementKindCount) ? kKinds[kind].size : 0;
}

MemPool::MemPool() {
  for (int k = 0; k < kPooledKindCount; ++k) {
    pools_[k].element_size = kKinds[k].size;
    pools_[k].marker_offset = kKinds[k].offset;
    pools_[k].marker_width = WidthBytes(kKinds[k].width);
  }
}

MemPool::~MemPool() {
  FreeAll();
}

bool MemPool::Configure(int kind, int32_t n) {
  if (kind < 0 || kind >= kPooledKindCount)
    return false;
  return Configure(kind, n,
                   {kKinds[kind].size, kKinds[kind].offset, WidthBytes(kKinds[kind].width)});
}

bool MemPool::Configure(int kind, int32_t n, const PoolLayout& layout) {
  if (kind < 0 || kind >= kPooledKindCount || n <= 0)
    return false;
  const int w = layout.marker_width;
  if (layout.element_size < kKinds[kind].size || !(w == 1 || w == 2 || w == 4 || w == 8) ||
      layout.marker_offset + static_cast<size_t>(w) > layout.element_size)
    return false;
  Pool& p = pools_[kind];
  // A second call succeeds only with the same layout, since blocks may already be cut to it; the
  // earlier n stays in force.
  if (p.items)
    return p.element_size == layout.element_size && p.marker_offset == layout.marker_offset &&
           p.marker_width == w;
  p.element_size = layout.element_size;
  p.marker_offset = layout.marker_offset;
  p.marker_width = w;
  p.items = CountedNew<void*>(static_cast<size_t>(n));
  if (!p.items)
    return false;
  p.kind = kind;
  p.n = n;
  // An index equal to n means an empty stack, so the first Allocate makes the first block.
  p.index = n;
  p.available = 0;
  return true;
}

// Null for an unknown or unconfigured kind or a failed refill. A pooled record is zeroed only on
// its first use; a reused one keeps its old bytes. The holder must overwrite a marker value left
// in the record before the next Allocate of that kind, or a refill could hand out the live record
// again.
void* MemPool::Allocate(int kind) {
  if (kind < 0 || kind >= kElementKindCount)
    return nullptr;
  if (kind >= kPooledKindCount)
    return CountedAlloc(1, kKinds[kind].size);
  Pool& p = pools_[kind];
  if (!p.items)
    return nullptr;
  if (p.index == p.n && !Refill(p))
    return nullptr;
  void* element = p.items[p.index++];
  // The next record is written soon, and released records have often left
  // the cache by then: fetching it now overlaps that miss with this
  // record's use.
  if (p.index < p.n)
    __builtin_prefetch(p.items[p.index], 1);
  return element;
}

void MemPool::Release(int kind, void* element) {
  if (!element || kind < 0 || kind >= kElementKindCount)
    return;
  if (kind >= kPooledKindCount) {
    CountedFree(element);
    return;
  }
  Pool& p = pools_[kind];
  if (!p.items)
    return;
  // No marker is needed here: Refill scans only when the stack is empty, so a pushed record has
  // been handed out again by then.
  if (p.index > 0) {
    p.items[--p.index] = element;
    return;
  }
  // The stack is full: mark the element so that a later refill finds it.
  if (kind != 3)
    WriteMarker(static_cast<char*>(element), p.marker_offset, p.marker_width, kKinds[kind].marker);
  ++p.available;
}

// A block's records start on a cache line: a record of a whole number of
// lines (the search's instances) then spans no more lines than it must, where
// the allocator's 16-byte alignment made most of them span one line more.
constexpr size_t kCacheLine = 64;

// Called with an empty stack. With n = 100, a new block is made while fewer than 100 records wait
// outside the stack; once 100 have been released onto a full stack, the blocks are scanned for
// them instead.
bool MemPool::Refill(Pool& p) {
  const KindInfo& k = kKinds[p.kind];
  if (p.available < p.n) {
    if (p.element_size != 0 && static_cast<size_t>(p.n) > (SIZE_MAX - kCacheLine) / p.element_size)
      return false;
    const size_t bytes = static_cast<size_t>(p.n) * p.element_size;
    char* allocation = static_cast<char*>(CountedAlloc(1, bytes + kCacheLine));
    if (!allocation)
      return false;
    PoolBlock* node = CountedNew<PoolBlock>(1);
    if (!node) {
      CountedFree(allocation);
      return false;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(allocation);
    // An allocation 16 bytes past a line skips 48; one already on a line would skip 64, which the
    // outer remainder turns into 0.
    char* elements = allocation + ((kCacheLine - start % kCacheLine) % kCacheLine);
    node->allocation = allocation;
    node->elements = elements;
    if (p.tail)
      p.tail->next = node;
    else
      p.head = node;
    p.tail = node;
    // Cancelled by the subtraction at the end, as the new records go straight onto the stack.
    p.available += p.n;
    for (int32_t i = 0; i < p.n; ++i)
      p.items[i] = elements + static_cast<size_t>(i) * p.element_size;
  } else {
    int32_t taken = 0;
    for (PoolBlock* b = p.head; b && taken < p.n; b = b->next) {
      for (int32_t i = 0; i < p.n && taken < p.n; ++i) {
        char* e = b->elements + static_cast<size_t>(i) * p.element_size;
        if (!HasMarker(e, p.marker_offset, p.marker_width, k.marker))
          continue;
        if (k.reset_on_reclaim)
          WriteMarker(e, p.marker_offset, p.marker_width, 0);
        p.items[taken++] = e;
      }
    }
    if (taken < p.n)
      return false;
  }
  p.available -= p.n;
  p.index = 0;
  return true;
}

// Ends the life of every pooled record, including those still held. The kinds need Configure again
// before Allocate, and may then take another layout.
void MemPool::FreeAll() {
  for (int kind = 0; kind < kPooledKindCount; ++kind) {
    Pool& p = pools_[kind];
    PoolBlock* b = p.head;
    while (b) {
      PoolBlock* next = b->next;
      CountedFree(b->allocation);
      CountedFree(b);
      b = next;
    }
    CountedFree(p.items);
    p.items = nullptr;
    p.head = p.tail = nullptr;
    p.index = p.n;
    p.available = 0;
  }
}

void** AllocTwoLevel(int rows, int columns, int size) {
  if (rows <= 0 || columns <= 0 || size <= 0)
    return nullptr;
  char* block = static_cast<char*>(
      CountedAlloc(static_cast<size_t>(rows) * static_cast<size_t>(columns), size));
  if (!block)
    return nullptr;
  AddRequestedBytes(static_cast<size_t>(rows) * sizeof(void*));
  void** row_ptrs = static_cast<void**>(std::calloc(rows, sizeof(void*)));
  if (!row_ptrs) {
    CountedFree(block);
    return nullptr;
  }
  // With 4 columns of 2 bytes, rows start at 0, 8 and 16. The first pointer is the block itself,
  // which FreeTwoLevel relies on, so callers must not change it.
  for (int i = 0; i < rows; ++i)
    row_ptrs[i] = block + static_cast<size_t>(i) * columns * size;
  CountTwoLevelAlloc();
  return row_ptrs;
}

void FreeTwoLevel(void** rows) {
  if (!rows)
    return;
  CountedFree(rows[0]);
  std::free(rows);
  CountTwoLevelFree();
}

MemPool& GlobalPool() {
  return EngineState::Get().global_pool;
}

ListCell* ListAppend(List* list, void* data) {
  auto* cell = static_cast<ListCell*>(GlobalPool().Allocate(9));
  if (!cell)
    return nullptr;
  cell->data = data;
  cell->next = nullptr;
  if (list->tail)
    list->tail->next = cell;
  else
    list->head = cell;
  list->tail = cell;
  ++list->count;
  return cell;
}

// Follows the links rather than the cells, so taking out the head needs no separate case. The
// cell's data is left to the caller.
bool ListRemove(List* list, ListCell* cell) {
  if (!cell || static_cast<void*>(cell) == static_cast<void*>(list))
    return false;
  ListCell** link = &list->head;
  ListCell* prev = nullptr;
  while (*link && *link != cell) {
    prev = *link;
    link = &(*link)->next;
  }
  if (!*link)
    return false;
  *link = cell->next;
  if (list->tail == cell)
    list->tail = prev;
  GlobalPool().Release(9, cell);
  --list->count;
  return true;
}

void ListClear(List* list, int free_data) {
  ListCell* c = list->head;
  while (c) {
    ListCell* next = c->next;
    if (free_data == 1)
      CountedFree(c->data);
    GlobalPool().Release(9, c);
    c = next;
  }
  list->head = list->tail = nullptr;
  list->count = 0;
}

}  // namespace mirabel
