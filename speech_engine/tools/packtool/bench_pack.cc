/*
 * Generates a synthetic model pack in memory and writes it to one file. WriteBenchPack builds the
 * context tree, acoustic model, dictionary, language model, grammar and user section, then hands
 * the finished bytes to a PackWriter. One generator seeded by the caller serves the tree, the
 * pronunciations and the n-grams in that order, so an extra draw early on shifts all later ones.
 * The acoustic weights come from RandomWeights, whose seed is a constant. The parts must agree on
 * numbers: the tree's leaves are the acoustic outputs.
 */
#include "tools/packtool/bench_pack.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "tools/packtool/fsn2_writer.h"
#include "tools/packtool/map_writer.h"
#include "tools/packtool/pack_writer.h"
#include "tools/packtool/prondict_writer.h"
#include "tools/packtool/user_writer.h"

namespace packtool {
namespace {

constexpr int kStates = 3;

// A split tree with exactly `leaves` answers from *next on, asking random
// questions about the left (key 0) or right (key 2) phone.
KaldiMapSource RandomTree(int leaves, int first_phone, int phones, std::mt19937& rng, int* next) {
  // Answers come out dense and depth first, yes side first. `leaves` must be at least 1, since the
  // split below takes a remainder by leaves - 1.
  if (leaves == 1)
    return KaldiMapSource::Constant((*next)++);
  // Gives 1 .. leaves - 1, so neither side is left without a leaf: with 5 leaves the remainder is
  // 0 .. 3, the yes side gets 1 .. 4 and the no side the rest.
  const int yes_leaves = 1 + static_cast<int>(rng() % static_cast<uint32_t>(leaves - 1));
  std::vector<int32_t> set;
  for (int p = first_phone; p < first_phone + phones; ++p) {
    if (rng() % 2)
      set.push_back(p);
  }
  if (set.empty())
    set.push_back(first_phone);
  const int key = rng() % 2 ? 0 : 2;
  // Two statements rather than calls inside the argument list, whose evaluation order C++ leaves
  // open; the draws and the ids taken from *next would then depend on the compiler.
  KaldiMapSource yes = RandomTree(yes_leaves, first_phone, phones, rng, next);
  KaldiMapSource no = RandomTree(leaves - yes_leaves, first_phone, phones, rng, next);
  return KaldiMapSource::Split(key, set, std::move(yes), std::move(no));
}

// Normal random weights of a fixed seed, drawn in call order.
class RandomWeights {
 public:
  explicit RandomWeights(float deviation) : rng_(1), weight_(0.0f, deviation) {}
  std::vector<float> operator()(size_t n) {
    std::vector<float> v(n);
    for (float& x : v)
      x = weight_(rng_);
    return v;
  }

 private:
  std::mt19937 rng_;
  std::normal_distribution<float> weight_;
};

// The block sizes follow from 4 cells: 16 is the g, i, f and o parts x 4 cells, and the projection
// is 4 outputs x 4 cells, also 16. The input of 360 is three frames of 120 features.
AcousticSource TinyLstm(int states) {
  RandomWeights fill(0.3f);
  AcousticSource s;
  s.kind = 2;
  s.head = std::to_string(states) + ":1:1";
  s.input_dim = 120;
  s.state_count = states;
  LstmLayerSource l;
  l.cell_dim = 4;
  l.input_dim = 360;
  l.output_dim = 4;
  l.weights = fill(16 * 360);
  l.recurrent = fill(16 * 4);
  l.bias = fill(16);
  l.i_c = fill(4);
  l.f_c = fill(4);
  l.o_c = fill(4);
  l.projection = fill(16);
  LstmLayerSource out;
  out.type = 1;
  out.input_dim = 4;
  out.output_dim = states;
  out.weights = fill(4 * static_cast<size_t>(states));
  out.bias = fill(states);
  s.lstm_layers = {l, out};
  s.mean.assign(360, 0.0f);
  s.stdvar.assign(360, 1.0f);
  s.prior.assign(states, 1.0f);
  return s;
}

}  // namespace

// Writes the index in base 26, lowest digit first: 0 gives "wa", 25 "wz", 26 "wab", 27 "wbb". A
// longer name never ends in 'a', so different indexes give different names. The index must not be
// negative.
std::string BenchPackWord(int index) {
  std::string name = "w";
  do {
    name += static_cast<char>('a' + index % 26);
    index /= 26;
  } while (index > 0);
  return name;
}

// 120 states leave 116 leaves for 8 x 3 trees, so each tree gets 4 or 5 and has real splits.
BenchPackSize SmallBenchPackSize() {
  BenchPackSize s;
  s.phones = 8;
  s.words = 60;
  s.states = 120;
  s.realistic_lstm = false;
  return s;
}

AcousticSource RealisticLstm(int kind, int states) {
  RandomWeights fill(0.03f);
  AcousticSource s;
  s.kind = kind;
  s.head = std::to_string(states) + ":1:1";
  s.input_dim = 120;
  s.state_count = states;
  int in = 360;
  // The first layer reads the 360 spliced inputs, the later ones the 512 projected outputs of the
  // layer before. 4096 is 4 x 1024 cells.
  for (int i = 0; i < 3; ++i) {
    LstmLayerSource l;
    l.cell_dim = 1024;
    l.input_dim = in;
    l.output_dim = 512;
    l.weights = fill(4096 * static_cast<size_t>(in));
    l.recurrent = fill(4096 * 512);
    l.bias = fill(4096);
    l.i_c = fill(1024);
    l.f_c = fill(1024);
    l.o_c = fill(1024);
    l.projection = fill(512 * 1024);
    s.lstm_layers.push_back(l);
    in = 512;
  }
  LstmLayerSource out;
  out.type = 1;
  out.input_dim = 512;
  out.output_dim = states;
  out.weights = fill(static_cast<size_t>(states) * 512);
  out.bias = fill(states);
  s.lstm_layers.push_back(out);
  s.mean.assign(360, 0.0f);
  s.stdvar.assign(360, 1.0f);
  s.prior.assign(states, 1.0f);
  return s;
}

// Needs a callable progress, a non-null error and at least 5 words. On false *pack_path may
// already be set, since it is stored before the file is written.
bool WriteBenchPack(const std::string& folder,
                    uint32_t seed,
                    const BenchPackSize& size,
                    const std::function<void(const std::string&)>& progress,
                    std::string* pack_path,
                    std::string* error) {
  std::mt19937 rng(seed);
  const SectionHeaderInfo info{"1.0", "zarn", "20261214"};
  // Phone ids: sil 1, sp 2, the phones 3 .. 2 + n, the placeholder last.
  const int first = 3, n = size.phones;
  PronDictSource dict;
  dict.phones = {"sil", "sp"};
  for (int p = 0; p < n; ++p)
    dict.phones.push_back("p" + std::to_string(p));
  dict.phones.push_back("*");
  const int list_count = static_cast<int>(dict.phones.size()) + 1;

  // States 0-2 silence, 3 the short pause; the rest split among the
  // (phone, state) trees.
  const int tree_leaves = size.states - 4;
  // Every (phone, state) tree needs a leaf of its own; with 8 phones that means at least 24 + 4 =
  // 28 states.
  if (tree_leaves < n * kStates) {
    *error = "too few states for the phones";
    return false;
  }
  // Indexed by phone id, which starts at 1. Slot 0 and the placeholder's slot stay null maps.
  std::vector<KaldiMapSource> centres(list_count);
  centres[1] = KaldiMapSource::Table(
      -1, {KaldiMapSource::Constant(0), KaldiMapSource::Constant(1), KaldiMapSource::Constant(2)});
  centres[2] = KaldiMapSource::Table(
      -1, {KaldiMapSource::Constant(3), KaldiMapSource::Constant(3), KaldiMapSource::Constant(3)});
  int next = 4;
  for (int p = 0; p < n; ++p) {
    std::vector<KaldiMapSource> states;
    for (int k = 0; k < kStates; ++k) {
      // Differences of rounded-down shares add up to exactly tree_leaves, so `next` ends at
      // size.states. With 116 leaves and 24 trees, tree 0 gets 4 - 0 = 4 and tree 1 gets 9 - 4 =
      // 5.
      const int index = p * kStates + k;
      const int leaves =
          tree_leaves * (index + 1) / (n * kStates) - tree_leaves * index / (n * kStates);
      states.push_back(RandomTree(leaves, first, n, rng, &next));
    }
    centres[first + p] = KaldiMapSource::Table(-1, std::move(states));
  }
  const std::string map = BuildKaldiMapSection(
      3, {0, 1, 2}, KaldiContextDependency(3, 1, KaldiMapSource::Table(1, centres)));
  progress("kaldi map: " + std::to_string(next) + " states, " + std::to_string(map.size()) +
           " bytes");

  std::string am;
  if (!BuildAcousticSection(
          size.realistic_lstm ? RealisticLstm(2, size.states) : TinyLstm(size.states), &am, error))
    return false;
  progress("acoustic model: " + std::to_string(am.size()) + " bytes");

  std::vector<std::string> words;
  std::set<std::string> seen;
  for (int w = 0; static_cast<int>(words.size()) < size.words; ++w) {
    const std::string name = BenchPackWord(w);
    const int length = 2 + static_cast<int>(rng() % 5);
    std::vector<std::string> pron;
    for (int i = 0; i < length; ++i)
      pron.push_back("p" + std::to_string(rng() % static_cast<uint32_t>(n)));
    if (!seen.insert(name).second)
      continue;
    words.push_back(name);
    dict.words.push_back({name, {pron}});
  }
  std::string prondict;
  if (!BuildPronDictSection(dict, info, &prondict, error))
    return false;
  progress("dictionary: " + std::to_string(words.size()) + " words, " +
           std::to_string(prondict.size()) + " bytes");

  // Word 0 is the unknown word; dictionary entry i is word i + 1.
  Fsn2Model model;
  model.order = 2;
  model.factor = 10.0f;
  const int count = static_cast<int>(words.size());
  // With 60 words: 0 is unknown, 1 .. 60 the dictionary, 61 the start and 62 the end, 63 in all.
  model.vocabulary = count + 3;
  model.dictionary = words;
  model.dictionary.push_back("<s>");
  model.dictionary.push_back("</s>");
  const int start = model.vocabulary - 2, end = model.vocabulary - 1;
  for (int w = 0; w < model.vocabulary; ++w)
    model.ngrams.push_back({{w}, 20.0f + static_cast<float>(rng() % 200) / 10.0f, 3.0f});
  for (int w = 1; w <= count; ++w) {
    model.ngrams.push_back({{start, w}, 15.0f, 0.0f});
    model.ngrams.push_back({{w, end}, 12.0f, 0.0f});
    std::set<int> followers;
    // The set drops repeated draws, so the loop runs until it has five different words. Its
    // ascending order also fixes which follower gets which score draw.
    while (followers.size() < 5)
      followers.insert(1 + static_cast<int>(rng() % static_cast<uint32_t>(count)));
    for (int f : followers)
      model.ngrams.push_back({{w, f}, 8.0f + static_cast<float>(rng() % 50) / 10.0f, 0.0f});
  }
  std::sort(model.ngrams.begin(), model.ngrams.end(),
            [](const NGram& a, const NGram& b) { return a.words < b.words; });
  std::string lm;
  if (!BuildFsn2Section(model, &lm, error))
    return false;
  progress("language model: " + std::to_string(model.ngrams.size()) + " n-grams, " +
           std::to_string(lm.size()) + " bytes");

  std::string grammar = "$SIL = sil ;\n$COMMAND = " + words[0] + " |\n " + words[1] + " |\n " +
                        words[2] +
                        " ;\n##\nNET_TREE_ID 0\n( $SIL_LOOP $ngram_LM_LOOP_CORE $SIL_LOOP )\n"
                        "NET_TREE_ID 1\n( $SIL_LOOP $COMMAND $SIL_LOOP )\n";
  std::string user;
  if (!BuildUserSection({{words[0], "p0 p1"}}, &user, error))
    return false;
  PackWriter pack;
  // The chain stops at the first refused section, so *error describes that one.
  if (!pack.AddSection("f_1_shurufa", MakeScrambledTextSection(grammar, info), error) ||
      !pack.AddSection("f_3_shurufa", am, error) || !pack.AddSection("f_4_shurufa", map, error) ||
      !pack.AddSection("f_5_shurufa", prondict, error) ||
      !pack.AddSection("f_6_shurufa", user, error) || !pack.AddSection("f_a_shurufa", lm, error))
    return false;
  *pack_path = folder + "/" + kBenchPackName;
  if (!pack.WriteFile(*pack_path, error, info))
    return false;
  progress("pack: " + *pack_path);
  return true;
}

}  // namespace packtool
