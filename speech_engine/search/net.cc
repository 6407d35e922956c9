/*
 * Finds slots and ports by name, turns phrases into paths of HMM references, loads grammar text
 * and ties language models to slots. SetModels comes first, since ParsePronPhrase and AttachLM
 * give up without the model map. BuildNet unscrambles a section and hands the text to
 * ParseGrammar. ReadLM fills an entry of slot_lms_ and returns its index, from which AttachLM
 * builds a slot by running each dictionary word through ParsePronPhrase. Both raise generation_,
 * as does Free, which also drops the model pointers.
 */
#include "search/net.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/resource_section.h"
#include "base/text_scramble.h"
#include "base/text_utils.h"
#include "lexicon/pron_list.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/counted_object.h"
#include "search/hmm_map.h"

#include "search/net_text.h"

// The network: its models, slots and ports looked up by name, the pronunciations of a
// phrase, the grammar file and the language models attached to slots. Reading the slot
// section is in net_slots.cc, the gram trees in net_grams.cc.
namespace mirabel {

// ---------------------------------------------------------------------------
// The network.

NET::NET() = default;

NET::~NET() {
  Free();
}

// The pointers are borrowed: Free clears them without destroying the objects, so they must be set
// again before the network is built anew.
void NET::SetModels(HMMMap* map, const PhoneList* phones, PRONDICT* dict, USER* user) {
  map_ = map;
  phones_ = phones;
  dict_ = dict;
  user_ = user;
}

// The match is exact, so markers must be stripped beforehand, as AttachLM and GramWord::Parse do.
Slot* NET::FindSlot(const char* name) const {
  for (ListCell* c = slots_.head; c; c = c->next) {
    Slot* s = static_cast<Slot*>(c->data);
    if (std::strcmp(s->name(), name) == 0)
      return s;
  }
  return nullptr;
}

Port* NET::FindPort(const char* name) const {
  for (ListCell* c = ports_.head; c; c = c->next) {
    Port* p = static_cast<Port*>(c->data);
    if (std::strcmp(p->name, name) == 0)
      return p;
  }
  return nullptr;
}

// With lm given, phrase counts dictionary words from 1, so 1 reads dict_word(0) and 0 yields no
// text; without lm it is a text pointer held as an integer. The caller provides room for
// kMaxPronPaths paths.
int NET::ParsePronPhrase(uintptr_t phrase, const LM* lm, PronPath* paths) {
  if (!map_ || !phones_)
    return 0;
  const char* text =
      lm ? lm->dict_word(static_cast<int>(phrase) - 1) : reinterpret_cast<const char*>(phrase);
  if (!text)
    return 0;
  // Silence skips the lexicons and becomes a path of one model, which the minimum of two phones
  // below would reject.
  if (IsSilToken(text)) {
    const ModelRef sil = map_->GetHmm(0, phones_->sil, 0, 0);
    if (!sil)
      return 0;
    paths[0].phrase = phrase;
    paths[0].positions[0] = sil;
    paths[0].count = 1;
    return 1;
  }
  List prons;
  int n = 0;
  if (user_ && user_->count() > 0)
    n = user_->GetPron(text, *phones_, &prons);
  // The dictionary is asked only when the user lexicon gives nothing, so user pronunciations
  // replace the built-in ones instead of joining them.
  if (n == 0 && dict_)
    n = dict_->GetPhrasePron(text, &prons);
  if (n == 0 || prons.count == 0) {
    ClearPronList(&prons);
    if (std::strcmp(text, "<unk>") == 0 || std::strcmp(text, "<s>") == 0 ||
        std::strcmp(text, "</s>") == 0)
      return 0;
    if (user_ && user_->count() > 0)
      user_->AddUnknown(text);
    LogMessageF(kLogSerious, "NET::ParsePronPhrase: can't find the pron for %s", text);
    return 0;
  }
  if (prons.count > kMaxPronPaths - 1)
    LogMessageF(kLogWarning, "NET::ParsePronPhrase: %s have too many pron", text);
  const int star = phones_->star;
  int count = 0;
  for (ListCell* c = prons.head; c && count < kMaxPronPaths; c = c->next) {
    PronRecord* r = static_cast<PronRecord*>(c->data);
    const int phones = PronCount(r);
    if (phones < 2)
      continue;
    PronPath& path = paths[count];
    path.phrase = phrase;
    path.count = static_cast<uint8_t>(phones);
    // Phones are numbered from 1 in the record and from 0 in the path. The star phone stands in
    // for the missing neighbour at both ends: a b c asks for (star,a,b), (a,b,c) and (b,c,star).
    for (int i = 1; i <= phones; ++i) {
      const int left = i == 1 ? star : r[i - 1];
      const int right = i == phones ? star : r[i + 1];
      const ModelRef m = map_->GetHmm(left, r[i], right, PronFlags(r)[i]);
      // One missing model rejects the whole phrase, including paths already filled, so only the
      // returned count tells which paths are valid.
      if (!m) {
        ClearPronList(&prons);
        return 0;
      }
      path.positions[i - 1] = m;
    }
    ++count;
  }
  ClearPronList(&prons);
  return count;
}

int NET::BuildNet(int tree_id, const char* grammar_path) {
  FILE* file = nullptr;
  long offset = 0, size = 0;
  if (!grammar_path || !ReadResourceSection(grammar_path, &file, &offset, &size)) {
    LogMessageF(kLogSerious, "NET::BuildNet: Can't open %s", grammar_path ? grammar_path : "");
    return -1;
  }
  // A section no longer than its preamble counts as an empty grammar and not as an error.
  const long length = size > kPackPreambleSize ? size - kPackPreambleSize : 0;
  char* text = CountedNew<char>(static_cast<size_t>(length) + 1);
  bool ok = text != nullptr;
  if (ok && length > 0)
    ok = std::fseek(file, offset + kPackPreambleSize, SEEK_SET) == 0 &&
         std::fread(text, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
  std::fclose(file);
  if (!ok) {
    CountedFree(text);
    LogMessageF(kLogSerious, "NET::BuildNet: Can't open %s", grammar_path);
    return -1;
  }
  // The terminator is written after unscrambling, into the extra byte allocated past length,
  // because the parser reads a C string.
  UnscrambleBuffer(text, static_cast<size_t>(length));
  text[length] = '\0';
  const int result = ParseGrammar(tree_id, text);
  CountedFree(text);
  return result;
}

// A known name is reloaded in its old entry, so its index and the LM address held by a slot stay
// the same.
int NET::ReadLM(const char* lm_path, const char* slot_name) {
  if (!slot_name || slot_name[0] != '$' || !std::strstr(slot_name, "_LM")) {
    LogMessage("NET::ReadLM: lm slotName fault", kLogSerious);
    return -1;
  }
  if (std::strlen(slot_name) >= kNameSize) {
    LogMessage("NET::ReadLM: lm slotName fault", kLogSerious);
    return -1;
  }
  int index = -1;
  for (int i = 0; i < slot_lm_count_; ++i) {
    if (std::strcmp(slot_lms_[i]->name, slot_name) == 0) {
      LogMessageF(kLogWarning, "NET::ReadLM: already exists slot-lm %s, will cover the old one",
                  slot_name);
      slot_lms_[i]->lm.Release();
      index = i;
      break;
    }
  }
  const bool fresh = index < 0;
  if (fresh) {
    if (slot_lm_count_ == kMaxSlotLms) {
      LogMessageF(kLogSerious, "NET::ReadLM: more than %d slot-lm, %s refused", kMaxSlotLms,
                  slot_name);
      return -1;
    }
    index = slot_lm_count_;
    // A first read that failed leaves its entry allocated but uncounted, and the next new name
    // reuses it here.
    if (!slot_lms_[index] && !(slot_lms_[index] = CountedCreate<SlotLm>()))
      return -1;
  }
  // Raised before the read, because a covered entry has already lost its old model even if the
  // read fails.
  ++generation_;
  SlotLm* entry = slot_lms_[index];
  if (!entry->lm.Read(lm_path))
    return -1;
  std::snprintf(entry->name, sizeof entry->name, "%s", slot_name);
  if (fresh)
    ++slot_lm_count_;
  LogInfo("lm:", index, slot_name, lm_path ? lm_path : "");
  return index;
}

bool NET::AttachLM(int index) {
  if (index < 0 || index >= slot_lm_count_ || !map_)
    return false;
  ++generation_;
  if (!paths_ && !(paths_ = CountedNew<PronPath>(kMaxPronPaths)))
    return false;
  SlotLm* entry = slot_lms_[index];
  char name[kNameSize];
  std::snprintf(name, sizeof name, "%s", entry->name);
  // A model named "$song_LM_LOOP" serves the slot "$song_LM", the same name that GramWord::Parse
  // leaves for a gram word.
  RemoveInPlace(name, "_LOOP");
  Slot* slot = FindSlot(name);
  const bool covering = slot != nullptr;
  if (covering) {
    // The slot object is kept and refilled, so gram words that point to it need no update.
    slot->ClearTree();
  } else {
    if (!(slot = CountedCreate<Slot>()))
      return false;
    slot->SetName(name);
  }
  slot->set_lm(&entry->lm);
  for (int word = 1; word <= entry->lm.dict_count(); ++word) {
    const int n = ParsePronPhrase(static_cast<uintptr_t>(word), &entry->lm, paths_);
    if (!slot->AddProns(paths_, n, &node_counter_))
      break;
  }
  // A new slot is not in slots_ yet and can simply be destroyed; a covered one is already listed
  // and has to be removed from the network.
  if (!slot->Finish() || !slot->has_nodes()) {
    if (covering)
      RemoveSlot(slot);
    else
      CountedDestroy(slot);
    return false;
  }
  slot->ComputeLookahead();
  if (covering) {
    RelinkSlot(slot);
  } else if (!ListAppend(&slots_, slot)) {
    CountedDestroy(slot);
    return false;
  }
  return FindOrAddLink(slot, slot) != nullptr;
}

void NET::Free() {
  // The counter is never set back, so a network built after Free cannot be mistaken for the
  // earlier one.
  ++generation_;
  // Users go before what they point to: tree nodes refer to links and slots, and slots to the
  // language models destroyed further down.
  ClearTrees();
  for (ListCell* c = links_.head; c; c = c->next)
    static_cast<SlotLink*>(c->data)->Clear();
  ListClear(&links_, 1);
  for (ListCell* c = slots_.head; c; c = c->next)
    CountedDestroy(static_cast<Slot*>(c->data));
  ListClear(&slots_, 0);
  for (ListCell* c = ports_.head; c; c = c->next) {
    Port* port = static_cast<Port*>(c->data);
    ListClear(&port->alternatives, 0);
    CountedFree(port);
  }
  ListClear(&ports_, 0);
  // Covers the whole array and not just slot_lm_count_ entries, since a failed first read can
  // leave one beyond the count.
  for (SlotLm*& entry : slot_lms_) {
    CountedDestroy(entry);
    entry = nullptr;
  }
  slot_lm_count_ = 0;
  strings_.Reset();
  CountedFree(paths_);
  paths_ = nullptr;
  node_counter_ = 0;
  map_ = nullptr;
  phones_ = nullptr;
  dict_ = nullptr;
  user_ = nullptr;
}

}  // namespace mirabel
