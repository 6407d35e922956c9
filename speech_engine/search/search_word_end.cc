// The word ends of the search: the instances an expanding instance enters
// (the tree's children, the next words' groups), the tests a word transition
// passes, and the language-model scores it carries.
#include "search/search_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/text_utils.h"
#include "search/hmm_map.h"
#include "search/lm.h"
#include "search/net.h"
#include "search/search_state_internal.h"
#include "search/slot.h"
#include "search/slot_link.h"

namespace mirabel {

using namespace search_internal;

// ---- word transitions ----

void SearchState::AddChild(LexNode* child, uintptr_t label, GramNode* gram, ModelInstance* from,
                           Spec* specs, int* count, int depth) {
  // Turns one child into the specs it stands for and only appends them; Expand decides later which
  // become instances. A tail gives one spec per usable tail model of each link out of gram, an
  // empty node is replaced by its own children, and another node gives one spec.
  if (*count >= kMaxSpecs || depth > kMaxPassThrough)
    return;
  if (child->is_tail) {
    if (child->model == 0)
      return;  // an empty tail: the word ends at the expanding instance
    const auto add_tails = [&](SlotLink* link, GramNode* next, bool tested) {
      // The tail number doubles as the index into the link's tables, so Slot::Finish must have
      // numbered the tails before the search runs; a tail still at -1 is turned away here.
      if (!link || !link->tables || child->tail < 0 || child->tail >= link->table_count)
        return;
      LinkArcTable* table = &link->tables[child->tail];
      for (int j = 0; j < table->tail_count && *count < kMaxSpecs; ++j) {
        const ProductHmm* hmm = AsProductHmm(table->tails[j].model);
        if (!hmm)
          continue;
        specs[(*count)++] = {kTailInstance, nullptr,
                             table,         j,
                             label,         0,
                             gram,          next,
                             hmm,           table->tails[j].first_state,
                             kNoLookahead,  tested,
                             false};
      }
    };
    // With no word after this one in the gram tree, the end link supplies the tail models. Their
    // next gram stays null, so Expand finds no groups behind them, and they skip the transition
    // tests.
    if (!gram->child) {
      add_tails(gram->word.end_link, nullptr, false);
      return;
    }
    // Children marked off_trunk are passed over here, while jump targets below are added without
    // that check.
    for (GramNode* g = gram->child; g; g = g->sibling) {
      if (!g->word.off_trunk)
        add_tails(g->link, g, true);
    }
    for (int k = 0; k < gram->word.jump_target_count; ++k)
      add_tails(gram->word.jump_links[k], gram->word.jump_targets[k], true);
    return;
  }
  // An empty node has no states for a token to sit in, so its children are entered in its place.
  // Its label has to travel with them: a two-phone word is stored with an empty labelled middle
  // node and would otherwise reach its tail without a word.
  if (child->model == 0) {
    const uintptr_t passed = child->label ? child->label : label;
    AddTreeChildren(child, passed, gram, from, specs, count);
    return;
  }
  const ProductHmm* hmm = AsProductHmm(child->model);
  if (!hmm)
    return;
  // Untested: its first state is never asked for.
  specs[(*count)++] = {kTreeInstance,     child, nullptr, -1,  child->label ? child->label : label,
                       child->label != 0, gram,  nullptr, hmm, 0,
                       child->lookahead,  false, false};
}

void SearchState::AddTreeChildren(LexNode* node, uintptr_t label, GramNode* gram,
                                  ModelInstance* from, Spec* specs, int* count) {
  LexNode* first = node->child;
  if (!first)
    return;
  // The suffix chain below a word's forward part has one child; suffix
  // nodes use their sibling link for their fellow predecessors.
  if (first->suffix || first->is_tail) {
    AddChild(first, label, gram, from, specs, count, 0);
    return;
  }
  for (LexNode* c = first; c; c = c->sibling)
    AddChild(c, label, gram, from, specs, count, 0);
}

void SearchState::AddGroups(LinkArcTable* table, int tail_model, GramNode* gram, bool tested,
                            Spec* specs, int* count) {
  if (!table || tail_model < 0 || tail_model >= table->tail_count)
    return;
  Slot* slot = gram->word.slot;
  const int first = table->tails[tail_model].first_group;
  // A tail's groups form one run that stops where the next tail's run starts, or at group_count
  // for the last tail. With first_group values 0, 3, 5 and group_count 9, tail 1 owns groups 3 and
  // 4, and tail 2 owns 5 to 8.
  const int end =
      tail_model + 1 < table->tail_count ? table->tails[tail_model + 1].first_group : table->group_count;
  for (int g = first; g < end && *count < kMaxSpecs; ++g) {
    const LinkHeadGroup& group = table->groups[g];
    // An empty head, as a one-phone word has, offers no model to enter, so the instance starts at
    // the node below it. The first-state test then has to use that node's own model, hence ids[0]
    // instead of the group's first_state.
    if (group.model == 0) {
      const int h = table->heads[group.first_head];
      if (!slot || h < 0 || h >= slot->n_head())
        continue;
      LexNode* child = slot->heads()[h]->child;
      const ProductHmm* hmm = child ? AsProductHmm(child->model) : nullptr;
      if (!hmm)
        continue;
      specs[(*count)++] = {kTreeInstance,     child,  nullptr, -1,  child->label,
                           child->label != 0, gram,   nullptr, hmm, hmm->ids[0],
                           child->lookahead,  tested, false};
      continue;
    }
    const ProductHmm* hmm = AsProductHmm(group.model);
    if (!hmm)
      continue;
    // One instance stands for all heads of the group, so neither node nor label is known yet.
    // Expand opens the single heads when the instance reaches its own expansion.
    specs[(*count)++] = {kGroupInstance,    nullptr,         table,  g,    0, 0, gram, nullptr, hmm,
                         group.first_state, group.lookahead, tested, false};
  }
}

bool SearchState::PassesTests(const Spec& spec, const ModelInstance* from, int t) const {
  // Successors inside a tree pass unconditionally. Others must have a first state that scores at
  // least the floor in this frame, and tested ones must also stay within a beam of the score of
  // the last state they come from.
  if (!spec.tested && !spec.floor_only)
    return true;
  int8_t flag = 0;
  const int first = AcousticScore(spec.first_state, t, &flag);
  if (has_floor_ && first < floor_)
    return false;
  if (spec.floor_only)
    return true;
  // The wide beam holds in every sixth frame and until 100 frames after the speech start. With the
  // start unknown (-1) the bound is 100, so frames 0 to 99 are wide, then 102, 108 and so on.
  const bool wide = t % 6 == 0 || t < speech_start_ + 101;
  const int beam = params_[wide ? kWideWordBeam : kWordBeam];
  return first >= LastStateScore(from, t) - beam;
}

bool SearchState::Matches(const ModelInstance* m, const ModelInstance* from,
                          const Spec& spec) const {
  // The predecessor comparison also stops the walk in Expand: cells behind the last successor of
  // from belong to other instances and cannot match. A dead instance does not count as existing.
  return !m->dead && m->predecessor == from && m->node == spec.node && m->table == spec.table &&
         m->table_index == spec.index && m->label == spec.label && m->gram == spec.gram &&
         m->hmm == spec.hmm;
}

const char* SearchState::WordText(const ModelInstance* m) const {
  if (!m->label || !m->gram)
    return nullptr;
  // The label has two meanings: a word id in a language-model slot, a text pointer elsewhere. The
  // slot must be asked first, since casting an id to a pointer would give an invalid address.
  const Slot* slot = m->gram->word.slot;
  if (slot && slot->lm())
    return slot->lm()->dict_word(static_cast<int>(m->label) - 1);  // word ids start at 1
  return reinterpret_cast<const char*>(m->label);
}

int SearchState::EntryOffset(const Spec& spec, const ModelInstance* from, ModelInstance* made) const {
  // Computes the score added on entering made. Apart from the returned value it can change made's
  // language-model history, so it has to run once the instance exists.
  const Slot* slot = spec.gram ? spec.gram->word.slot : nullptr;
  if (slot && slot->lm())
    return LmOffset(spec, from, made);
  int offset = params_[kSlotEntryOffset];
  if (slot && slot->weight())
    offset += params_[kWeightAllowance];
  // Called even where mode 4 replaces the sum below, because it also clears the history in made
  // when the path leaves a language-model slot.
  offset += LeavingLmOffset(from, made);
  if (mode_ != 4 || !spec.labelled)
    return offset;
  const char* word = (slot && !slot->lm()) ? reinterpret_cast<const char*>(spec.label) : nullptr;
  const char* previous = nullptr;  // nearest labelled word that is not silence
  const char* nearest = nullptr;   // nearest labelled word, silence included
  // Walks back to the nearest word that is not silence and remembers the first text met on the
  // way, which may be silence. Both stay null at the start of a path, and MarkNumber then gives
  // -1.
  for (const ModelInstance* p = from; p; p = p->predecessor) {
    if (!p->labelled)
      continue;
    const char* text = WordText(p);
    if (!text)
      continue;
    if (!nearest)
      nearest = text;
    if (!IsSilenceText(text)) {
      previous = text;
      break;
    }
  }
  const int n = MarkNumber(word, ":REF__"), m = MarkNumber(word, "^^");
  const int pn = MarkNumber(previous, ":REF__"), pm = MarkNumber(previous, "^^");
  // These values replace the sum above. After ":REF__4", the word ":REF__5" gets 2000 and
  // ":REF__7" gets -4000; when the numbers after "^^" differ, or the word has no ":REF__" number,
  // it gets -500. With no previous word, number 0 counts as the next one.
  if (n == pn + 1 && m == pm)
    offset = 2000;
  else if (m < 0 && pm < 0 && n >= 0)
    offset = -4000;
  else
    offset = -500;
  if (word && nearest && std::strstr(word, ":TAG") && std::strstr(nearest, ":TAG"))
    offset = -6000;
  return offset;
}

void SearchState::Expand(ModelInstance* m, int t) {
  // Scratch space kept per thread and overwritten by each call; only the first count entries
  // belong to the current one.
  static thread_local Spec specs[kMaxSpecs];
  int count = 0;
  if (m->expansion == 6) {
    if (m->type == kGroupInstance) {
      // A group's heads run up to the first head of the next group, or to head_count for the last.
      // No word is known yet, so label 0 is handed to the children.
      const LinkArcTable* table = m->table;
      const Slot* slot = m->gram->word.slot;
      const int g = m->table_index;
      const int end = g + 1 < table->group_count ? table->groups[g + 1].first_head : table->head_count;
      for (int k = table->groups[g].first_head; k < end; ++k) {
        const int h = table->heads[k];
        if (slot && h >= 0 && h < slot->n_head())
          AddTreeChildren(slot->heads()[h], 0, m->gram, m, specs, &count);
      }
    } else {
      AddTreeChildren(m->node, m->label, m->gram, m, specs, &count);
    }
  } else if (m->type == kTailInstance) {
    // The word's last phone is done, so the groups of the next word follow. The tail was already
    // tested on entry to the transition, and its groups answer only to the floor.
    if (m->next_gram)
      AddGroups(m->table, m->table_index, m->next_gram, false, specs, &count);
    for (int i = 0; i < count; ++i)
      specs[i].floor_only = true;
  } else if (m->node && IsEmptyTail(m->node->child)) {
    const int tail = m->node->child->tail;
    const auto add = [&](SlotLink* link, GramNode* next) {
      if (link && link->tables && tail >= 0 && tail < link->table_count)
        AddGroups(&link->tables[tail], 0, next, true, specs, &count);
    };
    for (GramNode* g = m->gram->child; g; g = g->sibling) {
      if (!g->word.off_trunk)
        add(g->link, g);
    }
    for (int k = 0; k < m->gram->word.jump_target_count; ++k)
      add(m->gram->word.jump_links[k], m->gram->word.jump_targets[k]);
  }

  // The instances made below copy their models' records; fetching them now
  // overlaps the misses in the cache instead of taking them one by one.
  for (int i = 0; i < count; ++i)
    __builtin_prefetch(specs[i].hmm);
  // Merges the specs with the successors already in the active list. Only the cell under the
  // cursor is compared, so specs must come in the same order each time. With specs A, B, C and
  // successors A, C, A is skipped, B is made at the cursor before C, and C is skipped.
  ActiveCell* cursor = m->first_successor;
  const bool had_none = cursor == nullptr;
  bool first_made = false;
  for (int i = 0; i < count; ++i) {
    const Spec& spec = specs[i];
    if (cursor && Matches(cursor->instance, m, spec)) {
      cursor = cursor->next;
      continue;
    }
    if (!PassesTests(spec, m, t) || !LmTransitionAllowed(spec, m))
      continue;
    const bool at_first = cursor == m->first_successor;
    ModelInstance* made = NewInstance(spec, m, cursor);
    if (!made)
      continue;
    made->entry_offset = EntryOffset(spec, m, made);
    // first_successor must name the earliest cell, so it moves only for the first instance made
    // ahead of the old first one, or into an empty list.
    if (!first_made && (at_first || had_none)) {
      m->first_successor = made->cell;
      first_made = true;
    }
  }
}

// ---- language-model scores ----

namespace {

const Slot* SlotOf(const ModelInstance* m) {
  return (m && m->gram) ? m->gram->word.slot : nullptr;
}

int Scaled(const LM* lm, int score) {
  return static_cast<int>(lm->ToSearchScore(score) * kLmWeight);
}

}  // namespace

int SearchState::PredecessorLookahead(const ModelInstance* from) const {
  if (!from)
    return 0;
  const int look = from->type == kTreeInstance ? from->node->lookahead : from->lookahead;
  return look == kNoLookahead ? 0 : look;
}

int SearchState::LmOffset(const Spec& spec, const ModelInstance* from, ModelInstance* made) const {
  const Slot* slot = spec.gram->word.slot;
  const LM* lm = slot->lm();
  // Entering the same gram again from a word end counts as a new entry, so a repeated word is
  // scored afresh.
  const bool same_slot = SlotOf(from) == slot && from->gram == spec.gram && !AtWordEnd(from);
  if (!same_slot) {
    // Entering the slot: its look-ahead; the history goes on only from a
    // word of another language-model slot.
    if (!SlotOf(from) || !SlotOf(from)->lm()) {
      made->lm_state = -1;
      made->lm_order = 0;
    }
    if (spec.label)
      return ScoreWord(lm, spec, 0, made);
    const int look = spec.lookahead == kNoLookahead ? 0 : spec.lookahead;
    return static_cast<int>(kLmWeight * look);
  }
  // The word is scored where it becomes known: its labelled node, or the
  // tail model behind an empty labelled position.
  if (spec.label && !from->label)
    return ScoreWord(lm, spec, PredecessorLookahead(from), made);
  if (spec.type != kTreeInstance || from->label)
    return 0;
  // Only the change in look-ahead is charged, and ScoreWord takes the rest back. Look-aheads 40
  // and then 55 add -480 and -180; the word then adds its score plus 660, leaving exactly the
  // word's score on the path.
  const int look = spec.lookahead == kNoLookahead ? 0 : spec.lookahead;
  return static_cast<int>((look - PredecessorLookahead(from)) * kLmWeight);
}

int SearchState::ScoreWord(const LM* lm, const Spec& spec, int predecessor_lookahead,
                           ModelInstance* made) const {
  // lm_order packs two values: the order in the low four bits, the flag above them. Flag 1 with
  // order 2 is stored as 18, so the order must stay below 16.
  int state = made->lm_state, order = made->lm_order & 15, flag = made->lm_order >> 4;
  // A negative state means no history. The sentence start is scored only to set up the state, and
  // its score is dropped.
  if (state < 0) {
    state = 0;
    order = 0;
    lm->Score(lm->sentence_start(), &state, &order, &flag);
  }
  const int s = lm->Score(static_cast<int>(spec.label), &state, &order, &flag);
  made->lm_state = state;
  made->lm_order = flag * 16 + order;
  return static_cast<int>(Scaled(lm, s) - predecessor_lookahead * kLmWeight);
}

int SearchState::LeavingLmOffset(const ModelInstance* from, ModelInstance* made) const {
  const Slot* slot = SlotOf(from);
  // Charges the sentence end when a path leaves a language-model slot at a word end. Clearing the
  // history in made lets a later slot start a new sentence.
  if (!slot || !slot->lm() || !AtWordEnd(from) || from->lm_state < 0)
    return 0;
  int state = from->lm_state, order = from->lm_order & 15, flag = from->lm_order >> 4;
  const int s = slot->lm()->Score(slot->lm()->sentence_end(), &state, &order, &flag);
  made->lm_state = -1;
  made->lm_order = 0;
  return Scaled(slot->lm(), s);
}

bool SearchState::LmTransitionAllowed(const Spec& spec, const ModelInstance* from) const {
  const Slot* to = spec.gram ? spec.gram->word.slot : nullptr;
  if (ctc_ || !to || !to->lm() || !SlotOf(from) || !SlotOf(from)->lm() || !AtWordEnd(from))
    return true;
  // Between two language-model words, the state before the last may not lead the last by more than
  // the limit. Without both tokens there is nothing to compare and the transition is allowed.
  const int last = from->model.last;
  if (last < 1 || !from->states[last] || !from->states[last - 1])
    return true;
  return from->states[last - 1]->score - from->states[last]->score <= params_[kLmToLmLimit];
}

}  // namespace mirabel
