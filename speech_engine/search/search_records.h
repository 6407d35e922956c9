// The pooled records of a decoder search: state tokens, model instances, the
// cells of the active list and the per-node instance blocks. Each pool finds
// its released records by a marker field that a live record never holds.
#ifndef SPEECH_ENGINE_SEARCH_SEARCH_RECORDS_H_
#define SPEECH_ENGINE_SEARCH_SEARCH_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "base/mem_pool.h"
#include "search/product_hmm.h"

namespace mirabel {

struct GramNode;
struct LexNode;
struct LinkArcTable;

constexpr int kTokenKind = 0;
constexpr int kInstanceKind = 1;
constexpr int kActiveCellKind = 2;
constexpr int kNodeBlockKind = 3;

constexpr int kMaxInstanceStates = kMaxHmmStates;
constexpr uint8_t kTreeInstance = 0;
constexpr uint8_t kTailInstance = 1;
constexpr uint8_t kGroupInstance = 2;
constexpr int kNodeListSize = 5;
constexpr int16_t kFreeTokenRefs = -100;

// Token kinds (low 4 bits); the high bits mark a state token.
constexpr uint8_t kPlainToken = 0x10;
constexpr uint8_t kEntryToken = 0x11;

struct StateToken {
  StateToken* predecessor;
  int32_t score;
  int16_t refs;  // the pool's marker: -100 once released
  int16_t frame;
  int16_t state;
  uint8_t kind;
  int8_t blank;  // 0 real state, 1 switched to the special state, -1 never
};
static_assert(sizeof(StateToken) >= 16, "token record");
static_assert(offsetof(StateToken, refs) == 12, "token marker field");

struct ActiveCell;

// The fields go by how often the search reads them: every walk of every frame
// reads or writes those of the first cache line and most read the second;
// the third is read where words begin and end. Records start on cache lines
// (the pool aligns its blocks), so a walk of the active list fetches two
// lines of most instances instead of all of a record's lines.
struct alignas(64) ModelInstance {
  ModelInstance* predecessor;  // the history it continues
  StateToken* states[kMaxInstanceStates];
  int32_t best;
  int16_t updated_frame;
  int16_t walked_frame;
  int8_t expansion;  // 0, 5 or 6
  uint8_t type;      // kTreeInstance, kTailInstance or kGroupInstance
  uint8_t dead;      // released while the active list is walked
  uint8_t labelled;  // its node carries the word label
  uint8_t in_node_list;
  int8_t bucket;          // -1 when in no bucket list
  const ProductHmm* hmm;  // the pool's marker: null once released

  ActiveCell* cell;  // null once it left the active list
  ActiveCell* first_successor;
  ModelInstance* bucket_prev;
  ModelInstance* bucket_next;
  LexNode* node;  // none for a head-group instance
  int32_t successors;
  int32_t node_number;
  int32_t entry_offset;
  // A copy of *hmm: every phase of every frame reads the instance's state ids
  // and last state, which a line of its own then holds.
  ProductHmm model;

  GramNode* gram;  // gram position
  LinkArcTable* table;
  GramNode* next_gram;  // tail-model instances: the gram word they lead to
  uintptr_t label;      // the word: text, or dictionary index in LM slots
  int32_t table_index;  // -1 for tree instances
  int32_t lm_state;
  int32_t lm_order;  // flag x 16 + order
  int16_t lookahead;
};
static_assert(sizeof(ModelInstance) >= 100, "instance record");
static_assert(offsetof(ModelInstance, hmm) == 56, "instance marker field");
static_assert(offsetof(ModelInstance, gram) == 128 && sizeof(ModelInstance) == 192,
              "instance lines");

struct ActiveCell {
  ModelInstance* instance;  // the pool's marker: null once released
  ActiveCell* prev;
  ActiveCell* next;
};
static_assert(sizeof(ActiveCell) >= 12 && offsetof(ActiveCell, instance) == 0, "cell record");

struct NodeBlock {
  ModelInstance* slots[kNodeListSize];  // the pool's marker: slots[0] null
};
static_assert(sizeof(NodeBlock) >= 20 && offsetof(NodeBlock, slots) == 0, "node block record");

// The layouts the search's pool set is configured with.
inline PoolLayout TokenLayout() {
  return {sizeof(StateToken), offsetof(StateToken, refs), 2};
}
inline PoolLayout InstanceLayout() {
  return {sizeof(ModelInstance), offsetof(ModelInstance, hmm), sizeof(void*)};
}
inline PoolLayout ActiveCellLayout() {
  return {sizeof(ActiveCell), offsetof(ActiveCell, instance), sizeof(void*)};
}
inline PoolLayout NodeBlockLayout() {
  return {sizeof(NodeBlock), offsetof(NodeBlock, slots), sizeof(void*)};
}

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_SEARCH_RECORDS_H_
