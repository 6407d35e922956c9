// The cost of the chat plug-in's event and call paths, each against a
// baseline measured in the same run:
// - a binary message event as a byte list written straight to text against
//   the same list built as a jsoncpp tree and written by its styled writer
//   (time and heap held at its peak), and its text size against the bytes as
//   one base64 JSON string;
// - a batch history answer (10 keys x 100 messages x 1 KiB) against the same
//   messages as the bare history array (time and heap held at its peak);
// - a "SendRoomMessage" page call through the loaded plug-in against the echo
//   plug-in's round trip.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "plugins/gimbrel/zari_event_json.h"
#include "plugins/gimbrel/zari_extension_engine.h"
#include "testing/support/fake_extension_host.h"

namespace {

using L = jw_chat::PMChatClientListener;

using Clock = std::chrono::steady_clock;

// Seconds per run of |run| over |runs| runs.
double SecondsPerRun(const std::function<void()>& run, int64_t runs) {
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < runs; ++i)
    run();
  return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(runs);
}

// The measured loop's time per run against the baseline's, over as many runs
// (at most 1000) right after it in the same process.
void ReportRatio(benchmark::State& state,
                 double measured_seconds,
                 const std::function<void()>& baseline) {
  const int64_t runs = std::max<int64_t>(1, std::min<int64_t>(state.iterations(), 1000));
  const double baseline_seconds = SecondsPerRun(baseline, runs);
  state.counters["ratio_to_baseline"] =
      measured_seconds / static_cast<double>(state.iterations()) / baseline_seconds;
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

L::PMRoomBinaryMessage Message(const std::string& bytes) {
  L::PMRoomBinaryMessage message;
  message.timestamp = 1700000000000;
  message.roomId = "room";
  message.from.nickname = "Ann";
  message.from.jwId = "u1";
  message.dbKey = "db";
  message.msgId = 1;
  message.keyMsgId = 2;
  message.content = bytes.data();
  message.length = static_cast<uint32_t>(bytes.size());
  return message;
}

void SetSizeCounters(benchmark::State& state, size_t content, size_t json) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content));
  state.counters["json_bytes_per_MB"] =
      static_cast<double>(json) * (1024.0 * 1024.0) / static_cast<double>(content);
}

// Heap held while |build| has its result alive.
size_t PeakHeap(const std::function<std::string()>& build) {
  const size_t before = mallinfo2().uordblks;
  std::string text = build();
  const size_t after = mallinfo2().uordblks;
  benchmark::DoNotOptimize(text);
  return after > before ? after - before : 0;
}

Json::Value Parsed(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

// The event's text as the plug-in writes it.
std::string ByteListEvent(const L::PMRoomBinaryMessage& message) {
  return gimbrel::EventText(
      [&](gimbrel::StyledTextWriter& w) { gimbrel::WriteRoomBinaryMessageEvent(w, message); });
}

// The event as a jsoncpp tree, one value per byte, written by the styled
// writer.
std::string TreeEvent(const L::PMRoomBinaryMessage& message) {
  Json::Value event = Parsed(ByteListEvent(Message("")));
  Json::Value list(Json::arrayValue);
  list.resize(message.length);
  for (uint32_t i = 0; i < message.length; ++i)
    list[i] = static_cast<int>(static_cast<signed char>(message.content[i]));
  event["content"] = list;
  return ems::ZariStyledText(event);
}

// The bytes as one base64 string in the same event.
std::string Base64Event(const L::PMRoomBinaryMessage& message) {
  Json::Value event = Parsed(ByteListEvent(Message("")));
  event["content"] = platform::base::Base64Encode(message.content, message.length);
  return ems::ZariStyledText(event);
}

void BM_BinaryEventByteList(benchmark::State& state) {
  const std::string bytes = Bytes(static_cast<size_t>(state.range(0)));
  const L::PMRoomBinaryMessage message = Message(bytes);
  size_t json = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::string text = ByteListEvent(message);
    json = text.size();
    benchmark::DoNotOptimize(text);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  SetSizeCounters(state, bytes.size(), json);
  const std::string base64 = Base64Event(message);
  state.counters["json_size_to_base64"] =
      static_cast<double>(json) / static_cast<double>(base64.size());
  ReportRatio(state, seconds, [&] { benchmark::DoNotOptimize(TreeEvent(message)); });
  const size_t peak = PeakHeap([&] { return ByteListEvent(message); });
  const size_t tree_peak = PeakHeap([&] { return TreeEvent(message); });
  state.counters["memory_to_tree"] =
      static_cast<double>(peak) / static_cast<double>(tree_peak ? tree_peak : 1);
}
BENCHMARK(BM_BinaryEventByteList)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

L::PMGetRoomBatchHistoryBinaryMsgResp BatchAnswer(const std::string& bytes) {
  L::PMGetRoomBatchHistoryBinaryMsgResp answer;
  for (int key = 0; key < 10; ++key) {
    L::PMRoomHistoryBinaryMessages group;
    group.dbKey = "db" + std::to_string(key);
    for (int i = 0; i < 100; ++i)
      group.messages.append(Message(bytes));
    answer.groups.append(group);
  }
  return answer;
}

void BM_BatchHistoryEvent(benchmark::State& state) {
  const std::string bytes = Bytes(1024);
  const L::PMGetRoomBatchHistoryBinaryMsgResp answer = BatchAnswer(bytes);
  // The same 1000 messages as one bare history array.
  L::PMRoomHistoryBinaryMessages flat;
  for (int i = 0; i < 1000; ++i)
    flat.messages.append(Message(bytes));
  auto nested = [&] {
    return gimbrel::EventText(
        [&](gimbrel::StyledTextWriter& w) { gimbrel::WriteBatchHistoryEvent(w, answer); });
  };
  auto bare = [&] {
    return gimbrel::EventText(
        [&](gimbrel::StyledTextWriter& w) { gimbrel::WriteHistoryMessagesEvent(w, flat); });
  };
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::string text = nested();
    benchmark::DoNotOptimize(text);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ReportRatio(state, seconds, [&] { benchmark::DoNotOptimize(bare()); });
  const size_t nested_peak = PeakHeap(nested);
  const size_t bare_peak = PeakHeap(bare);
  state.counters["text_MB"] = static_cast<double>(nested_peak) / (1024.0 * 1024.0);
  state.counters["memory_to_baseline"] =
      static_cast<double>(nested_peak) / static_cast<double>(bare_peak ? bare_peak : 1);
}
BENCHMARK(BM_BatchHistoryEvent)->Unit(benchmark::kMillisecond);

class CountingCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override { ++answers; }
  void OnSucceed(const char*, int) override { ++answers; }
  int64_t answers = 0;
};

const char kSendParams[] =
    R"({"roomIds": ["A", "B"], "msgPriority": 1, "content": "hello everyone"})";

// A page call from CallMethod to its answer through the fake host. The chat
// client is not initialised, so it answers 11 after the plug-in has read
// every parameter: the plug-in's own cost of a call, against the echo
// plug-in answering the same text.
void BM_SendRoomMessageRoundTrip(benchmark::State& state) {
  zarn_testing::FakeExtensionHost gimbrel;
  zarn_testing::FakeExtensionHost echo;
  if (gimbrel.Load(GIMBREL_PATH) != zarn_testing::FakeExtensionHost::kLoaded ||
      gimbrel.Initialize() != 0 ||
      echo.Load(ECHO_EXTENSION_PATH) != zarn_testing::FakeExtensionHost::kLoaded ||
      echo.Initialize() != 0) {
    state.SkipWithError("plug-in not loaded");
    return;
  }
  const std::string method = "SendRoomMessage";
  const std::string params = kSendParams;
  CountingCallback callback;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    gimbrel.extension()->CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                                    static_cast<int>(params.size()), &callback);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (callback.answers != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("a call was not answered once");
  ReportRatio(state, seconds, [&] {
    echo.extension()->CallMethod("echo", 4, params.c_str(), static_cast<int>(params.size()),
                                 &callback);
  });
  gimbrel.Unload();
  echo.Unload();
}
BENCHMARK(BM_SendRoomMessageRoundTrip);

}  // namespace
