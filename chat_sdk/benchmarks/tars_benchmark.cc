// TARS encode and decode speed of a binary room message, with allocations per
// decode, against a memcpy of the same bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "proto/ChatV2ProRoomBin.h"

namespace {

// Measures how fast a binary room message is turned into TARS bytes and back, for three content
// sizes. One builder makes the message from fixed values and a content length, so equal sizes give
// equal input in each benchmark. The encoder works on that message directly, while the decoder and
// the memcpy baseline start from its encoded bytes. Throughput is based on the encoded size, so
// the three figures can be compared.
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
    // Makes the copied bytes count as observed, so the compiler can't drop the memcpy as a dead
    // store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_TarsEncode(benchmark::State& state) {
  const ChatV2Pro::RecvRoomBinMessage message = Message(static_cast<size_t>(state.range(0)));
  std::string bytes, error;
  for (auto _ : state) {
    // Clearing normally keeps the capacity, so later passes can write into storage obtained
    // earlier instead of growing the string again.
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
    // Read after the object is constructed, so allocations made by its constructor stay out of the
    // count; its construction and destruction are still part of the measured time.
    const int64_t before = AllocationCount();
    int result = platform::tars::Decode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), &decoded, &error);
    allocations += AllocationCount() - before;
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(decoded.content.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["allocs_per_decode"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// Expands to chained calls after the arrow, giving the benchmarks the same sizes: 100, 4096 and
// 65536 content bytes.
#define CONTENT_SIZES Arg(100)->Arg(4 << 10)->Arg(64 << 10)
BENCHMARK(BM_MemcpyBaseline)->CONTENT_SIZES;
BENCHMARK(BM_TarsEncode)->CONTENT_SIZES;
BENCHMARK(BM_TarsDecode)->CONTENT_SIZES;

}  // namespace
