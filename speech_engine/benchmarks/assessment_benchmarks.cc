// Assessment and keyword spotting on the toy pack: real-time factors of whole
// decodes against the front end, VAD and acoustic scoring alone, the cost of
// more option contents, a reference build against a repeated one, and the
// memory of an assessment instance and of a keyword-spotting decoder from the
// counted allocations and the search pools.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/counted_alloc.h"
#include "bench_util.h"
#include "decoder/decoder.h"
#include "lexicon/assess.h"
#include "lexicon/assess_score.h"
#include "lexicon/kws.h"
#include "search/search_state.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/toy_pack.h"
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
    whole += Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  const double ms_per_s = whole * 1000.0 / n / audio_seconds;
  state.counters["ms_per_audio_s"] = ms_per_s;
  state.counters["signal_ms_per_audio_s"] = signal * 1000.0 / n / audio_seconds;
  state.counters["decode_to_signal"] = signal > 0 ? whole / signal : 0.0;
  state.counters["rtf"] = ms_per_s / 1000.0;
  state.counters["rtf_aim"] = 0.05;
  state.counters["share_of_realtime"] = ms_per_s / 1000.0;  // for the goals table
}
BENCHMARK(BM_Assessment)->Arg(10)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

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
