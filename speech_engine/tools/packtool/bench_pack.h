// The seeded benchmark pack: a realistic phone set, a kaldi context tree of
// about 4000 leaves over random left and right questions, a projected LSTM
// with the matching state count, a 2000-word dictionary, a 2-gram language
// model over it and the recognition grammar. A small size keeps the
// generator tested without the large model.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_BENCH_PACK_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_BENCH_PACK_H_

#include <cstdint>
#include <functional>
#include <string>

#include "tools/packtool/acoustic_writer.h"

namespace packtool {

constexpr char kBenchPackName[] = "bench.pack";

struct BenchPackSize {
  int phones = 40;
  int words = 2000;
  int states = 4000;           // acoustic-model outputs; the tree's leaves fill them
  bool realistic_lstm = true;  // else a tiny LSTM with the same state count
};

BenchPackSize SmallBenchPackSize();

// 3 LSTM layers of 1024 cells with 512-dimensional projection over three
// spliced frames of 120 features, random weights from a fixed seed.
AcousticSource RealisticLstm(int kind, int states = 4000);

// The name of dictionary word `index` (0 .. words - 1): "wa", "wb", ...
std::string BenchPackWord(int index);

// Writes folder/bench.pack; progress prints one line per section.
bool WriteBenchPack(const std::string& folder,
                    uint32_t seed,
                    const BenchPackSize& size,
                    const std::function<void(const std::string&)>& progress,
                    std::string* pack,
                    std::string* error);

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_BENCH_PACK_H_
