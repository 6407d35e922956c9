// Reading a recovery text back: ParseRecoveryRecords in bytes per second,
// beside one std::string::find pass for the opening tags over the same text
// (the floor: the parser finds each tag once and copies each record once).
#include <benchmark/benchmark.h>

#include <string>

#include "plugins/lumeth/recovery_parse.h"

namespace {

// |count| records as a page session leaves them: creations, renderids, URLs
// and repeated settings.
std::string RecoveryText(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string key = "vmExt_SetLivePlayerUrl_" + std::to_string(100 + i % 50);
    text += "<extensiion_recovery>" + key +
            ":{\"id\": 101, \"url\": \"rtmp://127.0.0.1/live/stream?key=abc\", \"lineid\": 0}"
            "</extensiion_recovery>";
  }
  return text;
}

void BM_FindPassOverTheText(benchmark::State& state) {
  const std::string text = RecoveryText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t found = 0;
    for (size_t at = text.find("<extensiion_recovery>"); at != std::string::npos;
         at = text.find("<extensiion_recovery>", at + 1)) {
      ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FindPassOverTheText)->Arg(100)->Arg(1000)->Arg(10000);

void BM_ParseRecoveryRecords(benchmark::State& state) {
  const std::string text = RecoveryText(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(lumeth::ParseRecoveryRecords(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseRecoveryRecords)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
