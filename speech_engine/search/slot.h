// A grammar slot compiled into a lexical tree of context-dependent phone
// models: shared heads (first phones) in a forward tree, shared tails (last
// phones) in a backward tree of suffix nodes.
#ifndef SPEECH_ENGINE_SEARCH_SLOT_H_
#define SPEECH_ENGINE_SEARCH_SLOT_H_

#include <cstdint>

#include "search/product_hmm.h"

namespace mirabel {

class LM;

constexpr int kSlotNameSize = 256;  // up to 255 characters
constexpr int kMaxPronPositions = 200;
constexpr int kMaxPronPaths = 100;
constexpr int16_t kNoLookahead = 255;

// A node of a slot's tree. A forward node's children are linked through
// sibling; the labelled node that ends a word's forward part has one child,
// the first suffix node of the word's backward chain. A suffix node's child
// is the next node towards the word end (none for a tail); the suffix nodes
// leading into one node are its predecessors: the first is held in
// first_predecessor, the others follow through sibling.
struct LexNode {
  LexNode* child;
  LexNode* sibling;
  ModelRef model;  // 0 for an empty position
  // Forward nodes: the phrase text, or the dictionary index in language-model
  // slots; 0 when unlabelled.
  uintptr_t label;
  LexNode* first_predecessor;  // suffix nodes and the tail root
  LexNode* next_in_slot;       // every node of the slot, for releasing
  int32_t number;
  int32_t tail;  // tail number once finished, -1 for other nodes
  int16_t lookahead;
  uint8_t suffix;  // 1 for suffix nodes
  uint8_t is_tail;
};

// One pronunciation prepared for insertion.
struct PronPath {
  uintptr_t phrase;  // text pointer, or dictionary index
  ModelRef positions[kMaxPronPositions];
  uint8_t count;
};

class Slot {
 public:
  Slot() = default;
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // name: "$..." with every "_LOOP" already removed; shortened to 255 bytes.
  void SetName(const char* name);
  // Inserts the paths; new nodes take numbers from *counter. False when a
  // node cannot be allocated (the insertion stops there).
  bool AddProns(const PronPath* paths, int count, int32_t* counter);
  // Builds the head array and the tail numbers, sets the name flags and logs
  // the slot's info line. False when the slot has no tree.
  bool Finish();
  // Look-ahead values of a language-model slot.
  void ComputeLookahead();
  // Frees the tree and the head array; the counters start again.
  void ClearTree();

  const char* name() const { return name_; }
  LexNode* head_root() const { return head_root_; }
  LexNode* tail_root() const { return tail_root_; }
  LexNode* const* heads() const { return heads_; }
  LexNode* const* tails() const { return tails_; }
  LM* lm() const { return lm_; }
  void set_lm(LM* lm) { lm_ = lm; }
  bool file_read() const { return lm_ != nullptr && n_phrase_ == 0; }
  bool has_nodes() const { return n_node_ > 0; }

  // Phrase bookkeeping of the grammar parser.
  void NotePhrase(const char* text, int length);
  const char* first_phrase() const { return first_phrase_; }
  const char* last_phrase() const { return last_phrase_; }

  int n_phrase() const { return n_phrase_; }
  int n_word() const { return n_word_; }
  int n_ph_tri() const { return n_ph_tri_; }
  int n_head() const { return n_head_; }
  int n_tail() const { return n_tail_; }
  int n_node() const { return n_node_; }
  int32_t text_length() const { return text_length_; }
  int gram_refs() const { return gram_refs_; }
  void add_gram_ref() { ++gram_refs_; }
  bool core() const { return core_; }
  bool garbage() const { return garbage_; }
  bool weight() const { return weight_; }

 private:
  LexNode* NewNode(ModelRef model, int32_t* counter);
  bool AddPath(const PronPath& path, int32_t* counter);
  // The value of a node from the leaves up (forward nodes only).
  int16_t Lookahead(LexNode* node);

  char name_[kSlotNameSize] = {0};
  LexNode* head_root_ = nullptr;
  LexNode* tail_root_ = nullptr;
  LexNode* all_nodes_ = nullptr;
  LexNode** heads_ = nullptr;
  LexNode** tails_ = nullptr;
  LM* lm_ = nullptr;
  const char* first_phrase_ = nullptr;
  const char* last_phrase_ = nullptr;
  int32_t text_length_ = 0;
  int n_phrase_ = 0;
  int n_word_ = 0;
  int n_ph_tri_ = 0;
  int n_head_ = 0;
  int n_tail_ = 0;
  int n_node_ = 0;
  int gram_refs_ = 0;
  bool core_ = false;
  bool garbage_ = false;
  bool weight_ = false;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_SLOT_H_
