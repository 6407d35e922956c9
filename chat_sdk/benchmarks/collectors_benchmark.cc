// The requests answered as notices and the binary send, each against a
// baseline measured in the same run:
// - a binary history's completion (its last notice through the collector,
//   all under the collector's mutex) against Base64Decode of the same bytes;
// - one sweep of 1000 pending traces, and a sweep that times all of them out,
//   against one pass over a table of the same size;
// - the binary send's task and request bytes against memcpy of the content;
// - notices through the trace waiters against a bare locked table lookup.
// No engine runs, so the results the collectors post are dropped.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ChatUtils.h"
#include "alloc_counter.h"
#include "longlink/auto_buffer.h"
#include "longlink/kit_log.h"
#include "platform/base/base64.h"
#include "proto/ChatV2Pro.h"
#include "task/GetRoomBatchHistoryBinMessageTask.h"
#include "task/GetRoomHistoryBinaryMessageTask.h"
#include "task/SendRoomBinaryMessageTask.h"
#include "task/TraceWaiterHandler.h"
#include "testing/support/fake_clock.h"

namespace jw_chat {
namespace {

constexpr size_t kMessageBytes = 1024;
constexpr int kTraces = 1000;
constexpr int64_t kHistoryLimitMs = 60000;

void Quiet() {
  static const bool quiet = [] {
    base_chat::log::EnableConsole(false);
    return true;
  }();
  (void)quiet;
}

std::vector<ChatV2Pro::RecvRoomBinMessage> WireMessages(int count) {
  std::vector<ChatV2Pro::RecvRoomBinMessage> messages(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    messages[static_cast<size_t>(i)].msgId = std::to_string(i);
    messages[static_cast<size_t>(i)].roomId = "room";
    messages[static_cast<size_t>(i)].content =
        platform::base::Base64Encode(std::string(kMessageBytes, static_cast<char>(i)));
  }
  return messages;
}

ChatV2Pro::GetRoomHistoryBinMessageResp HistoryAnswer(const std::string& traceId) {
  ChatV2Pro::GetRoomHistoryBinMessageResp answer;
  answer.body.traceId = traceId;
  return answer;
}

ChatV2Pro::GetRoomHistoryBinMessageNotice HistoryNotice(const std::string& traceId, bool isEnd) {
  ChatV2Pro::GetRoomHistoryBinMessageNotice notice;
  notice.traceId = traceId;
  notice.isEnd = isEnd;
  return notice;
}

void BM_Base64DecodeAlone(benchmark::State& state) {
  const auto messages = WireMessages(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> decoded(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      decoded[i] = platform::base::Base64DecodeGroups(messages[i].content.data(),
                                                      messages[i].content.size());
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) *
                          static_cast<int64_t>(kMessageBytes));
}
BENCHMARK(BM_Base64DecodeAlone)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The history's messages arrive in one notice; the timed part is the last,
// empty notice, whose OnRecv holds the collector's mutex for its whole length
// while the trace decodes and posts.
void BM_HistoryCompletion(benchmark::State& state) {
  Quiet();
  HistoryBinaryMessageHandler handler;
  ChatV2Pro::GetRoomHistoryBinMessageNotice bulk = HistoryNotice("1", false);
  bulk.msgs = WireMessages(static_cast<int>(state.range(0)));
  const ChatV2Pro::GetRoomHistoryBinMessageNotice last = HistoryNotice("1", true);
  ChatV2Pro::GetRoomHistoryBinMessage request;
  request.roomId = "room";
  int64_t peakBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    handler.NewTrace(request, HistoryAnswer("1"), static_cast<int64_t>(GetCurrentTimeMs()));
    handler.OnRecv(bulk);
    ResetPeakLiveBytes();
    const int64_t before = LiveBytes();
    state.ResumeTiming();
    handler.OnRecv(last);
    state.PauseTiming();
    peakBytes = std::max(peakBytes, PeakLiveBytes() - before);
    state.ResumeTiming();
  }
  state.counters["peak_MB_above_start"] = static_cast<double>(peakBytes) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * state.range(0) *
                          static_cast<int64_t>(kMessageBytes));
}
BENCHMARK(BM_HistoryCompletion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The baseline of both sweeps: one pass over a table of the same size, the
// same comparisons, nothing ended.
void BM_OnePassOverTheTable(benchmark::State& state) {
  std::map<std::string, int64_t> table;
  const int64_t now = static_cast<int64_t>(GetCurrentTimeMs());
  for (int i = 0; i < kTraces; ++i)
    table.emplace(std::to_string(i), now);
  for (auto _ : state) {
    int expired = 0;
    for (const auto& entry : table) {
      const int64_t current = static_cast<int64_t>(GetCurrentTimeMs());
      expired += entry.second > current || current - entry.second > kHistoryLimitMs;
    }
    benchmark::DoNotOptimize(expired);
  }
}
BENCHMARK(BM_OnePassOverTheTable)->Unit(benchmark::kMicrosecond);

// One cycle over 1000 pending traces, none of them due.
void BM_SweepCycle(benchmark::State& state) {
  Quiet();
  HistoryBinaryMessageHandler handler;
  ChatV2Pro::GetRoomHistoryBinMessage request;
  const int64_t now = static_cast<int64_t>(GetCurrentTimeMs());
  for (int i = 0; i < kTraces; ++i)
    handler.NewTrace(request, HistoryAnswer(std::to_string(i)), now);
  for (auto _ : state)
    handler.Sweep();
  state.counters["pending"] = static_cast<double>(handler.PendingCount());
}
BENCHMARK(BM_SweepCycle)->Unit(benchmark::kMicrosecond);

// 1000 traces that time out in one sweep, each ended once. The clock stands
// still while they are registered, so the collector's own thread does not
// end them first.
void BM_MassTimeOut(benchmark::State& state) {
  Quiet();
  zarn_testing::FakeClock clock(1800000000000);
  SetChatClockForTesting(&clock);
  ChatV2Pro::GetRoomHistoryBinMessage request;
  int64_t left = 0;
  {
    HistoryBinaryMessageHandler handler;
    for (auto _ : state) {
      state.PauseTiming();
      const int64_t start = clock.NowMs();
      for (int i = 0; i < kTraces; ++i)
        handler.NewTrace(request, HistoryAnswer(std::to_string(i)), start);
      clock.Set(start + kHistoryLimitMs + 1);
      state.ResumeTiming();
      handler.Sweep();
      state.PauseTiming();
      left += static_cast<int64_t>(handler.PendingCount());
      state.ResumeTiming();
    }
  }
  SetChatClockForTesting(nullptr);
  state.counters["left_pending"] = static_cast<double>(left);
}
BENCHMARK(BM_MassTimeOut)->Unit(benchmark::kMicrosecond);

void BM_MemcpyContent(benchmark::State& state) {
  const std::string content(static_cast<size_t>(state.range(0)), 'x');
  std::string copy(content.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&copy[0], content.data(), content.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemcpyContent)->Arg(100)->Arg(4 << 10)->Arg(64 << 10);

// The task (its Base64 content built once) and its request bytes.
void BM_BinarySendRequest(benchmark::State& state) {
  Quiet();
  const std::string content(static_cast<size_t>(state.range(0)), 'x');
  const std::vector<std::string> rooms = {"room-1", "room-2"};
  for (auto _ : state) {
    SendRoomBinaryMessageTask task(rooms, "db-key", 7, content.data(),
                                   static_cast<uint32_t>(content.size()));
    base_chat::AutoBuffer out;
    base_chat::AutoBuffer extend;
    int32_t errorCode = 0;
    benchmark::DoNotOptimize(task.Req2Buf(1, nullptr, out, extend, errorCode, 0));
    benchmark::DoNotOptimize(out.Length());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BinarySendRequest)->Arg(100)->Arg(4 << 10)->Arg(64 << 10);

constexpr int kWaiters = 100;

// The baseline: the same number of lookups in a locked table of 100.
void BM_BareLockedLookup(benchmark::State& state) {
  std::mutex lock;
  std::map<std::string, int> table;
  std::vector<std::string> ids;
  for (int i = 0; i < kWaiters; ++i) {
    ids.push_back(std::to_string(i));
    table.emplace(ids.back(), i);
  }
  size_t next = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(lock);
    benchmark::DoNotOptimize(table.find(ids[next++ % ids.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLockedLookup);

// Notices, none of them the last, handed to 100 registered batch waiters.
void BM_TraceWaiterNotices(benchmark::State& state) {
  Quiet();
  TraceWaiterHandler handler;
  std::vector<std::string> ids;
  std::vector<std::shared_ptr<TraceWaiterBase>> notices;
  const int64_t now = static_cast<int64_t>(GetCurrentTimeMs());
  for (int i = 0; i < kWaiters; ++i) {
    ids.push_back(std::to_string(i));
    ChatV2Pro::GetRoomBatchHistoryBinMessageResp answer;
    answer.body.traceId = ids.back();
    ChatV2Pro::GetRoomHistoryBinMessage request;
    request.roomId = "room";
    handler.NewTraceWaiter(ids.back(),
                           std::make_shared<GetRoomBatchHistoryBinaryMsgTaskTraceWaiter>(
                               std::vector<ChatV2Pro::GetRoomHistoryBinMessage>{request}, answer,
                               now));
    ChatV2Pro::GetRoomBatchHistoryBinMessageNotice notice;
    notice.traceId = ids.back();
    notice.roomId = "room";
    notice.isEnd = false;
    notices.push_back(std::make_shared<JWTaskGetRoomBatchHistoryBinaryMsgNotice>(notice));
  }
  size_t next = 0;
  for (auto _ : state) {
    const size_t i = next++ % ids.size();
    benchmark::DoNotOptimize(handler.OnRecv(ids[i], notices[i]));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["waiters"] = static_cast<double>(handler.PendingCount());
}
BENCHMARK(BM_TraceWaiterNotices);

}  // namespace
}  // namespace jw_chat
