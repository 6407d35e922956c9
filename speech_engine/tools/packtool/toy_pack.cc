/*
 * Generates a tiny speech model whose parts fit together by construction. One static phone table
 * gives every phone its id and, for tone phones, a mel channel and frequency; the dictionary,
 * state maps, network weights and test recordings are all derived from it. A recording plays a
 * phone's tone, the network has a hidden unit watching that tone's channel, and the maps lead from
 * the phone to the states this unit drives. WriteToyPack builds the sections in memory, then
 * writes the pack and after it the recordings. Changing the order of the phone table renumbers ids
 * and states throughout.
 */
#include "tools/packtool/toy_pack.h"

#include <algorithm>
#include <cmath>

#include "tools/packtool/fsn2_writer.h"
#include "tools/packtool/pack_writer.h"
#include "tools/packtool/prondict_writer.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/user_writer.h"

namespace packtool {
namespace {

// A mel channel's centre frequency, moved to the nearest FFT bin (31.25 Hz)
// so that the tone's energy stays in that channel.
double ChannelFrequency(int channel) {
  // Channel centres are spaced evenly on the mel scale from 0 to 8000 Hz, so channel c sits at c /
  // (kToyChannels + 1) of the range; the exp line turns mel back into Hz. The rounding then moves
  // 1010 Hz, for instance, to bin 32, which is 1000 Hz.
  const double mhi = 1127.0 * std::log(1.0 + 8000.0 / 700.0);
  const double mel = static_cast<double>(channel) / (kToyChannels + 1) * mhi;
  const double f = 700.0 * (std::exp(mel / 1127.0) - 1.0);
  return std::round(f / 31.25) * 31.25;
}

constexpr double kThreshold = 19.0;  // log mel energy between noise and tone
// Weight of the watched channel. With the threshold of 19, a value of 21 gives a unit the input 2
// * 21 - 38 = 4, and 17 gives -4.
constexpr float kSlope = 2.0f;

struct Word {
  std::string word;
  std::vector<std::vector<std::string>> prons;
};

// The order is free because the dictionary writer sorts, but a word may stand here only once and
// must use names from ToyPhones; otherwise the writer returns an error.
std::vector<Word> DictionaryWords() {
  return {
      {"a", {{"a"}}},
      {"e", {{"e"}}},
      {"i", {{"i"}}},
      {"o", {{"o"}}},
      {"u", {{"u"}}},
      {"m", {{"m"}}},
      {"am", {{"a", "m"}}},
      {"ma", {{"m", "a"}}},
      {"mo", {{"m", "o"}}},
      {"om", {{"o", "m"}}},
      {"ou", {{"o", "u"}}},
      {"ie", {{"i", "e"}}},
      {"ue", {{"u", "e"}}},
      {"em", {{"e", "m"}, {"e", "m", "a"}}},
      {"1", {{"i"}}},
      {"2", {{"u", "o"}}},
      {"3", {{"e", "i"}}},
      {"你", {{"m", "i"}}},
      {"好", {{"o", "u"}, {"a", "u"}}},
      {"中", {{"a", "m"}}},
  };
}

}  // namespace

// Ids follow the position in the table, starting at 1. The tone phones get ids 3 to 8 and channels
// 6, 12, 18, 24, 30 and 36, so "a" is id 3 on channel 6 and "m" is id 8 on channel 36. Channel 0
// marks the phones without a tone, and other functions here test for it.
const std::vector<ToyPhone>& ToyPhones() {
  static const std::vector<ToyPhone> phones = [] {
    std::vector<ToyPhone> p = {{"sil", 1, 0, 0.0}, {"sp", 2, 0, 0.0}};
    const char* names[] = {"a", "e", "i", "o", "u", "m"};
    for (int i = 0; i < 6; ++i) {
      const int channel = 6 + 6 * i;
      p.push_back({names[i], 3 + i, channel, ChannelFrequency(channel)});
    }
    return p;
  }();
  return phones;
}

// Returns null for names outside the table, "*" included. The pointer stays valid because the
// table is never changed after it is built.
const ToyPhone* FindToyPhone(const std::string& name) {
  for (const ToyPhone& p : ToyPhones()) {
    if (p.name == name)
      return &p;
  }
  return nullptr;
}

// The dictionary writer numbers phones by position, so this order must match the ids in ToyPhones.
// The final "*" becomes id 9 and has no entry in that table, hence no states of its own.
std::vector<std::string> ToyPhoneListNames() {
  std::vector<std::string> names;
  for (const ToyPhone& p : ToyPhones())
    names.push_back(p.name);
  names.push_back("*");
  return names;
}

// Eight phones and the extra block of the split phone make nine blocks of kToyStatesPerPhone
// states.
int ToyStateCount() {
  return ToySplitFirstState() + kToyStatesPerPhone;
}

// Blocks follow one another in id order: phone 1 starts at state 0, phone 3 at 2 *
// kToyStatesPerPhone.
int ToyFirstState(int phone_id) {
  return (phone_id - 1) * kToyStatesPerPhone;
}

int ToySplitFirstState() {
  return static_cast<int>(ToyPhones().size()) * kToyStatesPerPhone;
}

// The reference that both maps must reproduce. Only the left neighbour matters, and only for the
// split phone. Centre 0, the "*" id 9 and states out of range give -1, while any left value other
// than the split one gives the plain state.
int ToyPdf(int left, int centre, int right, int state) {
  (void)right;
  const int tones = static_cast<int>(ToyPhones().size());
  if (centre < 1 || centre > tones || state < 0 || state >= kToyStatesPerPhone)
    return -1;
  if (centre == FindToyPhone(kToySplitPhone)->id && left == FindToyPhone(kToySplitLeft)->id)
    return ToySplitFirstState() + state;
  return ToyFirstState(centre) + state;
}

// Both maps give ToyPdf: the binary tree through one left-context question
// whose answers continue at nodes below the phone's root, the kaldi tree
// through a table on the centre phone, a split on the left phone and tables
// on the state.
BinaryMapSource ToyBinaryMap() {
  // One more than the nine list names, so that the tables can be indexed directly by ids 0 to 9.
  const int list_count = static_cast<int>(ToyPhoneListNames().size()) + 1;
  const int split = FindToyPhone(kToySplitPhone)->id;
  BinaryMapSource m;
  m.sp_state = static_cast<int16_t>(ToyFirstState(FindToyPhone("sp")->id));
  m.sil_states = {0, 1, 2};
  m.questions.push_back({1, {static_cast<uint8_t>(FindToyPhone(kToySplitLeft)->id)}});
  // Roots start out at 0, so ids 0 and 9, which the loop below does not visit, keep pointing at
  // this node. It therefore has to be pushed first.
  m.nodes.push_back({-1, 0, 0});  // phones without states of their own
  m.roots.assign(static_cast<size_t>(list_count) * kToyStatesPerPhone, 0);
  for (const ToyPhone& p : ToyPhones()) {
    for (int k = 0; k < kToyStatesPerPhone; ++k) {
      // The size before the push is the index of the node about to be added, so this line must
      // come ahead of the push_back calls.
      m.roots[k + p.id * kToyStatesPerPhone] = static_cast<int32_t>(m.nodes.size());
      const int16_t plain = static_cast<int16_t>(ToyFirstState(p.id) + k);
      if (p.id == split) {
        // A root that asks the question is followed directly by its two leaves, first the plain
        // state and then the extra one. The three belong together, so nothing may be pushed
        // between them.
        m.nodes.push_back({0, -1, -2});
        m.nodes.push_back({-1, plain, plain});
        const int16_t extra = static_cast<int16_t>(ToySplitFirstState() + k);
        m.nodes.push_back({-1, extra, extra});
      } else {
        m.nodes.push_back({-1, plain, plain});
      }
    }
  }
  return m;
}

KaldiMapSource ToyKaldiMap() {
  const int list_count = static_cast<int>(ToyPhoneListNames().size()) + 1;
  const int split = FindToyPhone(kToySplitPhone)->id;
  // Indexed by phone id. The slots of ids 0 and 9 stay default-constructed, as those phones have
  // no states.
  std::vector<KaldiMapSource> centres(list_count);
  for (const ToyPhone& p : ToyPhones()) {
    // Builds a table keyed on the state (-1) whose answer k is the constant first + k.
    auto states = [](int first) {
      std::vector<KaldiMapSource> answers;
      for (int k = 0; k < kToyStatesPerPhone; ++k)
        answers.push_back(KaldiMapSource::Constant(first + k));
      return KaldiMapSource::Table(-1, answers);
    };
    // With the split phone in the centre, a left neighbour in the set gives the states of the
    // extra block and any other neighbour the plain ones. Position 0 is the left phone and
    // position 1 the centre.
    if (p.id == split)
      centres[p.id] =
          KaldiMapSource::Split(0, {FindToyPhone(kToySplitLeft)->id}, states(ToySplitFirstState()),
                                states(ToyFirstState(p.id)));
    else
      centres[p.id] = states(ToyFirstState(p.id));
  }
  return KaldiMapSource::Table(1, centres);
}

// A name outside the phone table becomes silence of the same length instead of an error. For "sil"
// and "sp" the given amplitude is ignored, so such segments hold only the noise.
std::vector<int16_t> ToyRecording(const std::vector<ToySegment>& segments,
                                  double noise_amplitude,
                                  uint32_t seed) {
  std::vector<ToneSegment> tones;
  for (const ToySegment& s : segments) {
    const ToyPhone* p = FindToyPhone(s.phone);
    tones.push_back({p ? p->frequency : 0.0, s.seconds, p && p->channel ? s.amplitude : 0.0});
  }
  return SynthesiseTones(tones, noise_amplitude, seed);
}

// Hidden unit p looks at its phone's channel in the centre frame of the
// splice: sigmoid(2 (x - 19)). Tone states follow their unit; "sil" and "sp"
// win while no unit fires.
AcousticSource ToyAcousticSource(int kind) {
  // The kind is only passed on: the weights are the same for every value, so the sections built
  // for kinds 0 and 1 score from the same numbers.
  const auto& phones = ToyPhones();
  const int tones = static_cast<int>(phones.size()) - 2;
  const int inputs = kToySplice * kToyFeatureDim;
  // Index of the first feature of the middle frame in the spliced input.
  const int centre = (kToySplice / 2) * kToyFeatureDim;
  AcousticSource s;
  s.kind = kind;
  s.input_dim = kToyFeatureDim;
  s.state_count = ToyStateCount();
  DnnLayerSource hidden;
  // The extra row and column carry the bias: the last column weights a constant input of 1, and
  // the last row hands that constant on to the next layer.
  hidden.rows = tones + 1;
  hidden.cols = inputs + 1;
  hidden.weights.assign(static_cast<size_t>(hidden.rows) * hidden.cols, 0.0f);
  for (int t = 0; t < tones; ++t) {
    float* row = &hidden.weights[static_cast<size_t>(t) * hidden.cols];
    // Channels count from 1 and features from 0, so channel 6 is feature 5 of the frame. The 2 + t
    // skips "sil" and "sp".
    row[centre + phones[2 + t].channel - 1] = kSlope;
    row[inputs] = static_cast<float>(-kSlope * kThreshold);
  }
  hidden.weights[static_cast<size_t>(tones) * hidden.cols + inputs] = 1.0f;
  DnnLayerSource output;
  const int split_first = ToyFirstState(FindToyPhone(kToySplitPhone)->id);
  output.rows = s.state_count + 1;
  output.cols = tones + 1;
  output.weights.assign(static_cast<size_t>(output.rows) * output.cols, 0.0f);
  // A tone state scores 10h plus its order term, where h is its unit's output, and a "sil" state 5
  // - 10h plus its own. With the other units at 0 and equal order terms they meet at h = 0.25: at
  // h = 0 "sil" leads 5 to 0, at h = 1 the tone leads 10 to -5. "sp" starts from 3 and so stays 2
  // below "sil".
  for (size_t p = 0; p < phones.size(); ++p) {
    for (int k = 0; k < kToyStatesPerPhone; ++k) {
      float* row =
          &output.weights[static_cast<size_t>(ToyFirstState(phones[p].id) + k) * output.cols];
      const float order = 0.1f * (kToyStatesPerPhone - k);  // the first state leads
      if (phones[p].channel == 0) {
        for (int t = 0; t < tones; ++t)
          row[t] = -10.0f;
        row[tones] = (p == 0 ? 5.0f : 3.0f) + order;
      } else {
        row[p - 2] = 10.0f;
        row[tones] = order;
      }
    }
  }
  // The extra block gets the weights of the split phone's plain states, so both score alike on any
  // input and only the maps tell them apart. The loop above must have filled those rows first.
  for (int k = 0; k < kToyStatesPerPhone; ++k)
    std::copy_n(&output.weights[static_cast<size_t>(split_first + k) * output.cols], output.cols,
                &output.weights[static_cast<size_t>(ToySplitFirstState() + k) * output.cols]);
  output.weights[static_cast<size_t>(s.state_count) * output.cols + tones] = 1.0f;
  s.dnn_layers = {hidden, output};
  // Mean 0 and deviation 1 leave the features as they are, which the threshold of 19 relies on.
  // Equal priors favour no state.
  s.mean.assign(inputs, 0.0f);
  s.stdvar.assign(inputs, 1.0f);
  s.prior.assign(s.state_count, 1.0f);
  return s;
}

namespace {

// One row per tone phone; ToyNamedPhone matches on the toy name, so the order of rows does not
// affect its result.
struct PhoneNames {
  const char* toy;
  const char* english;
  const char* chinese;
};

// Three vowels (finals) and three consonants (initials) each: the scoring's
// vowel and final rules find the first three in their lists.
const PhoneNames kPhoneNames[] = {{"a", "AA", "a_T1"}, {"e", "IY", "e_T4"}, {"i", "UW", "ie_T3"},
                                  {"o", "B", "b"},     {"u", "D", "d"},     {"m", "G", "g"}};

}  // namespace

// "sil", "sp" and "*" have no row and come back unchanged in both languages.
std::string ToyNamedPhone(const std::string& toy_name, bool english) {
  for (const PhoneNames& n : kPhoneNames) {
    if (toy_name == n.toy)
      return english ? n.english : n.chinese;
  }
  return toy_name;
}

// Keeps the order of the toy list, so "AA" has id 3 just as "a" does. That is why maps and
// acoustic models built on ids also work with the renamed dictionary.
std::vector<std::string> ToyNamedPhoneList(bool english) {
  std::vector<std::string> names;
  for (const std::string& toy : ToyPhoneListNames())
    names.push_back(ToyNamedPhone(toy, english));
  return names;
}

// The words and the number of alternatives stay those of the plain dictionary; only the phone
// names inside each pronunciation change.
bool BuildToyNamedDictSection(bool english, std::string* out, std::string* error) {
  PronDictSource dict;
  dict.phones = ToyNamedPhoneList(english);
  for (const Word& w : DictionaryWords()) {
    DictWord named{w.word, {}};
    for (const auto& pron : w.prons) {
      named.prons.emplace_back();
      for (const std::string& phone : pron)
        named.prons.back().push_back(ToyNamedPhone(phone, english));
    }
    dict.words.push_back(named);
  }
  return BuildPronDictSection(dict, SectionHeaderInfo{"1.0", "zarn", kToyDate}, out, error);
}

// Has to be kept in step by hand with the AddSection calls in WriteToyPack. Both give the same 17
// names, twelve from the loop and five single ones, though not in the same order.
std::vector<std::string> ToySectionNames() {
  std::vector<std::string> names;
  for (const char* suffix : {"_assess", "_chassess", "_shurufa"}) {
    for (const char* kind : {"f_1", "f_3", "f_5", "f_6"})
      names.push_back(std::string(kind) + suffix);
  }
  names.push_back("f_3_shurufa_adult");
  names.push_back("f_4_assess");
  names.push_back("f_4_chassess");
  names.push_back("f_4_shurufa");
  names.push_back("f_a_shurufa");
  return names;
}

// No file is written until every section has been built and added. A failure in a recording leaves
// the pack and any earlier recordings on disk, and recording paths are appended, so a reused files
// object keeps its old ones.
bool WriteToyPack(const std::string& folder,
                  ToyPackFiles* files,
                  std::string* error,
                  bool assessment_lexicons) {
  const SectionHeaderInfo info{"1.0", "zarn", kToyDate};
  PronDictSource dict;
  dict.phones = ToyPhoneListNames();
  for (const Word& w : DictionaryWords())
    dict.words.push_back({w.word, w.prons});
  std::string prondict, am0, am1, lm;
  if (!BuildPronDictSection(dict, info, &prondict, error) ||
      !BuildAcousticSection(ToyAcousticSource(0), &am0, error) ||
      !BuildAcousticSection(ToyAcousticSource(1), &am1, error))
    return false;
  std::string user;
  // "mama" appears twice on purpose of the data: once with an "sp" between its halves and once
  // without, so a user lexicon holds alternatives as repeated words.
  if (!BuildUserSection(
          {{"zoom", "u m"}, {"mama", "m a sp m a"}, {"moi", "m o i"}, {"mama", "m a m a"}}, &user,
          error))
    return false;
  // Bigrams and trigrams over the two-phone words. Dictionary entry i is model
  // word i + 1 (word 0 is the unknown word); the last two ids open and close
  // a sentence.
  const std::vector<std::string> words = {"am", "ma", "mo", "om", "ou", "ie", "ue", "em"};
  const int word_count = static_cast<int>(words.size());
  Fsn2Model model;
  model.order = 3;
  model.factor = 10.0f;
  model.vocabulary = word_count + 3;
  model.dictionary = words;
  model.dictionary.push_back("<s>");
  model.dictionary.push_back("</s>");
  // Eight words give a vocabulary of 11: 0 is the unknown word, 1 to 8 the words, 9 opens a
  // sentence and 10 closes it.
  const int start = model.vocabulary - 2, end = model.vocabulary - 1;
  for (int w = 0; w < model.vocabulary; ++w)
    model.ngrams.push_back({{w}, 20.0f + w, 5.0f});
  for (int w = 1; w <= word_count; ++w) {
    model.ngrams.push_back({{start, w}, 10.0f + w, 3.0f});
    model.ngrams.push_back({{w, end}, 8.0f, 0.0f});
    // The remainder closes the ring: "am" (1) is followed by "ma" (2), and "em" (8) by "am" (1).
    model.ngrams.push_back({{w, w % word_count + 1}, 6.0f, 2.0f});
  }
  // Stops before the last word, so there is no wrap here. Each of the seven trigrams extends a
  // sentence-start bigram from the loop above, and its last two words form a bigram there as well.
  for (int w = 1; w < word_count; ++w)
    model.ngrams.push_back({{start, w, w + 1}, 3.0f, 0.0f});
  if (!BuildFsn2Section(model, &lm, error))
    return false;
  // One alternative per line: the last "|" of a line splits first.
  const std::string grammar =
      "$SIL = sil ;\n"
      "$WORD = am |\n ma |\n mo |\n om |\n ou |\n ie |\n ue |\n em ;\n"
      "##\n"
      "NET_TREE_ID 0\n"
      "( $SIL $WORD $SIL )\n";
  // Recognition: the language-model slot between silences, and a tree of
  // fixed commands.
  const std::string recognition_grammar =
      "$SIL = sil ;\n"
      "$COMMAND = am |\n ma |\n ou ;\n"
      "##\n"
      "NET_TREE_ID 0\n"
      "( $SIL_LOOP $ngram_LM_LOOP_CORE $SIL_LOOP )\n"
      "NET_TREE_ID 1\n"
      "( $SIL_LOOP $COMMAND $SIL_LOOP )\n";
  PackWriter pack;
  for (const char* suffix : {"_assess", "_chassess", "_shurufa"}) {
    const std::string s = suffix;
    const std::string& text = s == "_shurufa" ? recognition_grammar : grammar;
    // The user section is copied afresh for each suffix, so assessment lexicons put in for one do
    // not carry over to the next.
    std::string filler_section = MakeScrambledTextSection(text, info), user_section = user;
    if (assessment_lexicons && s != "_shurufa" &&
        !BuildToyAssessSections(s == "_assess", &filler_section, &user_section, error))
      return false;
    if (!pack.AddSection("f_1" + s, filler_section, error) ||
        !pack.AddSection("f_3" + s, s == "_chassess" ? am1 : am0, error) ||
        !pack.AddSection("f_5" + s, prondict, error) ||
        !pack.AddSection("f_6" + s, user_section, error))
      return false;
  }
  const std::string binary_map = BuildBinaryMapSection(ToyBinaryMap(), info);
  // The silence states of the kaldi section are taken from the binary map's source, so both
  // formats name the same ones. The arguments 3 and 1 mean three phones of context with the centre
  // at position 1, matching the keys in ToyKaldiMap.
  const BinaryMapSource ids = ToyBinaryMap();
  const std::string kaldi_map = BuildKaldiMapSection(ids.sp_state, ids.sil_states,
                                                     KaldiContextDependency(3, 1, ToyKaldiMap()));
  if (!pack.AddSection("f_4_assess", binary_map, error) ||
      !pack.AddSection("f_4_chassess", binary_map, error) ||
      !pack.AddSection("f_4_shurufa", kaldi_map, error) ||
      !pack.AddSection("f_3_shurufa_adult", am1, error) ||
      !pack.AddSection("f_a_shurufa", lm, error))
    return false;
  files->pack = folder + "/" + kToyPackName;
  if (!pack.WriteFile(files->pack, error, info))
    return false;

  struct Recording {
    const char* name;
    std::vector<ToySegment> segments;
  };
  // The segment lengths add up to 3.0 s for the first recording, 2.15 s for the second and 3.0 s
  // for the third.
  const Recording recordings[] = {
      {"toy_am_ou.wav",
       {{"sil", 0.6, 0},
        {"a", 0.3, 4000},
        {"m", 0.3, 4000},
        {"sil", 0.4, 0},
        {"o", 0.3, 5000},
        {"u", 0.3, 5000},
        {"sil", 0.8, 0}}},
      {"toy_spelling.wav",
       {{"sil", 0.5, 0},
        {"e", 0.25, 3000},
        {"sil", 0.1, 0},
        {"i", 0.25, 3000},
        {"sil", 0.1, 0},
        {"m", 0.25, 3000},
        {"sil", 0.7, 0}}},
      {"toy_silence.wav", {{"sil", 3.0, 0}}},
  };
  // The seeds are 1, 2 and 3 in list order, so inserting a recording changes the noise of those
  // after it.
  uint32_t seed = 1;
  for (const Recording& r : recordings) {
    const std::string path = folder + "/" + r.name;
    if (!WriteWav(path, ToyRecording(r.segments, 40.0, seed++), error))
      return false;
    files->recordings.push_back(path);
  }
  return true;
}

}  // namespace packtool
