// The cross-word connection of an ordered slot pair (or the utterance start
// or end): for each tail of the "from" slot, the distinct tail models, the
// groups of distinct head models behind each and the heads they lead to.
#ifndef SPEECH_ENGINE_SEARCH_SLOT_LINK_H_
#define SPEECH_ENGINE_SEARCH_SLOT_LINK_H_

#include <cstdint>

#include "search/product_hmm.h"

namespace mirabel {

class HMMMap;
class Slot;

// A slot may be linked with at most this many heads.
constexpr int kMaxLinkHeads = 2000;

// The first state of a model (0 without one) is kept beside it: a word end
// tests the first state's score of every model it may enter, and reading
// each from its model record was a miss in the cache for most of them.
struct LinkTailModel {
  int32_t number;
  uint16_t first_state;
  ModelRef model;  // 0: no tail model
  int32_t first_group;
};

struct LinkHeadGroup {
  int32_t number;
  int16_t lookahead;
  uint16_t first_state;
  ModelRef model;  // 0: no head model
  int32_t first_head;
};

struct LinkArcTable {
  LinkTailModel* tails;
  LinkHeadGroup* groups;
  int16_t* heads;  // indexes into the "to" slot's head array; -1 the utterance end
  int32_t tail_count;
  int32_t group_count;
  int32_t head_count;
};

struct SlotLink {
  Slot* from;  // null: the utterance start
  Slot* to;    // null: the utterance end
  LinkArcTable* tables;
  int32_t table_count;
  int32_t marker;  // -1 once built

  // Builds the tables; false (logged where the cause is not a model) when a
  // model cannot be made, "to" has too many heads or memory runs out; the
  // tables are then released.
  bool Build(Slot* from_slot, Slot* to_slot, HMMMap* map, int32_t* counter);
  // Releases the tables (as many as were built, whatever the "from" slot
  // holds now).
  void Clear();
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_SLOT_LINK_H_
