// Loading the keyword-spotting instance and building a decoder's grammar
// from its option text.
#include "lexicon/kws.h"

#include <cstdio>
#include <new>
#include <string>

#include "base/engine_log.h"
#include "base/resource_section.h"
#include "decoder/decoder.h"
#include "decoder/vad_values.h"
#include "lexicon/kws_unit.h"
#include "search/net.h"
#include "search/search_state.h"
#include "vad/vad_channel.h"

namespace mirabel {

namespace {

constexpr int kBucketSpan = 15000;

}  // namespace

Kws::Kws() = default;

Kws::~Kws() {
  Free();
}

const KwsOptions& Kws::options(int d) const {
  return units_[d].options;
}
const std::string& Kws::grammar(int d) const {
  return units_[d].grammar;
}
NET& Kws::net(int d) {
  return units_[d].net;
}
MultiSearchDecoder& Kws::decoder(int d) {
  return units_[d].decoder;
}

// A count above 0 marks a finished build: Build empties the options before it starts on a new text
// and stores them again only on success.
bool Kws::built(int d) const {
  return loaded() && d >= 0 && d < loaded_count_ && units_[d].options.count > 0;
}

// Units go before the filler network and the models, because their networks and searches were
// handed pointers to them.
void Kws::Free() {
  units_.reset();
  filler_.reset();
  loaded_count_ = 0;
  map_.Release();
  user_.Release();
  dict_.Release();
}

int Kws::Initial(const char* prondict, const char* user, const char* model,
                 const char* hmm_map) {
  if (loaded())
    Free();
  const int n = decoder_count_;
  // The order of the chain matters: map_ is read against the phones of dict_, so the dictionary
  // must be in place first, and a failed step stops the rest.
  bool ok = prondict && user && model && hmm_map && n > 0 && n <= 1024 &&
            DigestsMatch({prondict, user, model, hmm_map, filler_path_}) && dict_.Read(prondict) &&
            user_.Read(user) && map_.Read(model, hmm_map, dict_.phones(), 3);
  if (ok) {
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
    ok = u.vad_values != nullptr;
  }
  if (!ok) {
    Free();
    LogInfo("initial failed");
    return -1;
  }
  // Set last, so that loaded() turns true only with every unit ready. It keeps the count the units
  // were allocated with, which the index checks rely on.
  loaded_count_ = n;
  return 0;
}

int Kws::Build(int d, const char* option_text) {
  std::lock_guard<std::mutex> lock(build_lock_);
  if (!loaded() || d < 0 || d >= loaded_count_)
    return -1;
  KwsOptions parsed;
  if (!KwsParseOptions(option_text, &parsed))
    return -1;
  LogInfo("begin build");
  Unit& u = units_[d];
  // An unchanged text keeps the network and only resets the searches. For a new one the options
  // are emptied first, so a failed build leaves built(d) false and the same text is built afresh
  // next time, not taken as unchanged.
  if (parsed.text != u.options.text) {
    u.options = KwsOptions();
    std::string grammar;
    if (!KwsBuildGrammar(&parsed, &grammar)) {
      LogInfo("end Build,failed,-1");
      return -1;
    }
    u.net.Free();
    u.net.SetModels(&map_, &dict_.phones(), &dict_, &user_);
    if (u.net.ParseGrammar(-1, grammar.c_str()) == -1) {
      LogInfo("end Build,failed,-2");
      return -2;
    }
    // Without the VAD the decoder binds no channel, and every later build
    // keeps the longer search limit.
    if (!vad_)
      search_limit_ = kKwsSearchLimitWithoutVad;
    u.decoder.Release();
    // One search per content plus the filler search: three contents need four, and searches 1 to 3
    // share u.net.
    bool ok = u.decoder.SetUp(vad_ ? u.vad_values.get() : nullptr, &map_, parsed.count + 1) &&
              u.decoder.search(0).Init(filler_.get(), kKwsSearchLimit, kBucketSpan);
    for (int k = 1; ok && k <= parsed.count; ++k)
      ok = u.decoder.search(k).Init(&u.net, kKwsSearchLimit, kBucketSpan);
    if (!ok) {
      LogInfo("end Build,failed,-2");
      return -2;
    }
    for (int i = 0; i < 3; ++i)
      u.decoder.audio().set_silence_bias(i, -1.0f);
    u.grammar = grammar;
    // parsed also carries the keys that KwsBuildGrammar filled in, which Decode splits into
    // reference words.
    u.options = parsed;
  }
  ResetSearches(d);
  LogInfo("end Build,success");
  return 0;
}

// Runs at the end of a successful build, also for an unchanged text, so the current span_,
// end_sil_ and search_limit_ reach the VAD and the searches here.
void Kws::ResetSearches(int d) {
  Unit& u = units_[d];
  for (int k = 0; k < u.decoder.search_count(); ++k) {
    SearchState& s = u.decoder.search(k);
    s.SetParam(-1.0f, kModeParam);
    s.SetParam(12.0f, kListA);
    s.SetParam(8.0f, kListC);
    s.SetParam(12.0f, kListB);
    s.SetParam(8.0f, kListD);
    if (k == 0)
      s.SetParam(0.0f, kSlotEntryOffset);
    s.SetParam(static_cast<float>(search_limit_), kStableLimit);
    // Search 0 follows the filler network, search k + 1 content k's tree.
    s.SelectTree(k == 0 ? 0 : k - 1, 0);
  }
  u.decoder.Reset();
  u.vad.SetDurations(span_, span_, end_sil_);
  u.vad.SetParam(3, 300.0f);
  u.vad.Reset();
}

}  // namespace mirabel
