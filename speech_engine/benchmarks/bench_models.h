// The seeded benchmark pack, generated once per process into the benchmarks'
// folder, with its recognition models read once; they live until the
// process ends.
#ifndef SPEECH_ENGINE_BENCHMARKS_BENCH_MODELS_H_
#define SPEECH_ENGINE_BENCHMARKS_BENCH_MODELS_H_

#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchmarks/bench_util.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"
#include "tools/packtool/bench_pack.h"

namespace mirabel_bench {

// The pack must be written first, since Section() builds names from its path, and dict must be
// read before map, which takes its phones.
struct BenchModels {
  std::string pack;
  mirabel::PRONDICT dict;
  mirabel::USER user;
  mirabel::HMMMap map;

  BenchModels() {
    std::string error;
    const auto progress = [](const std::string& line) {
      std::fprintf(stderr, "packtool: %s\n", line.c_str());
    };
    if (!packtool::WriteBenchPack(BenchTempDir(), 7, packtool::BenchPackSize(), progress, &pack,
                                  &error)) {
      std::fprintf(stderr, "benchmark pack: %s\n", error.c_str());
      std::abort();
    }
    // Only standard output is silenced, and only for the reads, so failure messages on stderr
    // still show.
    QuietStdout quiet;
    if (!dict.Read(Section("f_5_shurufa").c_str()) || !user.Read(Section("f_6_shurufa").c_str()) ||
        !map.Read(Section("f_3_shurufa").c_str(), Section("f_4_shurufa").c_str(), dict.phones(),
                  0)) {
      std::fprintf(stderr, "benchmark pack does not load\n");
      std::abort();
    }
  }
  std::string Section(const char* name) const { return pack + ":" + name; }
};

// The first call pays for generating and loading, so benchmarks take the reference before their
// timed loop. The object is never deleted, so no model destructor runs at exit.
inline BenchModels& Models() {
  static BenchModels* models = new BenchModels();
  return *models;
}

}  // namespace mirabel_bench

#endif  // SPEECH_ENGINE_BENCHMARKS_BENCH_MODELS_H_
