// Converting a 1000-message binary history answer into the host's payload,
// against a plain deep copy of the internal payload.
#include <atomic>

#include <benchmark/benchmark.h>

#include "IMCore/PMSDKCallBack.h"

#include "alloc_counter.h"

namespace jw_chat {
namespace {

// Both benchmarks build the same answer once before the loop, then copy it or pass it to ToPublic
// and take the AllocationCount difference around that step. Each iteration overwrites the figure,
// so the counter shows the last one, not a sum.
JWCallBack::JWGetRoomHistoryBinaryMessagesResp MakeHistory() {
  JWCallBack::JWGetRoomHistoryBinaryMessagesResp resp;
  resp.dbKey = "db-key";
  for (int i = 0; i < 1000; ++i) {
    JWCallBack::JWRoomBinaryMessage message;
    message.roomId = "room-0001";
    message.from = JwIdEntity{"nickname-of-sender", "jw-id-of-sender"};
    message.dbKey = "db-key";
    message.msgId = i;
    message.keyMsgId = i;
    // The fill byte repeats: message 256 gets the same one as message 0.
    message.content.assign(256, static_cast<char>(i));
    resp.messages.push_back(message);
  }
  return resp;
}

void BM_CopyInternalHistory(benchmark::State& state) {
  const auto resp = MakeHistory();
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = AllocationCount();
    auto copy = resp;
    benchmark::DoNotOptimize(copy);
    allocations = AllocationCount() - before;
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_CopyInternalHistory);

void BM_ConvertHistory(benchmark::State& state) {
  const auto resp = MakeHistory();
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = AllocationCount();
    auto out = ToPublic(resp);
    benchmark::DoNotOptimize(out);
    // Taken before out is destroyed; freeing it is timed but cannot change the count, which only
    // operator new raises.
    allocations = AllocationCount() - before;
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ConvertHistory);

}  // namespace
}  // namespace jw_chat
