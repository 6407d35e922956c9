// Grammar build times on the seeded benchmark pack (2000-word language-model
// slot, kaldi tree of 4000 states): ReadLM with AttachLM, and BuildNet of the
// recognition grammar on top of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "benchmarks/bench_models.h"
#include "benchmarks/bench_util.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"
#include "search/net.h"
#include "tools/packtool/bench_pack.h"

namespace {

using namespace mirabel;  // NOLINT
using mirabel_bench::QuietStdout;

using mirabel_bench::BenchModels;
using mirabel_bench::Models;

// Each iteration starts from an empty network, so loading is timed in full. The counters report
// the last iteration's network and the shared map's product count.
void BM_ReadLmAttach(benchmark::State& state) {
  BenchModels& m = Models();
  const std::string lm = m.Section("f_a_shurufa");
  int32_t nodes = 0, links = 0;
  for (auto _ : state) {
    NET net;
    net.SetModels(&m.map, &m.dict.phones(), &m.dict, &m.user);
    QuietStdout quiet;
    const int index = net.ReadLM(lm.c_str(), "$ngram_LM_LOOP_CORE");
    if (index < 0 || !net.AttachLM(index))
      state.SkipWithError("the language model does not attach");
    // The counts are copied out before Free empties the network, and Free runs with the clock
    // stopped so that it does not count as build time.
    nodes = net.node_count();
    links = net.link_count();
    state.PauseTiming();
    net.Free();
    state.ResumeTiming();
  }
  state.counters["node_numbers"] = nodes;
  state.counters["links"] = links;
  state.counters["product_hmms"] = m.map.product_count();
}
BENCHMARK(BM_ReadLmAttach)->Unit(benchmark::kMillisecond);

// One network serves the whole run: the language model is attached once, untimed, and each
// iteration builds the grammar again on top of it.
void BM_BuildNet(benchmark::State& state) {
  BenchModels& m = Models();
  const std::string lm = m.Section("f_a_shurufa");
  const std::string grammar = m.Section("f_1_shurufa");
  NET net;
  net.SetModels(&m.map, &m.dict.phones(), &m.dict, &m.user);
  {
    // The inner block gives standard output back before the loop, where each iteration silences it
    // for itself.
    QuietStdout quiet;
    net.AttachLM(net.ReadLM(lm.c_str(), "$ngram_LM_LOOP_CORE"));
  }
  for (auto _ : state) {
    QuietStdout quiet;
    // Only a result of 2 counts as a successful build here; another value marks the benchmark as
    // failed.
    if (net.BuildNet(-1, grammar.c_str()) != 2)
      state.SkipWithError("the grammar does not build");
  }
  state.counters["slots"] = net.slot_count();
  state.counters["links"] = net.link_count();
}
BENCHMARK(BM_BuildNet)->Unit(benchmark::kMillisecond);

}  // namespace
