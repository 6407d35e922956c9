// Assessment and keyword spotting on the toy pack: real-time factors of whole
// decodes against the front end, VAD and acoustic scoring alone, the cost of
// more option contents, a reference build against a repeated one, and the
// memory of an assessment instance and of a keyword-spotting decoder from the
// counted allocations and the search pools.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/counted_alloc.h"
#include "bench_util.h"
#include "benchmarks/bench_models.h"
#include "decoder/decoder.h"
#include "lexicon/assess.h"
#include "lexicon/assess_score.h"
#include "lexicon/kws.h"
#include "search/search_state.h"
#include "tools/packtool/bench_pack.h"
#include "tools/packtool/pack_writer.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/toy_pack.h"
#include "tools/packtool/user_writer.h"
#include "vad/vad_channel.h"

namespace {

using mirabel::Assess;
using mirabel::Kws;

struct ToyAssessPack {
  std::string pack;
  packtool::ToyAssessFiles files;
  bool ok = false;
};

const ToyAssessPack& Pack() {
  static const ToyAssessPack* pack = [] {
    auto* p = new ToyAssessPack;
    std::string error;
    packtool::ToyPackFiles files;
    const std::string dir = mirabel_bench::BenchTempDir();
    p->ok = packtool::WriteToyPack(dir, &files, &error) &&
            packtool::WriteToyAssessFiles(dir, &p->files, &error);
    p->pack = files.pack;
    if (!p->ok)
      std::fprintf(stderr, "toy pack: %s\n", error.c_str());
    return p;
  }();
  return *pack;
}

std::string Section(const std::string& name) {
  return Pack().pack + ":" + name;
}

const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = {"AM", "OU", "IE", "MO"};
  return words;
}

// About |seconds| of reading: words of 0.5 s in the order AM OU IE MO.
std::vector<std::string> ReadingWords(int seconds) {
  std::vector<std::string> words;
  for (int i = 0; i < seconds * 2 - 3; ++i)
    words.push_back(Words()[static_cast<size_t>(i) % Words().size()]);
  return words;
}

std::string Text(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words)
    text += w + " ";
  return text;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool LoadAssess(Assess* a) {
  const ToyAssessPack& p = Pack();
  if (!p.ok)
    return false;
  char completion[] = "0";  // whole readings: no early end
  return a->SetParam(0, 6, p.files.english_filler.c_str()) == 0 &&
         a->SetParam(0, 20, completion) == 0 &&
         a->Initial(Section("f_5_assess").c_str(), p.files.english_user.c_str(),
                    Section("f_3_assess").c_str(), Section("f_4_assess").c_str()) == 0;
}

void BM_Assessment(benchmark::State& state) {
  mirabel_bench::QuietStdout quiet;
  Assess assess;
  if (!LoadAssess(&assess)) {
    state.SkipWithError("the toy pack does not load");
    return;
  }
  const int seconds = static_cast<int>(state.range(0));
  const std::vector<std::string> words = ReadingWords(seconds);
  const std::string text = Text(words);
  const std::vector<int16_t> s =
      packtool::ToyReadingOfWords(packtool::ToyAssessEnglish(), words, 5);
  const double audio_seconds = s.size() / 16000.0;
  std::vector<char> result(mirabel::kAssessResultSize);
  double whole = 0.0, signal = 0.0;
  std::vector<double> shares;
  for (auto _ : state) {
    state.PauseTiming();
    assess.Build(0, text.c_str(), true);
    // The signal path alone: VAD, front end and acoustic scores.
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < s.size(); at += 8000) {
      const int n = static_cast<int>(std::min<size_t>(8000, s.size() - at));
      const bool last = at + n == s.size();
      assess.vad(0).Detect(s.data() + at, n, last);
      assess.decoder(0).audio().Feed(s.data() + at, n, last);
    }
    signal += Seconds(start);
    assess.Build(1, text.c_str(), true);
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        assess.Decode(1, s.data(), static_cast<int>(s.size()), true, result.data()));
    shares.push_back(Seconds(start) / audio_seconds);
    whole += Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  const double ms_per_s = whole * 1000.0 / n / audio_seconds;
  std::sort(shares.begin(), shares.end());
  state.counters["ms_per_audio_s"] = ms_per_s;
  state.counters["signal_ms_per_audio_s"] = signal * 1000.0 / n / audio_seconds;
  state.counters["decode_to_signal"] = signal > 0 ? whole / signal : 0.0;
  state.counters["rtf"] = ms_per_s / 1000.0;
  state.counters["rtf_aim"] = 0.05;
  state.counters["share_of_realtime"] = shares[shares.size() / 2];  // the median, for the goals table
  state.counters["median_of"] = static_cast<double>(shares.size());
}
BENCHMARK(BM_Assessment)
    ->Arg(10)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

uint64_t Fnv1a(const char* text) {
  uint64_t h = 1469598103934665603ull;
  for (; *text; ++text)
    h = (h ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
  return h;
}

// The benchmark pack's assessment material: a user lexicon of nine filler
// words over the pack's phones and the filler grammar that loops over them,
// written beside the pack once.
struct BenchAssessFiles {
  std::string user, filler;
  bool ok = false;
};

const BenchAssessFiles& BenchAssess() {
  static const BenchAssessFiles* files = [] {
    auto* f = new BenchAssessFiles;
    mirabel_bench::Models();  // the pack
    std::vector<std::pair<std::string, std::string>> fillers;
    std::string grammar = "$SIL = sil ;\n$WORD = ";
    for (int i = 0; i < 9; ++i) {
      const std::string word = std::string("FILLER") + static_cast<char>('A' + i);
      fillers.push_back({word, "p" + std::to_string(30 + i) + " p" + std::to_string(39 - i)});
      grammar += word + (i < 8 ? " |\n " : " ;\n");
    }
    grammar += "##\nNET_TREE_ID 0\n( $SIL_LOOP $WORD_LOOP $SIL_LOOP )\n";
    const std::string dir = mirabel_bench::BenchTempDir();
    f->user = dir + "/bench_assess_user";
    f->filler = dir + "/bench_assess_filler";
    std::string user, error;
    const std::string filler =
        packtool::MakeScrambledTextSection(grammar, {"1.0", "zarn", packtool::kToyDate});
    f->ok = packtool::BuildUserSection(fillers, &user, &error);
    for (const auto& file : {std::make_pair(f->user, user), std::make_pair(f->filler, filler)}) {
      std::ofstream out(file.first, std::ios::binary | std::ios::trunc);
      out.write(file.second.data(), static_cast<std::streamsize>(file.second.size()));
      f->ok = f->ok && static_cast<bool>(out);
    }
    return f;
  }();
  return *files;
}

// The assessment outcome of the 200-word reading on the benchmark pack,
// recorded once as the FNV-1a hash of the result text followed by the tokens
// and model instances each of the decoder's searches made: a change of the
// scorer or the search that moves a score across a beam changes it.
constexpr uint64_t kBenchPackAssessmentHash = 14757151722749007006ull;

// The assessment goal: the thread's CPU time per second of audio for a whole
// decode of a 200-word reading on the benchmark pack (LSTM 3 x 1024, 4000
// states), the median of the iterations, and whether each gave the recorded
// result. The reading is synthesised tones, 0.3 s a word: the work per frame
// does not depend on what the audio says.
void BM_AssessmentBenchPack(benchmark::State& state) {
  const BenchAssessFiles& files = BenchAssess();
  mirabel_bench::BenchModels& models = mirabel_bench::Models();
  mirabel_bench::QuietStdout quiet;
  Assess assess;
  char completion[] = "0";  // the whole reading: no early end
  if (!files.ok || assess.SetParam(0, 6, files.filler.c_str()) != 0 ||
      assess.SetParam(0, 20, completion) != 0 ||
      assess.Initial(models.Section("f_5_shurufa").c_str(), files.user.c_str(),
                     models.Section("f_3_shurufa").c_str(),
                     models.Section("f_4_shurufa").c_str()) != 0) {
    state.SkipWithError("the benchmark pack does not load for assessment");
    return;
  }
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += packtool::BenchPackWord(i * 7 % packtool::BenchPackSize().words) + " ";
  std::vector<packtool::ToySegment> segments = {{"sil", 0.5, 0}};
  const char* const phones[] = {"a", "m", "o", "u", "e", "i"};
  for (int i = 0; i < 200; ++i) {
    segments.push_back({phones[i % 6], 0.15, 3000.0 + 500 * (i % 5)});
    segments.push_back({phones[(i + 3) % 6], 0.15, 3500.0});
  }
  segments.push_back({"sil", 0.8, 0});
  const std::vector<int16_t> s = packtool::ToyRecording(segments, 40.0, 5);
  const double audio_seconds = s.size() / 16000.0;
  std::vector<char> result(mirabel::kAssessResultSize);
  std::vector<double> shares;
  bool same = true;
  uint64_t hash = 0;
  std::string outcome;
  for (auto _ : state) {
    state.PauseTiming();
    if (assess.Build(0, text.c_str(), true) != 0) {
      state.SkipWithError("the 200-word text does not build");
      return;
    }
    state.ResumeTiming();
    const double start = ThreadCpuSeconds();
    benchmark::DoNotOptimize(
        assess.Decode(0, s.data(), static_cast<int>(s.size()), true, result.data()));
    shares.push_back((ThreadCpuSeconds() - start) / audio_seconds);
    outcome = result.data();
    for (int i = 0; i < assess.decoder(0).search_count(); ++i) {
      const mirabel::SearchState& search = assess.decoder(0).search(i);
      outcome += "|" + std::to_string(search.tokens_made()) + "|" +
                 std::to_string(search.instances_made());
    }
    hash = Fnv1a(outcome.c_str());
    same = same && hash == kBenchPackAssessmentHash;
  }
  std::sort(shares.begin(), shares.end());
  state.counters["share_of_realtime"] = shares[shares.size() / 2];
  state.counters["median_of"] = static_cast<double>(shares.size());
  state.counters["worst_share_of_realtime"] = shares.back();
  state.counters["audio_s"] = audio_seconds;
  state.counters["same_result"] = same ? 1 : 0;
  if (!same) {
    std::fprintf(stderr, "assessment on the benchmark pack: hash %llu of \"%.600s\"\n",
                 static_cast<unsigned long long>(hash), outcome.c_str());
    state.SkipWithError("assessment on the benchmark pack differs from the recorded result");
  }
}
BENCHMARK(BM_AssessmentBenchPack)->Iterations(5)->Unit(benchmark::kMillisecond);

std::string Options(int contents) {
  static const char* const kLabels = "ABCD";
  std::string text = "{\"answer\":[\"A\"],\"options\":[";
  for (int k = 0; k < contents; ++k) {
    std::string content;
    for (int w = 0; w < 4; ++w)
      content += (w ? " " : "") + Words()[static_cast<size_t>(k + w) % Words().size()];
    text += std::string(k ? "," : "") + "{\"option\":\"" + kLabels[k % 4] +
            "\",\"content\":[\"" + content + "\"]}";
  }
  return text + "]}";
}

bool LoadKws(Kws* k) {
  const ToyAssessPack& p = Pack();
  return p.ok && k->SetParam(3, p.files.english_filler.c_str()) == 0 &&
         k->Initial(Section("f_5_assess").c_str(), p.files.english_user.c_str(),
                    Section("f_3_assess").c_str(), Section("f_4_assess").c_str()) == 0;
}

void BM_KeywordSpotting(benchmark::State& state) {
  mirabel_bench::QuietStdout quiet;
  Kws kws;
  if (!LoadKws(&kws)) {
    state.SkipWithError("the toy pack does not load");
    return;
  }
  const int contents = static_cast<int>(state.range(0));
  const std::string options = Options(contents), two = Options(2);
  const std::vector<int16_t> s =
      packtool::ToyReadingOfWords(packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 6);
  const double audio_seconds = s.size() / 16000.0;
  std::vector<char> result(mirabel::kKwsResultSize);
  double many = 0.0, base = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    kws.Build(1, two.c_str());
    auto start = std::chrono::steady_clock::now();
    kws.Decode(1, s.data(), static_cast<int>(s.size()), true, result.data());
    base += Seconds(start);
    kws.Build(0, options.c_str());
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        kws.Decode(0, s.data(), static_cast<int>(s.size()), true, result.data()));
    many += Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_audio_s"] = many * 1000.0 / n / audio_seconds;
  state.counters["to_two_contents"] = base > 0 ? many / base : 0.0;
}
BENCHMARK(BM_KeywordSpotting)->Arg(2)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// A 200-word reference: the first build of a text against a build whose
// reference key is unchanged, which keeps the network.
void BM_ReferenceBuild(benchmark::State& state) {
  mirabel_bench::QuietStdout quiet;
  Assess assess;
  if (!LoadAssess(&assess)) {
    state.SkipWithError("the toy pack does not load");
    return;
  }
  std::vector<std::string> a, b;
  for (int i = 0; i < 200; ++i) {
    a.push_back(Words()[static_cast<size_t>(i) % 4]);
    b.push_back(Words()[static_cast<size_t>(i + 1) % 4]);
  }
  const std::string first = Text(a), other = Text(b);
  double fresh = 0.0, repeated = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    assess.Build(0, (state.iterations() % 2 ? first : other).c_str(), true);
    fresh += Seconds(start);
    start = std::chrono::steady_clock::now();
    assess.Build(0, (state.iterations() % 2 ? first : other).c_str(), true);
    repeated += Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_build_ms"] = fresh * 1000.0 / n;
  state.counters["repeated_build_ms"] = repeated * 1000.0 / n;
  state.counters["first_to_repeated"] = repeated > 0 ? fresh / repeated : 0.0;
}
BENCHMARK(BM_ReferenceBuild)->Unit(benchmark::kMillisecond);

// What the counted allocator and the search pools hold between two
// snapshots: allocations and requested megabytes, megabytes alive at the end
// and at the peak (over what was alive at the start), the pool blocks of each
// record kind over the given searches, and the megabytes of those blocks by
// the role of the search.
struct SearchGroup {
  const char* role;
  std::vector<mirabel::SearchState*> searches;
};

void SetMemoryCounters(benchmark::State& state,
                       const mirabel::AllocStats& start,
                       const std::vector<SearchGroup>& groups) {
  constexpr double kMiB = 1024.0 * 1024.0;
  const mirabel::AllocStats end = mirabel::GetAllocStats();
  state.counters["allocs"] = end.alloc_count - start.alloc_count;
  state.counters["alloc_mb"] = (end.kilobytes - start.kilobytes) / 1024.0;
  state.counters["live_mb"] = (end.live_bytes - start.live_bytes) / kMiB;
  state.counters["peak_mb"] = (end.peak_live_bytes - start.live_bytes) / kMiB;
  const char* const kinds[] = {"token_blocks", "instance_blocks", "cell_blocks", "node_blocks"};
  int blocks[mirabel::kPooledKindCount] = {0};
  for (const SearchGroup& g : groups) {
    double held = 0.0;
    for (mirabel::SearchState* search : g.searches) {
      for (int k = 0; k < mirabel::kPooledKindCount; ++k) {
        const mirabel::Pool& p = search->pools().pool(k);
        const int n = mirabel_bench::PoolBlocks(p);
        blocks[k] += n;
        held += static_cast<double>(n) * p.n * p.element_size;
      }
    }
    state.counters[std::string(g.role) + "_pool_mb"] = held / kMiB;
  }
  for (int k = 0; k < mirabel::kPooledKindCount; ++k)
    state.counters[kinds[k]] = blocks[k];
}

// An assessment instance of three decoders (the plug-in's three ids per
// language): after its load (0), and after a 60 s reading decoded on each
// decoder (1).
void BM_AssessmentMemory(benchmark::State& state) {
  constexpr int kDecoders = 3;
  const bool decode = state.range(0) != 0;
  const std::vector<std::string> words = ReadingWords(60);
  const std::string text = Text(words);
  const std::vector<int16_t> s =
      packtool::ToyReadingOfWords(packtool::ToyAssessEnglish(), words, 5);
  std::vector<char> result(mirabel::kAssessResultSize);
  mirabel_bench::QuietStdout quiet;
  for (auto _ : state) {
    mirabel::ResetAllocStats();
    const mirabel::AllocStats start = mirabel::GetAllocStats();
    Assess assess;
    char decoders[] = "3";
    if (assess.SetParam(0, 0, decoders) != 0 || !LoadAssess(&assess)) {
      state.SkipWithError("the toy pack does not load");
      return;
    }
    if (decode) {
      for (int d = 0; d < kDecoders; ++d) {
        char completion[] = "0";
        assess.SetParam(d, 20, completion);
        assess.Build(d, text.c_str(), true);
        assess.Decode(d, s.data(), static_cast<int>(s.size()), true, result.data());
      }
    }
    std::vector<SearchGroup> groups = {{"reference", {}}, {"check", {}}, {"filler", {}}};
    for (int d = 0; d < kDecoders; ++d) {
      for (int i = 0; i < 3; ++i)
        groups[static_cast<size_t>(i)].searches.push_back(&assess.decoder(d).search(i));
    }
    SetMemoryCounters(state, start, groups);
  }
  state.counters["audio_s"] = decode ? s.size() / 16000.0 : 0.0;
}
BENCHMARK(BM_AssessmentMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// One keyword-spotting decoder with 16 contents: what its build and a decode
// add to the loaded instance.
void BM_KeywordSpottingDecoderMemory(benchmark::State& state) {
  mirabel_bench::QuietStdout quiet;
  const std::string options = Options(16);
  const std::vector<int16_t> s =
      packtool::ToyReadingOfWords(packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 6);
  std::vector<char> result(mirabel::kKwsResultSize);
  for (auto _ : state) {
    Kws kws;
    if (!LoadKws(&kws)) {
      state.SkipWithError("the toy pack does not load");
      return;
    }
    mirabel::ResetAllocStats();
    const mirabel::AllocStats start = mirabel::GetAllocStats();
    kws.Build(0, options.c_str());
    kws.Decode(0, s.data(), static_cast<int>(s.size()), true, result.data());
    SearchGroup contents{"contents", {}};
    for (int i = 0; i < kws.decoder(0).search_count(); ++i)
      contents.searches.push_back(&kws.decoder(0).search(i));
    state.counters["searches"] = kws.decoder(0).search_count();
    SetMemoryCounters(state, start, {contents});
  }
}
BENCHMARK(BM_KeywordSpottingDecoderMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
