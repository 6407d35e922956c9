// Real-time factors of the signal path (milliseconds per second of audio, one
// core) for 1, 10 and 60 s recordings, and the building blocks against their
// plain baselines measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acoustic/acoustic_model.h"
#include "acoustic/acoustic_scorer.h"
#include "acoustic/cephes_math.h"
#include "acoustic/matrix_kernels.h"
#include "frontend/feature_stream.h"
#include "base/counted_alloc.h"
#include "benchmarks/bench_util.h"
#include "decoder/audio_part.h"
#include "decoder/vad_values.h"
#include "lexicon/prondict.h"
#include "search/hmm_map.h"
#include "tools/packtool/acoustic_writer.h"
#include "tools/packtool/bench_pack.h"
#include "tools/packtool/pack_writer.h"
#include "tools/packtool/toy_pack.h"
#include "vad/vad_channel.h"

namespace {

using namespace mirabel;  // NOLINT

// Speech-like audio: tone phones of 0.2 s with short gaps, so that the VAD
// stays in speech and every stage works on the whole recording.
std::vector<int16_t> Recording(int seconds) {
  std::vector<packtool::ToySegment> segments = {{"sil", 0.5, 0}};
  const char* phones[] = {"a", "m", "o", "u", "e", "i"};
  double total = 0.5;
  // Each round adds 0.25 s after the opening 0.5 s, so a 1 s recording gets two rounds. Phones
  // repeat every 6 rounds and the third value every 5, so a pair comes back only after 30.
  for (int i = 0; total < seconds; ++i) {
    segments.push_back({phones[i % 6], 0.2, 3000.0 + 500 * (i % 5)});
    segments.push_back({"sil", 0.05, 0});
    total += 0.25;
  }
  std::vector<int16_t> s = packtool::ToyRecording(segments, 40.0, 5);
  // Cuts or zero-fills to exactly 16000 samples per second, so the time factor divides by the true
  // length whatever ToyRecording returned.
  s.resize(static_cast<size_t>(seconds) * 16000);
  return s;
}

// Expects audio_seconds to be the length one iteration handles. For example, 4 iterations of 10 s
// give 0.04; over 2 s of measured time the rate is 0.02, and inverted that is 50 ms per second of
// audio.
void SetRealTimeFactor(benchmark::State& state, double audio_seconds) {
  // Rate of (audio seconds / 1000) inverted: milliseconds per second of audio.
  state.counters["ms_per_audio_s"] =
      benchmark::Counter(audio_seconds * state.iterations() / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using mirabel_bench::QuietStdout;

// Configure is done once outside the timing, while Reset starts each iteration as a new utterance,
// so every pass does the same work.
void BM_FrontEnd(benchmark::State& state) {
  const std::vector<int16_t> s = Recording(static_cast<int>(state.range(0)));
  FeatureStream stream;
  stream.Configure(packtool::kToyFeatureDim);
  for (auto _ : state) {
    stream.Reset();
    int fresh = 0;
    // Half-second slices: 16000 samples become two feeds, and only the second, where pos + n
    // reaches the size, carries the last flag. A shorter tail is fed as it is.
    for (size_t pos = 0; pos < s.size(); pos += 8000) {
      const int n = static_cast<int>(std::min<size_t>(8000, s.size() - pos));
      benchmark::DoNotOptimize(stream.Feed(s.data() + pos, n, &fresh, pos + n == s.size()));
    }
  }
  SetRealTimeFactor(state, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_FrontEnd)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_Vad(benchmark::State& state) {
  const std::vector<int16_t> s = Recording(static_cast<int>(state.range(0)));
  VADChannel vad;
  vad.SetDurations(100.0f, 100.0f, 0.8f);
  for (auto _ : state) {
    // Without the Reset, the second pass would continue from the state the first one ended in,
    // after its last slice.
    vad.Reset();
    for (size_t pos = 0; pos < s.size(); pos += 8000) {
      const int n = static_cast<int>(std::min<size_t>(8000, s.size() - pos));
      benchmark::DoNotOptimize(vad.Detect(s.data() + pos, n, pos + n == s.size()));
    }
  }
  SetRealTimeFactor(state, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_Vad)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

std::string TempFile(const std::string& name) {
  return mirabel_bench::BenchTempDir() + "/" + name;
}

// Models are written once per process and loaded once per kind.
const AcousticModel& Model(int kind, bool realistic) {
  // The table is indexed by realistic (0 or 1) and kind, so kind must be 0 to 3. An entry is
  // filled on first use and shared by the later benchmarks.
  static std::unique_ptr<AcousticModel> models[2][4];
  std::unique_ptr<AcousticModel>& m = models[realistic][kind];
  if (!m) {
    const packtool::AcousticSource source =
        realistic ? packtool::RealisticLstm(kind) : packtool::ToyAcousticSource(kind);
    std::string section, error;
    packtool::BuildAcousticSection(source, &section, &error);
    // The name holds only the kind. That is enough while kinds 0 and 1 are used as toy models and
    // 2 and 3 as realistic ones; the same kind in both forms would write to one path.
    const std::string path = TempFile("am" + std::to_string(kind));
    packtool::WriteBytes(path, section, &error);
    m.reset(new AcousticModel());
    QuietStdout quiet;
    m->Load(path.c_str(), 3, nullptr);  // the assessment path's frame skip
  }
  return *m;
}

// The kind and realistic arguments come from the BENCHMARK_CAPTURE lines below, the seconds from
// Arg. Features are random rather than taken from audio, so only the scorer is timed.
void BM_Scoring(benchmark::State& state, int kind, bool realistic) {
  const int seconds = static_cast<int>(state.range(0));
  const AcousticModel& model = Model(kind, realistic);
  const int d = model.input_dim();
  const int frames = seconds * 100;
  // A fixed seed gives the same features in every run, which keeps the timings comparable.
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> v(0.0f, 20.0f);
  // Batches step by 32 frames, so for 100 frames the fourth starts at 96 and runs past the end.
  // The 64 spare frames give it values to read.
  std::vector<float> features(static_cast<size_t>(frames + 64) * d);
  for (float& x : features)
    x = v(rng);
  // The statistics are cleared just before the scorer is made and read just after, so both
  // allocation counters describe its construction and not the scoring.
  ResetAllocStats();
  std::unique_ptr<AcousticScorer> scorer;
  {
    QuietStdout quiet;
    scorer.reset(new AcousticScorer(model));
  }
  const AllocStats made = GetAllocStats();
  // Room for one batch of 32 rows. Every batch overwrites it, as only the time matters here.
  std::vector<float> rows(32 * static_cast<size_t>(model.state_count()));
  {
    QuietStdout quiet;  // the DNN kinds print a line per batch
    for (auto _ : state) {
      // Clears what the scorer carries from batch to batch, so each iteration scores the recording
      // from its beginning.
      scorer->Reset();
      for (int f = 0; f < frames; f += 32)
        scorer->ScoreBatch(features.data() + static_cast<size_t>(f) * d, d, rows.data());
      benchmark::DoNotOptimize(rows.data());
    }
  }
  SetRealTimeFactor(state, seconds);
  state.counters["scorer_allocs"] = made.alloc_count;
  state.counters["scorer_bytes"] = made.kilobytes * 1024;
}
BENCHMARK_CAPTURE(BM_Scoring, toy_dnn_kind0, 0, false)
    ->Arg(1)
    ->Arg(10)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scoring, toy_dnn_kind1, 1, false)
    ->Arg(1)
    ->Arg(10)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond);
// Iterations(1) fixes the count, so the library does not repeat these runs until its minimum time
// is reached.
BENCHMARK_CAPTURE(BM_Scoring, lstm_3x1024_kind2, 2, true)
    ->Arg(1)
    ->Arg(10)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Scoring, lstm_3x1024_kind3, 3, true)
    ->Arg(1)
    ->Arg(10)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Counts only the processor time of the calling thread, so waiting and other threads' work are
// left out. A reading of 2 s and 500000000 ns gives 2.5.
double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The realistic 3 x 1024 LSTM on one core: the scorer's CPU time over the
// audio's length (the real-time factor), and the share of that time the
// matrix products alone take, timed in the same run with the shapes and
// counts one batch asks for.
void BM_RealisticLstmScoring(benchmark::State& state) {
  constexpr int kSeconds = 3;
  const AcousticModel& model = Model(2, true);
  const int d = model.input_dim();
  const int frames = kSeconds * 100;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> v(0.0f, 20.0f);
  std::vector<float> features(static_cast<size_t>(frames + 64) * d);
  for (float& x : features)
    x = v(rng);
  AcousticScorer scorer(model);
  std::vector<float> rows(32 * static_cast<size_t>(model.state_count()));
  // The number of input columns the scorer uses per batch; the bare products below are given the
  // same number.
  const int k = scorer.input_frames();
  // One width serves as the column stride of both buffers, so it has to be the largest dimension
  // in use. The 4 * cell_dim term is there because an LSTM layer's products write that many rows.
  int widest = model.mean_size();
  for (const AcousticLayer& l : model.layers())
    widest = std::max({widest, l.input_dim, l.output_dim, 4 * l.cell_dim});
  // A small constant that is not zero keeps the products on ordinary numbers.
  std::vector<float> in(static_cast<size_t>(widest) * k, 0.01f);
  std::vector<float> out(static_cast<size_t>(widest) * k);
  // The recurrent output goes to its own buffer: fed back, its values would
  // shrink into denormals and time the processor's slow path instead.
  std::vector<float> recurrent_out(static_cast<size_t>(widest));
  int batches = 0;
  double scoring_seconds = 0;
  double product_seconds = 0;
  std::vector<double> shares;
  for (auto _ : state) {
    double start = ThreadCpuSeconds();
    scorer.Reset();
    for (int f = 0; f < frames; f += 32, ++batches)
      scorer.ScoreBatch(features.data() + static_cast<size_t>(f) * d, d, rows.data());
    benchmark::DoNotOptimize(rows.data());
    // CPU seconds per second of audio: 1.5 s spent on the 3 s recording gives 0.5, and a value
    // below 1 is faster than real time.
    shares.push_back((ThreadCpuSeconds() - start) / kSeconds);
    scoring_seconds += ThreadCpuSeconds() - start;
    start = ThreadCpuSeconds();
    // Repeats the scorer's batch count: 300 frames in steps of 32 make 10 rounds, starting at 0
    // and ending at 288.
    for (int b = 0; b < frames; b += 32) {
      for (const AcousticLayer& l : model.layers()) {
        // Layers of another type than 2 have no recurrent part, so one product with a row per
        // state stands for them.
        if (l.type != 2) {
          BlockProduct(l.weights.data(), model.state_count(), l.input_dim, in.data(), widest, k,
                       out.data());
          continue;
        }
        BlockProduct(l.weights.data(), 4 * l.cell_dim, l.input_dim, in.data(), widest, k,
                     out.data());
        // The input product takes all k columns at once, but the recurrent and projection products
        // go one column at a time, because in an LSTM each step needs the output of the step
        // before.
        for (int t = 0; t < k; ++t) {
          PanelMatVec(l.recurrent.data(), 4 * l.cell_dim, l.output_dim, in.data(), out.data());
          PanelMatVec(l.projection.data(), l.output_dim, l.cell_dim, out.data(),
                 recurrent_out.data());
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
    product_seconds += ThreadCpuSeconds() - start;
  }
  // Sorting puts the median in the middle: with 5 iterations it is element 2, which a single slow
  // run does not move.
  std::sort(shares.begin(), shares.end());
  state.counters["share_of_realtime"] = shares[shares.size() / 2];  // the median
  state.counters["median_of"] = static_cast<double>(shares.size());
  // This ratio uses the sums over all iterations, unlike the median above. The batch counter is a
  // total too: 10 per iteration, so 50 for five.
  state.counters["products_share_of_scoring"] = product_seconds / scoring_seconds;
  state.counters["batches"] = batches;
}
BENCHMARK(BM_RealisticLstmScoring)->Iterations(5)->Unit(benchmark::kMillisecond);

// Front end, VAD and acoustic scoring as a decoder's audio part runs them,
// in 8000-sample feeds on the toy pack: the baseline the search's share is
// measured against.
struct ToyModels {
  PRONDICT dict;
  HMMMap map;
  ToyModels() {
    packtool::ToyPackFiles files;
    std::string error;
    QuietStdout quiet;
    // The conditions run left to right and stop at the first failure: the pack must exist before
    // the dictionary is read, and the map needs the dictionary's phones.
    if (!packtool::WriteToyPack(mirabel_bench::BenchTempDir(), &files, &error) ||
        !dict.Read((files.pack + ":f_5_assess").c_str()) ||
        !map.Read((files.pack + ":f_3_assess").c_str(), (files.pack + ":f_4_assess").c_str(),
                  dict.phones(), 3)) {
      std::fprintf(stderr, "toy pack: %s\n", error.c_str());
      std::abort();
    }
  }
};

// The models are made on the first call and kept for the later lengths. values refers to vad and
// audio to values, so they are declared in that order and destroyed in reverse.
void BM_AudioPart(benchmark::State& state) {
  static ToyModels* models = new ToyModels();
  const std::vector<int16_t> s = Recording(static_cast<int>(state.range(0)));
  VADChannel vad;
  vad.SetDurations(100.0f, 100.0f, 0.8f);
  ChannelVadValues values(&vad);
  AudioPart audio;
  int32_t growth = 0;
  {
    QuietStdout quiet;
    audio.SetUp(&values, &models->map);
    // This first Reset configures the front end and makes the buffers before the timing starts;
    // the ones inside the loop find them in place.
    audio.Reset();
    for (auto _ : state) {
      vad.Reset();
      audio.Reset();
      // Set back for every pass, so the counter shows the last utterance alone and not the sum of
      // the iterations.
      growth = 0;
      for (size_t pos = 0; pos < s.size(); pos += 8000) {
        const int n = static_cast<int>(std::min<size_t>(8000, s.size() - pos));
        const bool last = pos + n == s.size();
        // The VAD must see a slice before the audio part does, because Feed reads the speech start
        // from it to decide whether to hold or process the samples.
        vad.Detect(s.data() + pos, n, last);
        const int32_t before = GetAllocStats().alloc_count;
        audio.Feed(s.data() + pos, n, last);
        growth += GetAllocStats().alloc_count - before;
      }
    }
  }
  SetRealTimeFactor(state, static_cast<double>(state.range(0)));
  state.counters["frames_scored"] = audio.next_frame_to_score();
  // The audio part's own allocations (the VAD's band records come from the
  // counted heap by design).
  state.counters["audio_allocs_per_utterance"] = growth;
}
BENCHMARK(BM_AudioPart)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

// The LSTM input projection of a batch: 4096 x 512 weights by 512 x 8
// inputs, Eigen against plain loops.
void BM_ProjectionEigen(benchmark::State& state) {
  using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const RowMatrix w = RowMatrix::Random(4096, 512);
  const Eigen::MatrixXf x = Eigen::MatrixXf::Random(512, 8);
  Eigen::MatrixXf y(4096, 8);
  for (auto _ : state) {
    // noalias() lets Eigen write the product straight into y; without it a temporary matrix would
    // be allocated and copied each time.
    y.noalias() = w * x;
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_ProjectionEigen);

// Does the same 4096 * 512 * 8 = 16777216 multiply-adds as the Eigen version, with weights stored
// by row and inputs and outputs by column.
void BM_ProjectionLoops(benchmark::State& state) {
  std::vector<float> w(4096 * 512, 0.5f), x(512 * 8, 0.25f), y(4096 * 8);
  for (auto _ : state) {
    for (int t = 0; t < 8; ++t) {
      const float* xt = &x[static_cast<size_t>(t) * 512];
      for (int r = 0; r < 4096; ++r) {
        const float* row = &w[static_cast<size_t>(r) * 512];
        float s = 0.0f;
        for (int c = 0; c < 512; ++c)
          s += row[c] * xt[c];
        // Outputs lie column after column: t = 1, r = 2 lands at 4098.
        y[static_cast<size_t>(t) * 4096 + r] = s;
      }
    }
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_ProjectionLoops);

// The fixed seed gives the grouped and the standard version of a function the same 4000 inputs, so
// their times can be compared directly.
std::vector<float> Values(float lo, float hi) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(4000);
  for (float& x : v)
    x = d(rng);
  return v;
}

void BM_ExpGrouped(benchmark::State& state) {
  // The range stays where float results are normal numbers: exp(-60) is about 9e-27, far above the
  // smallest normal float.
  const std::vector<float> in = Values(-60.0f, 0.0f);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    ExpGrouped(in.data(), out.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ExpGrouped);

void BM_ExpStandard(benchmark::State& state) {
  const std::vector<float> in = Values(-60.0f, 0.0f);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    // The baseline goes through double and back for each value, one call at a time.
    for (size_t i = 0; i < in.size(); ++i)
      out[i] = static_cast<float>(std::exp(static_cast<double>(in[i])));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ExpStandard);

void BM_LogGrouped(benchmark::State& state) {
  // The lower bound above zero keeps every logarithm finite. The draw is uniform, so about nine in
  // ten values lie above 0.1 and tiny ones are rare.
  const std::vector<float> in = Values(1e-20f, 1.0f);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    LogGrouped(in.data(), out.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LogGrouped);

void BM_LogStandard(benchmark::State& state) {
  const std::vector<float> in = Values(1e-20f, 1.0f);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i)
      out[i] = static_cast<float>(std::log(static_cast<double>(in[i])));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LogStandard);

}  // namespace
