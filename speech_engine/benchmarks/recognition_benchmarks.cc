// Recognition on the toy pack and on the seeded benchmark pack (LSTM, 4000
// states, 2000-word language-model slot, maxActive 3000): milliseconds per
// second of audio for the whole decoder and for its audio part alone (front
// end, VAD and acoustic scoring), the search's share as their ratio, and the
// memory and search figures after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/counted_alloc.h"
#include "benchmarks/bench_models.h"
#include "benchmarks/bench_util.h"
#include "decoder/decoder.h"
#include "decoder/recognition_text.h"
#include "decoder/vad_values.h"
#include "search/net.h"
#include "tools/packtool/toy_pack.h"
#include "vad/vad_channel.h"

namespace {

using namespace mirabel;  // NOLINT
using mirabel_bench::PoolBlocks;
using mirabel_bench::QuietStdout;

// The recognition models of a pack: its dictionary, lexicon and maps, and
// the network of its recognition grammar over its language model.
struct Recogniser {
  std::string pack;
  PRONDICT own_dict;
  USER own_user;
  HMMMap own_map;
  PRONDICT* dict = &own_dict;
  USER* user = &own_user;
  HMMMap* map = &own_map;
  NET net;

  std::string Section(const char* name) const { return pack + ":" + name; }
  void Load(bool read_models) {
    QuietStdout quiet;
    if (read_models &&
        (!dict->Read(Section("f_5_shurufa").c_str()) || !user->Read(Section("f_6_shurufa").c_str()) ||
         !map->Read(Section("f_3_shurufa").c_str(), Section("f_4_shurufa").c_str(), dict->phones(),
                    0))) {
      std::fprintf(stderr, "the pack's recognition models do not load\n");
      std::abort();
    }
    net.SetModels(map, &dict->phones(), dict, user);
    const int index = net.ReadLM(Section("f_a_shurufa").c_str(), "$ngram_LM_LOOP_CORE");
    if (index < 0 || !net.AttachLM(index) || net.BuildNet(-1, Section("f_1_shurufa").c_str()) < 0) {
      std::fprintf(stderr, "the pack's recognition grammar does not build\n");
      std::abort();
    }
  }
};

Recogniser& Toy() {
  static Recogniser* r = [] {
    auto* made = new Recogniser();
    packtool::ToyPackFiles files;
    std::string error;
    {
      QuietStdout quiet;
      if (!packtool::WriteToyPack(mirabel_bench::BenchTempDir(), &files, &error)) {
        std::fprintf(stderr, "toy pack: %s\n", error.c_str());
        std::abort();
      }
    }
    made->pack = files.pack;
    made->Load(true);
    return made;
  }();
  return *r;
}

Recogniser& Bench() {
  static Recogniser* r = [] {
    auto* made = new Recogniser();
    mirabel_bench::BenchModels& m = mirabel_bench::Models();
    made->pack = m.pack;
    made->dict = &m.dict;
    made->user = &m.user;
    made->map = &m.map;
    made->Load(false);
    return made;
  }();
  return *r;
}

// Toy words between short silences.
std::vector<int16_t> Speech(int seconds) {
  std::vector<packtool::ToySegment> segments = {{"sil", 0.5, 0}};
  const char* phones[] = {"a", "m", "m", "o", "o", "u", "i", "e"};
  double total = 0.5;
  for (int i = 0; total < seconds; ++i) {
    segments.push_back({phones[i % 8], 0.15, 3500.0});
    if (i % 2)
      segments.push_back({"sil", 0.2, 0});
    total += i % 2 ? 0.35 : 0.15;
  }
  std::vector<int16_t> s = packtool::ToyRecording(segments, 40.0, 9);
  s.resize(static_cast<size_t>(seconds) * 16000);
  return s;
}

void SetMsPerAudioSecond(benchmark::State& state, const char* name, double seconds) {
  state.counters[name] = benchmark::Counter(seconds * state.iterations() / 1000.0,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Feeds the recording in 8000-sample slices; with decode set, runs a decode
// step after each slice as the recognition export does.
double Run(Decoder* decoder,
           VADChannel* vad,
           const std::vector<int16_t>& s,
           bool decode,
           std::string* best = nullptr) {
  vad->Reset();
  decoder->Reset();
  // The whole recording is one utterance: no stop on a stable result.
  decoder->search().SetParam(1e8f, kStableLimit);
  const auto start = std::chrono::steady_clock::now();
  for (size_t pos = 0; pos < s.size(); pos += 8000) {
    const int n = static_cast<int>(std::min<size_t>(8000, s.size() - pos));
    const bool last = pos + n == s.size();
    vad->Detect(s.data() + pos, n, last);
    decoder->Feed(s.data() + pos, n, last);
    if (decode)
      decoder->DecodeStep();
    // The best path so far, as the partial results show it.
    SearchResult* path = best ? decoder->search().CurrentBestPath() : nullptr;
    if (path) {
      *best = path->text;
      FreeSearchResult(path);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Recognition(benchmark::State& state, Recogniser& (*pack)()) {
  Recogniser& r = pack();
  const int seconds = static_cast<int>(state.range(0));
  const std::vector<int16_t> s = Speech(seconds);
  VADChannel vad;
  vad.SetDurations(100.0f, 100.0f, 100.0f);
  ChannelVadValues values(&vad);
  Decoder decoder;
  QuietStdout quiet;
  if (!decoder.SetUp(&values, r.map, &r.net, 3000, 30000)) {
    state.SkipWithError("the decoder does not set up");
    return;
  }
  ResetAllocStats();
  double audio_only = 0.0, whole = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    audio_only += Run(&decoder, &vad, s, false);
    state.ResumeTiming();
    whole += Run(&decoder, &vad, s, true);
  }
  SetMsPerAudioSecond(state, "ms_per_audio_s", seconds);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["audio_part_ms_per_audio_s"] = audio_only * 1000.0 / iterations / seconds;
  state.counters["search_share"] = audio_only > 0 ? (whole - audio_only) / audio_only : 0.0;
  const SearchState& search = decoder.search();
  const double frames = std::max(1, decoder.audio().frames_decoded());
  state.counters["tokens_per_frame"] = search.tokens_made() / frames;
  state.counters["instances_per_frame"] = search.instances_made() / frames;
  state.counters["active_of_max"] =
      static_cast<double>(search.active_count()) / std::max(1, search.max_active());
  const AllocStats stats = GetAllocStats();
  state.counters["allocs"] = stats.alloc_count;
  state.counters["alloc_mb"] = stats.kilobytes / 1024.0;
  const double pcm_mb = seconds * 16000.0 * 2 / (1024.0 * 1024.0);
  state.counters["alloc_mb_per_pcm_mb"] = stats.kilobytes / 1024.0 / pcm_mb;
  const char* kinds[] = {"token_blocks", "instance_blocks", "cell_blocks", "node_blocks"};
  double held = 0;
  for (int k = 0; k < kPooledKindCount; ++k) {
    const Pool& p = search.pools().pool(k);
    state.counters[kinds[k]] = PoolBlocks(p);
    held += static_cast<double>(PoolBlocks(p)) * p.n * p.element_size;
  }
  state.counters["pool_mb"] = held / (1024.0 * 1024.0);
  state.counters["pool_mb_per_pcm_mb"] = held / (1024.0 * 1024.0) / pcm_mb;
}

double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What recognition on the benchmark pack's 10 s recording gives, recorded
// once: the text of the last best path the partial results showed, then the
// recognised words of the final result, and the tokens and model instances
// the search made. A change of the scorer or the search that moves a score
// across a beam changes the counts.
constexpr char kBenchPackOutcome[] =
    "0.61 0 [wizbwzbbwihcwwqcwfwcweqcwkgwxecwrfwbpcwtacwrpwnywcmwdlbwziwtbbwlwcwdbbwdqbwrzbwb"
    "owskwtbbwvlwtacwdqbwjrcwzbbwzbwwucwoecwtacwoqwjvwehbwvycwfuwddbwwqcwwycweswuycwhmcwuycwu"
    "ycwehcwexcwwacwqwwrpwpkbwpkbwdlbwrtwxewtkwjrcwziwtacwtacwdlbwzlcwujwzscwtocwqtwoqwoqwifw"
    "iqcwrpwbgwddbwuycwzscwyybwovwtrbwwxwwqcwzbbwtocwtrbwtpwuycwubcwkgwcowbrcwexcwdqbwwxwehbw"
    "oobwzbbwzbbwzbbwjvbwkcbwpuwoecwkgwehbwizbwxjbwsqcwfwcwfuwgmcwehbwjxcwftbwpkbwehbwqtwwqcw"
    "tsb] sil wizb wzbb wihc wwqc wfwc weqc wkg wxec wrf wbpc wtac wrp wny wcm wdlb wzi wtbb "
    "wlwc wdbb wdqb wrzb wbo wsk wtbb wvl wtac wdqb wjrc wzbb wzb wwuc woec wtac woq wjv "
    "wehb wvyc wfu wddb wwqc wwyc wes wuyc whmc wuyc wuyc wehc wexc wwac wqw wrp wpkb wpkb "
    "wdlb wrt wxe wtk wjrc wzi wtac wtac wdlb wzlc wuj wzsc wtoc wqt woq woq wif wiqc wrp "
    "wbg wddb wuyc wzsc wyyb wov wtrb wwx wwqc wzbb wtoc wtrb wtp wuyc wubc wkg wco wbrc "
    "wexc wdqb wwx wehb woob wzbb wzbb wzbb wjvb wkcb wpu woec wkg wehb wizb wxjb wsqc wfwc "
    "wfu wgmc wehb wjxc wftb wpkb wehb wqt wwqc wtsb ||11968454|3543606";

std::string Outcome(Decoder& decoder, const std::string& best) {
  char words[kDecoderTextSize] = {0};
  if (!RecognitionWords(decoder.text(), words, sizeof words))
    words[0] = 0;
  return best + "|" + words + "|" + std::to_string(decoder.search().tokens_made()) + "|" +
         std::to_string(decoder.search().instances_made());
}

// The recognition goal: the thread's CPU time per second of audio for the
// whole decoder on the benchmark pack, the median of the iterations, and
// whether every iteration gave the recorded outcome.
void BM_RecognitionBenchPack(benchmark::State& state) {
  Recogniser& r = Bench();
  constexpr int kSeconds = 10;
  const std::vector<int16_t> s = Speech(kSeconds);
  VADChannel vad;
  vad.SetDurations(100.0f, 100.0f, 100.0f);
  ChannelVadValues values(&vad);
  Decoder decoder;
  QuietStdout quiet;
  if (!decoder.SetUp(&values, r.map, &r.net, 3000, 30000)) {
    state.SkipWithError("the decoder does not set up");
    return;
  }
  std::vector<double> shares;
  bool same = true;
  std::string outcome;
  for (auto _ : state) {
    std::string best;
    const double start = ThreadCpuSeconds();
    Run(&decoder, &vad, s, true, &best);
    shares.push_back((ThreadCpuSeconds() - start) / kSeconds);
    outcome = Outcome(decoder, best);
    same = same && outcome == kBenchPackOutcome;
  }
  std::sort(shares.begin(), shares.end());
  state.counters["share_of_realtime"] = shares[shares.size() / 2];
  state.counters["median_of"] = static_cast<double>(shares.size());
  state.counters["worst_share_of_realtime"] = shares.back();
  state.counters["same_outcome"] = same ? 1 : 0;
  if (!same) {
    std::fprintf(stderr, "recognition on the benchmark pack gave \"%s\"\n", outcome.c_str());
    state.SkipWithError("recognition on the benchmark pack differs from the recorded outcome");
  }
}
BENCHMARK(BM_RecognitionBenchPack)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Recognition, toy, Toy)
    ->Arg(1)
    ->Arg(10)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Recognition, bench_pack, Bench)
    ->Arg(1)
    ->Arg(10)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
