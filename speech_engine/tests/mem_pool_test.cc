#include "base/mem_pool.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/counted_alloc.h"

namespace mirabel {
namespace {

class MemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAllocStats(); }
};

TEST_F(MemPoolTest, UnpooledKindComesZeroedFromTheCountedHeap) {
  struct Case {
    int kind;
    size_t size;
  };
  const Case kCases[] = {{4, 24},  {5, 8}, {6, 12}, {7, 16}, {8, 24}, {10, 8 + 2 * sizeof(void*)},
                         {11, 292}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    ResetAllocStats();
    EXPECT_EQ(ElementSize(c.kind), c.size);
    auto* e = static_cast<unsigned char*>(GlobalPool().Allocate(c.kind));
    ASSERT_NE(e, nullptr);
    for (size_t i = 0; i < c.size; ++i)
      EXPECT_EQ(e[i], 0);
    EXPECT_EQ(GetAllocStats().alloc_count, 1);
    GlobalPool().Release(c.kind, e);
    EXPECT_EQ(GetAllocStats().free_count, 1);
  }
}

// The peak is the most that was alive at once, not the sum of all requests;
// a reset restarts it from what is still alive.
TEST_F(MemPoolTest, PeakCountsTheMostAliveAtOnce) {
  constexpr size_t kMiB = 1 << 20;
  const int64_t base = GetAllocStats().live_bytes;
  void* a = CountedAlloc(kMiB, 1);
  void* b = CountedAlloc(kMiB, 1);
  ASSERT_TRUE(a && b);
  CountedFree(a);
  void* c = CountedAlloc(kMiB / 2, 1);
  ASSERT_NE(c, nullptr);
  AllocStats s = GetAllocStats();
  EXPECT_GE(s.peak_live_bytes - base, static_cast<int64_t>(2 * kMiB));
  EXPECT_LT(s.peak_live_bytes - base, static_cast<int64_t>(2 * kMiB + kMiB / 4));
  EXPECT_GE(s.live_bytes - base, static_cast<int64_t>(kMiB + kMiB / 2));
  ResetAllocStats();
  EXPECT_EQ(GetAllocStats().peak_live_bytes, s.live_bytes);
  CountedFree(b);
  CountedFree(c);
  EXPECT_EQ(GetAllocStats().live_bytes, base);
}

TEST_F(MemPoolTest, KindZeroHandsOutOneBlockThenAllocatesASecond) {
  MemPool set;
  ASSERT_TRUE(set.Configure(0, 102400));
  EXPECT_EQ(GetAllocStats().kilobytes, 102400.0 * sizeof(void*) / 1024);
  for (int i = 0; i < 102400; ++i)
    ASSERT_NE(set.Allocate(0), nullptr);
  EXPECT_EQ(GetAllocStats().alloc_count, 3);  // stack, block, node
  ASSERT_NE(set.Allocate(0), nullptr);
  EXPECT_EQ(GetAllocStats().alloc_count, 5);
}

// Releasing into a full stack marks the element; a refill with enough marked
// elements reuses them instead of allocating.
TEST_F(MemPoolTest, MarkedElementsAreReclaimedOnRefill) {
  struct Case {
    int kind;
    size_t offset;
    int width;
    int32_t marker;
  };
  const Case kCases[] = {{0, 8, 2, -100}, {1, 28, 4, 0}, {2, 0, 4, 0}, {3, 0, 4, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    MemPool set;
    const int n = 4;
    ASSERT_TRUE(set.Configure(c.kind, n));
    std::vector<char*> held;
    for (int i = 0; i < n; ++i) {
      char* e = static_cast<char*>(set.Allocate(c.kind));
      std::memset(e, 0x11, ElementSize(c.kind));
      held.push_back(e);
    }
    // Take one more so that the stack is full of items again (index 0).
    for (int i = 0; i < n; ++i)
      held.push_back(static_cast<char*>(set.Allocate(c.kind)));
    for (int i = 0; i < n; ++i)
      set.Release(c.kind, held[4 + i]);
    EXPECT_EQ(set.pool(c.kind).index, 0);
    const int before = GetAllocStats().alloc_count;
    if (c.kind == 3) {
      for (int i = 0; i < n; ++i)
        std::memset(held[i], 0, 4);  // the holder clears the word itself
    }
    for (int i = 0; i < n; ++i)
      set.Release(c.kind, held[i]);
    EXPECT_EQ(set.pool(c.kind).available, n);
    if (c.width == 2) {
      int16_t v;
      std::memcpy(&v, held[0] + c.offset, 2);
      EXPECT_EQ(v, c.marker);
    } else {
      int32_t v;
      std::memcpy(&v, held[0] + c.offset, 4);
      EXPECT_EQ(v, c.marker);
    }
    // n from the stack, then n reclaimed from the marked ones.
    for (int i = 0; i < 2 * n; ++i)
      ASSERT_NE(set.Allocate(c.kind), nullptr);
    EXPECT_EQ(GetAllocStats().alloc_count, before);
    EXPECT_EQ(set.pool(c.kind).available, 0);
  }
}

// A search gives its pools the size and marker field of this machine's
// records. A pointer-wide marker: a live record whose pointer has zero low
// bytes is never taken for a free one.
TEST_F(MemPoolTest, OwnLayoutsMarkTheirOwnField) {
  struct Cell {
    uint64_t links[2];
    void* instance;  // the marker: null only while free
  };
  MemPool set;
  const int n = 2;
  ASSERT_TRUE(set.Configure(2, n, {sizeof(Cell), offsetof(Cell, instance), 8}));
  EXPECT_EQ(set.pool(2).element_size, sizeof(Cell));
  std::vector<Cell*> cells;
  for (int i = 0; i < 6; ++i) {
    cells.push_back(static_cast<Cell*>(set.Allocate(2)));
    ASSERT_NE(cells.back(), nullptr);
    cells.back()->instance = &cells;
  }
  cells[0]->instance = reinterpret_cast<void*>(uintptr_t{1} << 32);  // live, low word 0
  set.Release(2, cells[4]);
  set.Release(2, cells[5]);  // the stack is full again
  for (int i : {1, 2, 3})
    set.Release(2, cells[i]);  // marked
  EXPECT_EQ(cells[1]->instance, nullptr);
  EXPECT_EQ(set.pool(2).available, 3);
  const int before = GetAllocStats().alloc_count;
  std::vector<void*> again;
  for (int i = 0; i < 4; ++i)
    again.push_back(set.Allocate(2));
  EXPECT_EQ(GetAllocStats().alloc_count, before) << "reclaimed, not allocated";
  EXPECT_EQ(again, (std::vector<void*>{cells[5], cells[4], cells[1], cells[2]}));
  // Layouts that cannot hold the table's record or their marker are refused,
  // and so is another layout for a configured pool.
  MemPool other;
  EXPECT_FALSE(other.Configure(1, 8, {99, 0, 8}));
  EXPECT_FALSE(other.Configure(1, 8, {128, 124, 8}));
  EXPECT_FALSE(other.Configure(1, 8, {128, 0, 3}));
  EXPECT_TRUE(other.Configure(0, 8, {24, 12, 2}));
  EXPECT_FALSE(other.Configure(0, 8, {32, 12, 2}));
  EXPECT_TRUE(other.Configure(0, 8, {24, 12, 2}));
}

TEST_F(MemPoolTest, ReleaseOfNullChangesNothing) {
  MemPool set;
  ASSERT_TRUE(set.Configure(1, 8));
  set.Release(1, nullptr);
  GlobalPool().Release(5, nullptr);
  EXPECT_EQ(set.pool(1).index, 8);
  EXPECT_EQ(set.pool(1).available, 0);
  EXPECT_EQ(GetAllocStats().free_count, 0);
}

TEST_F(MemPoolTest, FreeAllReturnsEveryBlock) {
  MemPool set;
  ASSERT_TRUE(set.Configure(2, 16));
  for (int i = 0; i < 40; ++i)
    set.Allocate(2);
  set.FreeAll();
  const AllocStats s = GetAllocStats();
  EXPECT_EQ(s.alloc_count, s.free_count);
  EXPECT_EQ(set.Allocate(2), nullptr);  // needs a new free stack first
}

TEST_F(MemPoolTest, TwoLevelArrays) {
  EXPECT_EQ(AllocTwoLevel(0, 5, 4), nullptr);
  EXPECT_EQ(AllocTwoLevel(3, 0, 4), nullptr);
  EXPECT_EQ(GetAllocStats().alloc_count, 0);
  EXPECT_EQ(GetAllocStats().two_level_count, 0);
  void** rows = AllocTwoLevel(3, 5, 4);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(static_cast<char*>(rows[2]) - static_cast<char*>(rows[0]), 40);
  FreeTwoLevel(rows);
  EXPECT_EQ(GetAllocStats().two_level_count, 1);
  EXPECT_EQ(GetAllocStats().two_level_free_count, 1);
}

TEST_F(MemPoolTest, CountTimesSizeOverflowFails) {
  EXPECT_EQ(CountedAlloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(GetAllocStats().alloc_count, 0);
  EXPECT_EQ(CountedFree(nullptr), 1);
  // The bytes line after such a request still shows what later requests asked for.
  CountedFree(CountedAlloc(1024, 1024));
  EXPECT_EQ(AllocBytesLine(GetAllocStats()), "The Alloc bytes:  1.000000 M");
}

// A streamed block is zeroed even where the heap hands back memory it wrote
// before, starts on a large page from 2 MiB up, and counts like any other.
TEST_F(MemPoolTest, StreamedBlocksAreZeroedAlignedAndCounted) {
  constexpr size_t kLargePage = size_t{2} << 20;
  // Large blocks from the heap, which keeps what it frees, instead of fresh
  // (and so zero) mappings of the system's; the defaults come back after.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  const size_t kSizes[] = {16, kLargePage - 4, kLargePage, kLargePage + 4, 3 * kLargePage + 1024};
  for (size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    void* used = CountedAlloc(bytes + 2 * kLargePage, 1);
    ASSERT_NE(used, nullptr);
    std::memset(used, 0xab, bytes + 2 * kLargePage);
    CountedFree(used);
    ResetAllocStats();
    const int64_t before = GetAllocStats().live_bytes;
    auto* block = static_cast<unsigned char*>(CountedAllocStreamed(bytes / 4, 4));
    ASSERT_NE(block, nullptr);
    if (bytes >= kLargePage) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargePage, 0u);
    }
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes / 4 * 4; ++i)
      nonzero += block[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(GetAllocStats().alloc_count, 1);
    EXPECT_EQ(GetAllocStats().kilobytes, static_cast<double>(bytes / 4 * 4) / 1024.0);
    EXPECT_GE(GetAllocStats().live_bytes - before, static_cast<int64_t>(bytes / 4 * 4));
    EXPECT_EQ(CountedFree(block), 0);
    EXPECT_EQ(GetAllocStats().free_count, 1);
    EXPECT_EQ(GetAllocStats().live_bytes, before);
  }
  EXPECT_EQ(CountedAllocStreamed(SIZE_MAX / 2, 4), nullptr);
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

TEST_F(MemPoolTest, RequestedBytesSaturateInsteadOfWrapping) {
  AddRequestedBytes(SIZE_MAX);
  AddRequestedBytes(4096);
  EXPECT_EQ(GetAllocStats().kilobytes, static_cast<double>(UINT64_MAX) / 1024.0);
}

TEST_F(MemPoolTest, ListRemoval) {
  List list;
  int a = 1, b = 2, c = 3;
  ListCell* only = ListAppend(&list, &a);
  EXPECT_FALSE(ListRemove(&list, nullptr));
  EXPECT_FALSE(ListRemove(&list, reinterpret_cast<ListCell*>(&list)));
  EXPECT_TRUE(ListRemove(&list, only));
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0);

  ListAppend(&list, &a);
  ListAppend(&list, &b);
  ListCell* last = ListAppend(&list, &c);
  ListCell* middle = list.head->next;
  EXPECT_TRUE(ListRemove(&list, last));
  EXPECT_EQ(list.tail, middle);
  EXPECT_TRUE(ListRemove(&list, list.head));
  EXPECT_EQ(list.head, middle);
  ListClear(&list, 0);
  EXPECT_EQ(list.count, 0);
  const AllocStats s = GetAllocStats();
  EXPECT_EQ(s.alloc_count, s.free_count);
}

TEST_F(MemPoolTest, StatisticsLinesByteForByte) {
  void* a = CountedAlloc(1, 1024);
  void* b = CountedAlloc(2, 1024);
  CountedFree(a);
  void** rows = AllocTwoLevel(1, 1, 1024);
  const AllocStats s = GetAllocStats();
  EXPECT_EQ(AllocCountLine(s), "The Alloc count:  3 1 0 0");
  EXPECT_EQ(FreeCountLine(s), "The Free  count:  1 0 0 0");
  EXPECT_EQ(AllocBytesLine(s), "The Alloc bytes:  0.003914 M");
  CountedFree(b);
  FreeTwoLevel(rows);
}

// Decoders on several threads share the statistics.
TEST_F(MemPoolTest, CountersAreExactUnderConcurrentUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i)
        CountedFree(CountedAlloc(1, 16));
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(GetAllocStats().alloc_count, 12000);
  EXPECT_EQ(GetAllocStats().free_count, 12000);
}

}  // namespace
}  // namespace mirabel
