// The compiled search network: slots with their lexical trees, slot links,
// up to 200 gram trees and up to 100 language-model slots, built from a
// grammar text.
#ifndef SPEECH_ENGINE_SEARCH_NET_H_
#define SPEECH_ENGINE_SEARCH_NET_H_

#include <cstdint>

#include "base/mem_pool.h"
#include "search/lm.h"
#include "search/slot.h"
#include "search/slot_link.h"
#include "search/string_pool.h"

namespace mirabel {

class HMMMap;
class PRONDICT;
class USER;
struct PhoneList;

constexpr int kNetTreeCount = 200;
constexpr int kMaxSlotLms = 100;
constexpr int kNameSize = 256;  // names up to 255 characters
constexpr int kMaxGramTokens = 500;
constexpr int kMaxGramChoices = 500;
constexpr int kMaxPortionTokens = 100;
constexpr int kMaxJumps = 200;
constexpr int kMaxOptWords = 16;
constexpr int kMaxGramsPerLine = 4096;
constexpr int kSlotLineSize = 256;
constexpr int kGramLineSize = 10000;

struct Port {
  char name[kNameSize];
  List alternatives;  // texts in the network's string pool
};

struct GramNode;

struct GramWord {
  SlotLink* end_link;  // to the utterance end, on a gram's last word
  int32_t gram_id;     // -1 on words other than the last
  GramNode* jump_targets[kMaxJumps];
  SlotLink* jump_links[kMaxJumps];
  int32_t jump_target_count;
  char name[kNameSize];
  int32_t jumps[kMaxJumps];  // -1 loops to the word itself
  int32_t jump_count;
  int32_t tag;
  uint8_t off_trunk;
  Slot* slot;  // resolved when the gram is added

  // False for a word that overflows the name or the jump table.
  bool Parse(const char* word);
  bool Equals(const GramWord& other) const;
};

struct GramNode {
  GramNode* child;
  GramNode* sibling;
  SlotLink* link;  // from the previous word's slot (or the start) to this one's
  GramWord word;
};

struct SlotLm {
  char name[kNameSize];
  LM lm;
};

class NET {
 public:
  NET();
  ~NET();
  NET(const NET&) = delete;
  NET& operator=(const NET&) = delete;

  // The model references, set once by the owner's initialisation.
  void SetModels(HMMMap* map, const PhoneList* phones, PRONDICT* dict, USER* user);

  // Count of gram blocks built, -1 when the section cannot be opened.
  int BuildNet(int tree_id, const char* grammar_path);
  int ParseGrammar(int tree_id, const char* text);
  // Slot-LM index or -1.
  int ReadLM(const char* lm_path, const char* slot_name);
  bool AttachLM(int index);
  bool AddGram(int tree_id, int gram_id, char (*words)[kNameSize], int count);
  SlotLink* FindOrAddLink(Slot* from, Slot* to);
  void Free();

  // Pronunciation paths of a phrase (a text, or a dictionary index when lm is
  // given); 0 when it has none.
  int ParsePronPhrase(uintptr_t phrase, const LM* lm, PronPath* paths);

  Slot* FindSlot(const char* name) const;
  GramNode* tree(int id) const { return (id >= 0 && id < kNetTreeCount) ? trees_[id] : nullptr; }
  const List& slots() const { return slots_; }
  const List& links() const { return links_; }
  int slot_count() const { return slots_.count; }
  int link_count() const { return links_.count; }
  int slot_lm_count() const { return slot_lm_count_; }
  int32_t node_count() const { return node_counter_; }
  // Grows with every grammar parse, language-model attachment and Free, so a
  // search can tell that its per-node arrays belong to an older network.
  uint32_t generation() const { return generation_; }
  HMMMap* hmm_map() const { return map_; }

 private:
  // The slot section: false once the section has ended.
  bool BuildOneSlot(const char** cursor);
  void ReadOnePort(const char* name, const char** cursor);
  // Reads body alternatives from text and the following lines until ";".
  template <typename OnAlternative>
  void ReadBody(const char* text, const char** cursor, bool port, OnAlternative on_alternative);
  void AddPhrase(Slot* slot, const char* phrase);
  void ParsePortion(const char* line, Slot* slot);
  int ExpandGram(const char* text, int tree_id, int gram_id);
  Port* FindPort(const char* name) const;
  Port* NewPort(const char* name);
  void RelinkSlot(Slot* slot);
  void RemoveSlot(Slot* slot);
  void FreeTree(GramNode* node);
  void ClearTrees();
  void AddJumps(GramNode** nodes, int count);

  StringPool strings_;
  List ports_;
  List slots_;
  List links_;
  GramNode* trees_[kNetTreeCount] = {nullptr};
  SlotLm* slot_lms_[kMaxSlotLms] = {nullptr};
  int slot_lm_count_ = 0;
  HMMMap* map_ = nullptr;
  const PhoneList* phones_ = nullptr;
  PRONDICT* dict_ = nullptr;
  USER* user_ = nullptr;
  int32_t node_counter_ = 0;
  uint32_t generation_ = 0;
  PronPath* paths_ = nullptr;  // scratch of kMaxPronPaths paths
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_NET_H_
