// TARS encode and decode speed of a binary room message, with allocations per
// decode, against a memcpy of the same bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "proto/ChatV2ProRoomBin.h"

namespace {

std::atomic<int64_t> g_allocations{0};

}  // namespace

// Kept out of line so the compiler never pairs the malloc inside with a
// delete expression elsewhere.
__attribute__((noinline)) void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

ChatV2Pro::RecvRoomBinMessage Message(size_t contentBytes) {
  ChatV2Pro::RecvRoomBinMessage m;
  m.msgId = "1234567890123";
  m.timestamp = 1618372800123;
  m.roomId = "room-42";
  m.from.jwId = "teacher-1";
  m.from.nickname = "Teacher";
  m.dbKey = "db-key-7";
  m.keyMsgId = "1234567890000";
  m.content.assign(contentBytes, 'Q');
  m.unitSeqId = 77;
  m.unitPrevSeqId = 76;
  return m;
}

std::string Encoded(size_t contentBytes) {
  std::string bytes, error;
  platform::tars::Encode(Message(contentBytes), &bytes, &error);
  return bytes;
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const std::string source = Encoded(static_cast<size_t>(state.range(0)));
  std::vector<char> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_TarsEncode(benchmark::State& state) {
  const ChatV2Pro::RecvRoomBinMessage message = Message(static_cast<size_t>(state.range(0)));
  std::string bytes, error;
  for (auto _ : state) {
    bytes.clear();
    platform::tars::Encode(message, &bytes, &error);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_TarsDecode(benchmark::State& state) {
  const std::string bytes = Encoded(static_cast<size_t>(state.range(0)));
  std::string error;
  int64_t allocations = 0;
  for (auto _ : state) {
    ChatV2Pro::RecvRoomBinMessage decoded;
    const int64_t before = g_allocations.load(std::memory_order_relaxed);
    int result = platform::tars::Decode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), &decoded, &error);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(decoded.content.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["allocs_per_decode"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

#define CONTENT_SIZES Arg(100)->Arg(4 << 10)->Arg(64 << 10)
BENCHMARK(BM_MemcpyBaseline)->CONTENT_SIZES;
BENCHMARK(BM_TarsEncode)->CONTENT_SIZES;
BENCHMARK(BM_TarsDecode)->CONTENT_SIZES;

}  // namespace
