// Loading an assessment instance and building the reference grammar of a
// decoder.
#include "lexicon/assess.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/engine_log.h"
#include "base/resource_section.h"
#include "decoder/decoder.h"
#include "decoder/vad_values.h"
#include "lexicon/assess_grammar.h"
#include "lexicon/assess_score.h"
#include "lexicon/assess_unit.h"
#include "search/net.h"
#include "search/search_state.h"
#include "vad/vad_channel.h"

namespace mirabel {

namespace {

// Both limits go to the Init of all three searches of a decoder: search 1 in Initial, searches 0
// and 2 in Rebuild.
constexpr int kMaxActive = 500;
constexpr int kBucketSpan = 15000;

// Writes by length and not through a format, so a '%' in a text is printed as it stands; the flush
// makes the line visible at once.
void Say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Assess::Assess() {
  Construct();
}

Assess::~Assess() {
  Free();
}

const std::string& Assess::grammar(int d) const {
  return units_[d].grammar;
}

NET& Assess::net(int d) {
  return units_[d].net;
}
MultiSearchDecoder& Assess::decoder(int d) {
  return units_[d].decoder;
}
VADChannel& Assess::vad(int d) {
  return units_[d].vad;
}

// A non-empty key marks a usable network: Rebuild clears it first and sets it only after searches
// 0 and 2 are initialised. loaded() is tested first because units_ is null before a load.
bool Assess::built(int d) const {
  return loaded() && d >= 0 && d < loaded_count_ && !units_[d].key.empty();
}

void Assess::Free() {
  cancelled_.store(false);
  // The units go before the filler network, the map and the dictionaries, because their networks
  // and searches were given pointers to these.
  units_.reset();
  filler_.reset();
  loaded_count_ = 0;
  map_.Release();
  user_.Release();
  dict_.Release();
  FreeHanziList(&hanzi_);
  user_path_[0] = '\0';
}

int Assess::Initial(const char* prondict, const char* user, const char* model,
                    const char* hmm_map) {
  if (loaded())
    Free();
  cancelled_.store(false);
  // A path set through parameter 10 wins over the argument, unless the Free above has just emptied
  // it.
  const char* user_path = user_path_[0] ? user_path_ : user;
  const int n = decoder_count_;
  // The order of this chain matters: null arguments are refused before the digests are compared,
  // the digests are compared before a model is read, and the map needs the phones of a dictionary
  // already read. The count may not pass 1024 because decoder i uses record params_[i].
  bool ok = prondict && user_path && model && hmm_map && n > 0 && n <= kAssessParamRecords &&
            DigestsMatch({prondict, user_path, model, hmm_map, filler_path_}) &&
            dict_.Read(prondict) && user_.Read(user_path) &&
            map_.Read(model, hmm_map, dict_.phones(), 3);
  if (ok) {
    // A failed allocation gives null here instead of an exception, so it ends in the same clean-up
    // as a failed read.
    units_.reset(new (std::nothrow) Unit[n]);
    filler_.reset(new (std::nothrow) NET);
    ok = units_ && filler_;
  }
  if (ok) {
    filler_->SetModels(&map_, &dict_.phones(), &dict_, &user_);
    ok = filler_->BuildNet(-1, filler_path_) >= 0;
  }
  for (int i = 0; ok && i < n; ++i) {
    Unit& u = units_[i];
    u.net.SetModels(&map_, &dict_.phones(), &dict_, &user_);
    u.vad_values.reset(new (std::nothrow) ChannelVadValues(&u.vad));
    // Search 1 can be prepared now because it runs on the one filler network that the decoders
    // share. Searches 0 and 2 need a reference network and wait for Rebuild.
    ok = u.vad_values && u.decoder.SetUp(u.vad_values.get(), &map_, 3) &&
         u.decoder.search(1).Init(filler_.get(), kMaxActive, kBucketSpan);
  }
  if (!ok) {
    Free();
    LogInfo("initial failed");
    return -1;
  }
  // Set last, so that loaded() stays false and Build refuses to run until the units are ready.
  loaded_count_ = n;
  LogInfo("initial success");
  return 0;
}

// Clears the state of the last reading, makes the network for the current mode and then resets the
// decoder. ReciteStatus calls this again with the words still unread and reset_recite false, which
// keeps the running totals and ref_words. The lock is not recursive, so a caller must not already
// hold it.
int Assess::Build(int d, const char* text, bool reset_recite) {
  std::lock_guard<std::mutex> lock(build_lock_);
  if (!loaded() || d < 0 || d >= loaded_count_)
    return -1;
  LogInfo("begin build");
  AssessParams& p = params_[d];
  Unit& u = units_[d];
  u.decode_log.clear();
  u.samples_fed = u.sil_mark = u.choice_start = 0;
  u.segments = SegmentStore();
  if (reset_recite)
    u.recite = ReciteState();
  if (p.recite)
    p.segmented = 0;
  // The later rule wins: with segmented set and completion off, the 60 s written here become 120 s
  // just below. The values go into the decoder's stored record, so they outlast this build.
  if (p.segmented)
    p.max_len = p.max_len_short = 60.0f;
  if (!p.completion)
    p.max_len = p.max_len_short = p.end_sil = p.end_wait = p.lead_sil = 120.0f;
  const int r = p.choice ? BuildChoiceNet(d, text) : BuildRefNet(d, text);
  if (r < 0) {
    Say("end Build,failed!\n");
    return -1;
  }
  if (reset_recite)
    u.recite.ref_words = static_cast<int>(SplitKey(u.key, ' ').size());
  ResetDecoder(d);
  Say("end Build success");
  return 0;
}

namespace {

// The normalised text, or empty when the text gives none or passes the
// limit of the work area.
std::string Normalise(const char* text, int language, const HanziList& hanzi, char keep,
                      bool trace) {
  const size_t n = std::strlen(text);
  if (n > kAssessMaxGrammar)
    return "";
  // Leaves room for seven output bytes per input byte; the longest accepted text, 9999 bytes, gets
  // an area of 69994.
  std::vector<char> out(7 * n + 1);
  const int length =
      language == 1
          ? NormEnglishText(text, out.data(), out.size(), keep)
          : NormChineseText(text, out.data(), out.size(), hanzi.items, hanzi.count, keep, trace);
  if (length <= 0 || static_cast<size_t>(length) > kAssessMaxNormalised)
    return "";
  return std::string(out.data(), static_cast<size_t>(length));
}

}  // namespace

int Assess::BuildRefNet(int d, const char* text) {
  if (!text || !*text)
    return -1;
  Say(std::string("input:") + text + "\n");
  const std::string normalised = Normalise(text, language_, hanzi_, 0, true);
  if (normalised.empty())
    return -1;
  Say("input-2:" + normalised + "\n");
  const AssessParams& p = params_[d];
  if (p.info[0])
    units_[d].decode_log += "\"input-2\":\"" + JsonEscaped(normalised) + "\",";
  RefGrammar ref;
  if (!MakeRefGrammar(normalised, p, language_, &ref))
    return -1;
  if (Rebuild(d, ref.grammar, ref.key) < 0)
    return -2;
  SetVadSpans(d, ref.words >= 3 ? p.max_len : p.max_len_short, p.end_sil);
  // Recitation is tested first, so a remainder of a single word still gets 1.5 and not 1.0.
  const float bias = p.recite ? 1.5f : ref.words == 1 ? 1.0f : -1.0f;
  for (int i = 0; i < 3; ++i)
    units_[d].decoder.audio().set_silence_bias(i, bias);
  return 1;
}

int Assess::BuildChoiceNet(int d, const char* text) {
  if (!text || !*text)
    return -1;
  Say(std::string("input:") + text + "\n");
  // The '|' is passed as the character to keep, because MakeChoiceGrammar splits the sentences on
  // it.
  const std::string normalised = Normalise(text, language_, hanzi_, '|', false);
  if (normalised.empty())
    return -1;
  Say("input-2:" + normalised + "\n");
  const AssessParams& p = params_[d];
  if (p.info[0])
    units_[d].decode_log += "\"input-2\":\"" + JsonEscaped(normalised) + "\",";
  RefGrammar ref;
  if (!MakeChoiceGrammar(normalised, language_, &ref))
    return -1;
  if (Rebuild(d, ref.grammar, ref.key) < 0)
    return -2;
  SetVadSpans(d, p.max_len, p.end_sil);
  for (int i = 0; i < 3; ++i)
    units_[d].decoder.audio().set_silence_bias(i, 0.0f);
  return 1;
}

// A new key rebuilds the network; the same key keeps it as it is.
int Assess::Rebuild(int d, const std::string& grammar, const std::string& key) {
  Unit& u = units_[d];
  u.grammar = grammar;
  if (key == u.key)
    return 0;
  u.key.clear();  // a failed build leaves nothing that matches
  u.net.Free();
  u.net.SetModels(&map_, &dict_.phones(), &dict_, &user_);
  if (u.net.ParseGrammar(-1, grammar.c_str()) == -1)
    return -1;
  if (!u.decoder.search(0).Init(&u.net, kMaxActive, kBucketSpan) ||
      !u.decoder.search(2).Init(&u.net, kMaxActive, kBucketSpan))
    return -1;
  u.key = key;
  return 0;
}

void Assess::SetVadSpans(int d, float span, float end_sil) {
  units_[d].vad.SetDurations(span, span, end_sil);
}

void Assess::ResetDecoder(int d) {
  const AssessParams& p = params_[d];
  Unit& u = units_[d];
  // The lower limit applies only to a plain reading with completion on; one of the four conditions
  // is enough for 10000. Searches 0 and 1 receive it, search 2 does not.
  const float busy =
      (p.recite || p.choice || p.segmented || !p.completion) ? 10000.0f : 500.0f;
  const auto lists = [](SearchState& s) {
    s.SetParam(-1.0f, kModeParam);
    s.SetParam(12.0f, kListA);
    s.SetParam(8.0f, kListC);
    s.SetParam(12.0f, kListB);
    s.SetParam(8.0f, kListD);
  };
  // Search 0 follows the reference (tree 0 of the decoder's network), search
  // 1 the filler network, search 2 the filler path (tree 1).
  SearchState& reference = u.decoder.search(0);
  reference.SetParam(300.0f, kWeightAllowance);
  lists(reference);
  reference.SelectTree(0, 0);
  reference.SetParam(busy, kStableLimit);
  SearchState& check = u.decoder.search(1);
  lists(check);
  check.SetParam(0.0f, kSlotEntryOffset);
  check.SelectTree(0, 0);
  check.SetParam(busy, kStableLimit);
  SearchState& filler = u.decoder.search(2);
  lists(filler);
  filler.SelectTree(1, 0);
  u.decoder.Reset();
  u.vad.SetParam(6, p.lead_sil);
  u.vad.SetParam(3, 300.0f);
  u.vad.Reset();
}

}  // namespace mirabel
