// The search, frame by frame: tokens pass through the active model instances,
// candidates for word ends are offered, instances enter the node lists and
// score buckets, and the buckets prune. Word transitions live in
// search_word_end.cc, results in search_results.cc, set-up in
// search_setup.cc.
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

// ---- the utterance: frame after frame ----

SearchResult** SearchState::DecodeFrames(ScoreReader* scorer, int first_frame, int count,
                                         bool last) {
  // Returns null while the utterance goes on, and results_ once StopTest ends it or the caller
  // passes last. When result_count_ is 0 or more, further calls return the same results_ until
  // ClearSearch puts it back to -1.
  if (!net_ || !scorer)
    return nullptr;
  if (stale()) {
    if (!stale_logged_)
      LogMessage("SearchState::DecodeFrames: the network was rebuilt, the search is not reset",
                 kLogSerious);
    stale_logged_ = true;
    return nullptr;
  }
  if (result_count_ >= 0)
    return results_;
  scorer_ = scorer;
  for (int i = 0; i < count && !finished_; ++i) {
    const int t = first_frame + i;
    // True at the start, and again whenever pruning has emptied the active list; the search then
    // begins anew at this frame.
    if (active_count_ == 0) {
      FirstFrame(t);
    } else {
      // The pairing follows the position in this call, not the frame number: a call for frames 10
      // to 12 makes 11 the second of a pair, a call that starts at 11 makes it the first.
      Frame(t, i % 2 == 1);
      frame_ = t;
      finished_ = StopTest(t);
    }
    frame_ = t;
    // Read before the scorer's best scores are cleared; SilenceStretch compares the next frame
    // with it.
    prev_best_ordinary_ = scorer_->best_ordinary_score();
    scorer_->ClearBestScores();
  }
  if (finished_ || last) {
    Finish();
    return results_;
  }
  return nullptr;
}

// ---- records ----

StateToken* SearchState::NewToken(StateToken* predecessor, int score, int frame, int state,
                                  uint8_t kind, int8_t blank) {
  // A token holds one reference to its predecessor and starts with none itself: whoever stores it
  // in a state must raise refs. When the pool gives nothing, no count is changed and null comes
  // back.
  StateToken* t = static_cast<StateToken*>(pools_.Allocate(kTokenKind));
  if (!t)
    return nullptr;
  t->predecessor = predecessor;
  if (predecessor)
    ++predecessor->refs;
  t->score = score;
  t->refs = 0;
  t->frame = static_cast<int16_t>(frame);
  t->state = static_cast<int16_t>(state);
  t->kind = kind;
  t->blank = blank;
  ++tokens_made_;
  return t;
}

// Drops one reference and, if it was the last, frees the token and gives back the reference it
// held on its predecessor. The loop thus frees a history back to the first token that something
// else still holds.
void SearchState::ReleaseToken(StateToken* token) {
  while (token && --token->refs <= 0) {
    StateToken* up = token->predecessor;
    pools_.Release(kTokenKind, token);
    token = up;
  }
}

ModelInstance* SearchState::NewInstance(const Spec& spec, ModelInstance* predecessor,
                                        ActiveCell* before) {
  ModelInstance* m = static_cast<ModelInstance*>(pools_.Allocate(kInstanceKind));
  if (!m)
    return nullptr;
  // Both records are fetched before anything is linked, so running out of either leaves the active
  // list and the predecessor's count untouched.
  ActiveCell* cell = static_cast<ActiveCell*>(pools_.Allocate(kActiveCellKind));
  if (!cell) {
    m->hmm = nullptr;
    pools_.Release(kInstanceKind, m);
    return nullptr;
  }
  std::memset(m, 0, sizeof *m);
  m->predecessor = predecessor;
  m->hmm = spec.hmm;
  m->model = *spec.hmm;
  m->gram = spec.gram;
  m->node = spec.node;
  m->table = spec.table;
  m->table_index = spec.index;
  m->next_gram = spec.next_gram;
  m->label = spec.label;
  m->labelled = spec.labelled;
  m->lookahead = spec.lookahead;
  m->type = spec.type;
  m->lm_state = -1;
  m->best = kNoScore;
  m->bucket = -1;
  m->updated_frame = -1;
  m->walked_frame = -1;
  m->node_number = spec.node ? spec.node->number
                   : spec.type == kTailInstance ? spec.table->tails[spec.index].number
                                                : spec.table->groups[spec.index].number;
  if (predecessor) {
    ++predecessor->successors;
    m->lm_state = predecessor->lm_state;
    m->lm_order = predecessor->lm_order;
  }
  cell->instance = m;
  m->cell = cell;
  if (before) {
    cell->next = before;
    cell->prev = before->prev;
    if (before->prev)
      before->prev->next = cell;
    else
      active_head_ = cell;
    before->prev = cell;
  } else {
    cell->next = nullptr;
    cell->prev = active_tail_;
    if (active_tail_)
      active_tail_->next = cell;
    else
      active_head_ = cell;
    active_tail_ = cell;
  }
  ++active_count_;
  ++instances_made_;
  return m;
}

void SearchState::UnlinkCell(ActiveCell* cell) {
  if (cell->prev)
    cell->prev->next = cell->next;
  else
    active_head_ = cell->next;
  if (cell->next)
    cell->next->prev = cell->prev;
  else
    active_tail_ = cell->prev;
  --active_count_;
  // A cell of the next instance may start its successor run here.
  cell->instance = nullptr;
  pools_.Release(kActiveCellKind, cell);
}

void SearchState::ReleaseStates(ModelInstance* instance, bool keep_last) {
  const int last = instance->model.last;
  for (int i = 0; i <= last; ++i) {
    if (keep_last && i == last)
      continue;
    ReleaseToken(instance->states[i]);
    instance->states[i] = nullptr;
  }
}

// Takes the instance out of the search, though its record may live on for its successors. Cell and
// tokens go now; the null cell marks that, and a second call returns at once.
void SearchState::ReleaseInstance(ModelInstance* instance) {
  if (!instance->cell)
    return;
  RemoveFromNodeList(instance);
  RemoveFromBucket(instance);
  ReleaseStates(instance, false);
  // Successor runs that start at this cell move on to the next cell.
  // Only the instance it continues can start its successor run here; the
  // run then starts at the next cell when that one continues it too.
  ActiveCell* cell = instance->cell;
  ModelInstance* up = instance->predecessor;
  if (up && up->first_successor == cell) {
    ActiveCell* next = cell->next;
    up->first_successor = (next && next->instance->predecessor == up) ? next : nullptr;
  }
  instance->cell = nullptr;
  instance->first_successor = nullptr;
  UnlinkCell(cell);
  DropInstance(instance);
}

// A record is freed only when it has neither a cell nor successors, since successors point back to
// it. Freeing one lowers its predecessor's count, which may free that too: if C alone continues B,
// B alone continues A, and none has a cell, dropping C frees all three.
void SearchState::DropInstance(ModelInstance* instance) {
  while (instance && !instance->cell && instance->successors == 0) {
    ModelInstance* up = instance->predecessor;
    instance->hmm = nullptr;
    pools_.Release(kInstanceKind, instance);
    if (up)
      --up->successors;
    instance = up;
  }
}

// Only marks the instance and takes it from its node list and bucket. The cell stays until
// PruneAt, because kills happen while PassTokens is walking the active list.
void SearchState::Kill(ModelInstance* instance) {
  if (instance->dead)
    return;
  instance->dead = 1;
  RemoveFromNodeList(instance);
  RemoveFromBucket(instance);
}

// ---- scores ----

int SearchState::PlainScore(int state, int frame) const {
  int8_t flag = -1;
  return scorer_->TwoStateScore(state, frame, &flag);
}

int SearchState::LastStateScore(const ModelInstance* instance, int frame) const {
  const StateToken* token = LastToken(instance);
  int8_t flag = token ? token->blank : 0;
  return AcousticScore(instance->model.ids[instance->model.last], frame, &flag);
}

// ---- the walk of one frame ----

void SearchState::FirstFrame(int t) {
  Spec specs[kMaxSpecs];
  for (int k = 0; k < tree_count_; ++k) {
    for (GramNode* g = net_->tree(trees_[k]); g; g = g->sibling) {
      if (g->word.off_trunk || !g->link || !g->link->tables)
        continue;
      int count = 0;
      AddGroups(&g->link->tables[0], 0, g, false, specs, &count);
      for (int i = 0; i < count; ++i) {
        ModelInstance* m = NewInstance(specs[i], nullptr, nullptr);
        if (!m)
          continue;
        int8_t flag = 0;
        const int score = AcousticScore(m->model.ids[0], t, &flag);
        m->states[0] = NewToken(nullptr, score, t, 0, kEntryToken, flag);
        if (m->states[0])
          ++m->states[0]->refs;
        m->best = m->states[0] ? score : kNoScore;
        m->updated_frame = static_cast<int16_t>(t);
      }
    }
  }
  max_ = kNoScore;
  for (ActiveCell* c = active_head_; c; c = c->next)
    max_ = std::max(max_, c->instance->best);
  has_floor_ = floor_factor_ >= 1;
  floor_ = has_floor_ ? floor_factor_ * scorer_->best_score() : kNoScore;
}

// One frame after the first: the candidate lists are sized, the last
// frame's word ends offered, the tokens passed through every active instance,
// and the instances bucketed and pruned.
void SearchState::Frame(int t, bool second_of_pair) {
  const int saved[4] = {params_[kListA], params_[kListC], params_[kListB], params_[kListD]};
  SizeCandidateLists(t, second_of_pair);
  // Offer measures against max_, which is still last frame's best here; StartBuckets then moves it
  // to prev_max_ and clears it.
  OfferCandidates(t);
  StartBuckets();
  PassTokens(t);
  EndFrame();
  params_[kListA] = saved[0];
  params_[kListC] = saved[1];
  params_[kListB] = saved[2];
  params_[kListD] = saved[3];
}

// In mode 0 a quiet frame cuts each list to 2 candidates, and any other multiplies the settings by
// 8, so a kListA of 20 becomes 160. On the second frame of a pair lists A and B are halved, here
// to 80, while C and D, for instances that already have successors, get 2. kMaxCandidates caps the
// result.
void SearchState::SizeCandidateLists(int t, bool second_of_pair) {
  int sizes[4] = {params_[kListA], params_[kListC], params_[kListB], params_[kListD]};
  if (mode_ == 0)
    SilenceStretch(t);
  if (mode_ == 0) {
    const bool quiet = ahead_ && [&] {
      const int s = scorer_->special_state();
      const int now = PlainScore(s, t);
      // A neighbouring frame that doesn't exist or has no score counts as equal to now, so it
      // can't prevent a quiet verdict.
      const int before = t > 0 ? PlainScore(s, t - 1) : now;
      const int after = PlainScore(s, t + 1);
      const int next = after == kNoScoreFrame ? now : after;
      return std::abs(now - before) <= 3 && std::abs(now - next) <= 3;
    }();
    for (int& size : sizes)
      size = quiet ? 2 : size * 8;
    floor_factor_ = quiet ? 2 : 8;
  }
  if (second_of_pair) {
    sizes[0] /= 2;
    sizes[2] /= 2;
    sizes[1] = sizes[3] = 2;
  }
  // List order A, C, B, D as the parameters hold them.
  lists_[0].size = std::min(sizes[0], kMaxCandidates);
  lists_[1].size = std::min(sizes[1], kMaxCandidates);
  lists_[2].size = std::min(sizes[2], kMaxCandidates);
  lists_[3].size = std::min(sizes[3], kMaxCandidates);
}

void SearchState::StartBuckets() {
  prev_max_ = max_;
  for (int n = 0; n < kBucketCount; ++n) {
    // This frame's maximum isn't known yet, so the edges hang from the last one. With prev_max_ at
    // -20000, offset and extra span at 5000 and bucket_span_ at 3000, the last edge is -20000 -
    // 5000 - 8000 = -33000.
    thresholds_[n] = static_cast<int>(
        prev_max_ - params_[kBucketOffset] -
        static_cast<long>(params_[kBucketExtraSpan] + bucket_span_) * (n + 1) / kBucketCount);
    bucket_lists_[n] = nullptr;
    bucket_counts_[n] = 0;
  }
  // The lists start empty every frame; OfferCandidates' walk, just before,
  // took every instance out of last frame's lists.
  max_ = kNoScore;
}

// From the newest instance to the oldest: an expanding instance enters its
// successors and updates them at once; any other is updated on its own
// unless its expanding predecessor, not reached yet, will update it.
void SearchState::PassTokens(int t) {
  for (ActiveCell* c = active_tail_; c; c = c->prev) {
    ModelInstance* m = c->instance;
    const ModelInstance* up = m->predecessor;
    const bool by_predecessor = up && up->cell && up->expansion && up->walked_frame != t;
    m->walked_frame = static_cast<int16_t>(t);
    if (m->expansion) {
      // A dead instance makes no new successors but still updates those it has, since
      // by_predecessor has made them wait for it.
      if (!m->dead)
        Expand(m, t);
      UpdateSuccessors(m, t);
    }
    // When m is updated here it comes after its successors, so they have entered from the
    // last-state token m held before this update.
    if (!by_predecessor && m->updated_frame != t && !m->dead)
      UpdateModel(m, t), Place(m);
  }
}

void SearchState::UpdateSuccessors(ModelInstance* m, int t) {
  // The count also covers successors that have left the active list, so the walk may reach the end
  // with left above 0.
  int left = m->successors;
  for (ActiveCell* s = m->first_successor; s && left > 0; s = s->next) {
    ModelInstance* next = s->instance;
    if (next->predecessor != m)
      continue;
    --left;
    next->walked_frame = static_cast<int16_t>(t);
    if (next->updated_frame != t && !next->dead)
      UpdateModel(next, t), Place(next);
  }
}

// The instances killed in this frame leave the active list in the first
// pruning walk. (Their expansion marks need no clearing: the next frame's
// OfferCandidates clears every mark before anything reads one.)
void SearchState::EndFrame() {
  ClearNodeLists();
  // Works with max_active_ as the frame found it; AdaptMaxActive may then change it for Prune and
  // the next frame.
  ChooseBuckets();
  if (mode_ == 0)
    AdaptMaxActive();
  Prune();
  has_floor_ = floor_factor_ >= 1;
  floor_ = has_floor_ ? floor_factor_ * scorer_->best_score() : kNoScore;
}

void SearchState::SilenceStretch(int t) {
  const int s = scorer_->special_state();
  // PassTokens has still to score this frame's instances, so the special state is set against the
  // best ordinary score of the frame before.
  ahead_ = s >= 0 && PlainScore(s, t) > prev_best_ordinary_;
}

// While ahead_ holds, the cap on active instances follows a count taken once, on the first frame
// of the stretch, and applied from the second. With max_active_config_ at 300, a count of 120 caps
// at 120, a count of 500 at 300 and a count of 0 at 1. The first frame without ahead_ restores the
// configured cap.
void SearchState::AdaptMaxActive() {
  if (!ahead_) {
    in_stretch_ = false;
    stretch_count_ = 0;
    max_active_ = max_active_config_;
    return;
  }
  if (!in_stretch_) {
    in_stretch_ = true;
    stretch_count_ = 0;
    for (ActiveCell* c = active_head_; c; c = c->next)
      stretch_count_ += !c->instance->dead && max_ - c->instance->best <= adaptive_limit_;
    max_active_ = max_active_config_;
    return;
  }
  max_active_ = stretch_count_ < max_active_config_ ? std::max(1, stretch_count_) : max_active_config_;
}

// ---- candidates ----

bool SearchState::AtWordEnd(const ModelInstance* m) const {
  return m->type == kTailInstance || (m->node && IsEmptyTail(m->node->child));
}

bool SearchState::InsideTree(const ModelInstance* m) const {
  if (m->type == kGroupInstance)
    return true;
  return m->type == kTreeInstance && m->node->child && !IsEmptyTail(m->node->child);
}

// Keeps the list sorted by last_score, best first, with the expansion marks following membership.
// Within the beams, a list of size 2 holding -100 and -300 that is offered -200 clears the mark of
// the -300 instance and gives its place away. Equal scores favour the earlier offer.
void SearchState::Offer(CandidateList* list, ModelInstance* m, int last_score, int8_t state) {
  if (list->size <= 0 || max_ - m->best > kCandidateScoreBeam ||
      max_ - last_score > kCandidateLastBeam)
    return;
  if (list->count > 0) {
    const Candidate& best = list->items[0];
    if (best.last_score - last_score > kCandidateListBeam ||
        best.instance->best - m->best > kCandidateListBeam)
      return;
  }
  if (list->count == list->size) {
    if (last_score <= list->items[list->count - 1].last_score)
      return;
    list->items[list->count - 1].instance->expansion = 0;
    --list->count;
  }
  int at = list->count;
  while (at > 0 && list->items[at - 1].last_score < last_score) {
    list->items[at] = list->items[at - 1];
    --at;
  }
  list->items[at] = {m, last_score};
  ++list->count;
  m->expansion = state;
}

void SearchState::OfferCandidates(int /*t*/) {
  for (CandidateList& l : lists_)
    l.count = 0;
  for (ActiveCell* c = active_head_; c; c = c->next) {
    ModelInstance* m = c->instance;
    m->expansion = 0;
    // No instance may still count as a member of last frame's bucket lists: a
    // kill would unlink it from last frame's neighbours and could put a dead
    // instance at the head of a new list, where the pruning loop never gets
    // rid of it. Done here to spare StartBuckets a walk of its own.
    m->bucket = -1;
    const StateToken* last = LastToken(m);
    if (!IsPlain(last))
      continue;
    const bool has = m->successors > 0;
    if (InsideTree(m))
      Offer(&lists_[has ? 1 : 0], m, last->score, 6);
    else if (AtWordEnd(m))
      Offer(&lists_[has ? 3 : 2], m, last->score, 5);
  }
  // The lists have served their purpose: the choice lives on in the expansion marks that
  // PassTokens reads.
  for (CandidateList& l : lists_)
    l.count = 0;
}

// ---- model update, node lists and buckets ----

void SearchState::UpdateModel(ModelInstance* m, int t) {
  const ProductHmm* hmm = &m->model;
  const int n = hmm->last + 1;
  // New tokens are collected apart, since each state reads the old tokens of itself and its left
  // neighbour; writing in place would let a score pass through several states in one frame. On a
  // tie the left neighbour's token wins.
  StateToken* fresh[kMaxInstanceStates] = {nullptr};
  for (int i = 0; i < n; ++i) {
    StateToken* pred = m->states[i];
    StateToken* left = i > 0 ? m->states[i - 1] : nullptr;
    if (left && (!pred || left->score >= pred->score))
      pred = left;
    if (!pred)
      continue;
    int8_t flag = pred->blank;
    const int score = pred->score + AcousticScore(hmm->ids[i], t, &flag);
    fresh[i] = NewToken(pred, score, t, i, kPlainToken, flag);
  }
  const ModelInstance* up = m->predecessor;
  StateToken* from = up ? up->states[up->model.last] : nullptr;
  if (IsPlain(from)) {
    const bool starts_word =
        m->labelled && (mode_ == 4 ? (!up->label || (WordText(m) &&
                                                     std::strncmp(WordText(m), "sil", 3) == 0))
                                   : !up->labelled);
    // In mode 4 a word penalty of -600 becomes -4600 for a word text with :GBG, -2600 with :TAG
    // and -6600 with both.
    int transition = params_[starts_word ? kWordPenalty : kWithinWordOffset];
    if (mode_ == 4 && starts_word) {
      const char* word = WordText(m);
      if (word && std::strstr(word, ":GBG"))
        transition -= 4000;
      if (word && std::strstr(word, ":TAG"))
        transition -= 2000;
    }
    int8_t flag = 0;
    const int entry =
        from->score + AcousticScore(hmm->ids[0], t, &flag) + m->entry_offset + transition;
    // An entry must beat the token already in state 0; that one stays on a tie, and also when the
    // pool has no token for the entry.
    if (!fresh[0] || entry > fresh[0]->score) {
      StateToken* token = NewToken(from, entry, t, 0, kEntryToken, 0);
      if (token) {
        if (fresh[0]) {
          ++fresh[0]->refs;
          ReleaseToken(fresh[0]);
        }
        fresh[0] = token;
      }
    }
  }
  m->best = kNoScore;
  for (int i = 0; i < n; ++i) {
    // Old tokens are let go only now, after the new ones have taken their references, so those on
    // a surviving path stay alive.
    ReleaseToken(m->states[i]);
    m->states[i] = fresh[i];
    if (fresh[i]) {
      ++fresh[i]->refs;
      m->best = std::max(m->best, fresh[i]->score);
    }
  }
  m->updated_frame = static_cast<int16_t>(t);
}

// max_ rises as the walk goes on, so early instances may be measured against a lower maximum than
// late ones; the pruning in EndFrame uses the final one.
void SearchState::Place(ModelInstance* m) {
  if (m->best > max_)
    max_ = m->best;
  if (m->best == kNoScore || max_ - m->best > kInstanceBeam) {
    Kill(m);
    return;
  }
  if (EnterNodeList(m))
    EnterBuckets(m);
}

// Keeps the instances of one node sorted best first. The low seven bits of node_counts_ hold their
// number; the top bit says the node is already in touched_ and stays set when the list runs empty,
// so a node is recorded once per frame. False means m was killed and must not enter a bucket.
bool SearchState::EnterNodeList(ModelInstance* m) {
  const int n = m->node_number;
  // Without a valid node number, or a block from the pool, no limit by node applies and the
  // instance goes straight on to the buckets.
  if (n < 0 || n >= node_count_)
    return true;
  int count = node_counts_[n] & 0x7F;
  NodeBlock* block = node_blocks_[n];
  if (count > 0 && block->slots[0]->best - m->best > kNodeBeam) {
    Kill(m);
    return false;
  }
  if (count == 0) {
    block = static_cast<NodeBlock*>(pools_.Allocate(kNodeBlockKind));
    if (!block)
      return true;
    std::memset(block, 0, sizeof *block);
    block->slots[0] = m;
    node_blocks_[n] = block;
    if (!(node_counts_[n] & 0x80) && touched_count_ < node_count_)
      touched_[touched_count_++] = n;
    node_counts_[n] = 0x80 | 1;
    m->in_node_list = 1;
    return true;
  }
  if (m->best <= block->slots[count - 1]->best) {
    if (count == kNodeListSize) {
      Kill(m);
      return false;
    }
    block->slots[count] = m;
    node_counts_[n] = static_cast<uint8_t>(0x80 | (count + 1));
    m->in_node_list = 1;
    return true;
  }
  if (count == kNodeListSize) {
    Kill(block->slots[count - 1]);
    // Kill has shortened the list through RemoveFromNodeList, so the number is read again.
    count = node_counts_[n] & 0x7F;
    block = node_blocks_[n];
  }
  int at = 0;
  while (at < count && block->slots[at]->best >= m->best)
    ++at;
  for (int k = count; k > at; --k)
    block->slots[k] = block->slots[k - 1];
  block->slots[at] = m;
  node_counts_[n] = static_cast<uint8_t>(0x80 | (count + 1));
  m->in_node_list = 1;
  // m may be the new best and push others beyond the beam, or be the last one itself, hence the
  // test of dead at the end.
  const int top = block->slots[0]->best;
  while ((node_counts_[n] & 0x7F) > 1) {
    ModelInstance* worst = block->slots[(node_counts_[n] & 0x7F) - 1];
    if (top - worst->best <= kNodeWideBeam)
      break;
    Kill(worst);
  }
  return !m->dead;
}

void SearchState::RemoveFromNodeList(ModelInstance* m) {
  if (!m->in_node_list)
    return;
  m->in_node_list = 0;
  const int n = m->node_number;
  NodeBlock* block = node_blocks_[n];
  int count = node_counts_[n] & 0x7F;
  int at = 0;
  while (at < count && block->slots[at] != m)
    ++at;
  if (at == count)
    return;
  // Closes the gap to keep the order, as EnterNodeList takes the first slot for the best and the
  // last for the worst.
  for (int k = at; k + 1 < count; ++k)
    block->slots[k] = block->slots[k + 1];
  --count;
  block->slots[count] = nullptr;
  node_counts_[n] = static_cast<uint8_t>(0x80 | count);
  if (count == 0) {
    block->slots[0] = nullptr;
    pools_.Release(kNodeBlockKind, block);
    node_blocks_[n] = nullptr;
  }
}

// Visits only the nodes in touched_, so the cost follows the nodes used and not the size of the
// network.
void SearchState::ClearNodeLists() {
  for (int i = 0; i < touched_count_; ++i) {
    const int n = touched_[i];
    NodeBlock* block = node_blocks_[n];
    if (block) {
      for (int k = 0; k < (node_counts_[n] & 0x7F); ++k)
        block->slots[k]->in_node_list = 0;
      block->slots[0] = nullptr;
      pools_.Release(kNodeBlockKind, block);
      node_blocks_[n] = nullptr;
    }
    node_counts_[n] = 0;
  }
  touched_count_ = 0;
}

void SearchState::EnterBuckets(ModelInstance* m) {
  int b = 0;
  while (b < kBucketCount && m->best < thresholds_[b])
    ++b;
  if (b == kBucketCount) {
    Kill(m);
    return;
  }
  // A kill doesn't lower this count, so once the limit is reached at a bucket, later arrivals
  // there and in those below are turned away for the rest of the frame.
  ++bucket_counts_[b];
  // Bucket 0 is counted but not linked, so the kills below spare its earlier members.
  if (b > 0) {
    m->bucket = static_cast<int8_t>(b);
    m->bucket_prev = nullptr;
    m->bucket_next = bucket_lists_[b];
    if (bucket_lists_[b])
      bucket_lists_[b]->bucket_prev = m;
    bucket_lists_[b] = m;
  }
  // With max_active_ at 300, 220 instances counted in bucket 0 and the 80th arriving in bucket 1,
  // the sum reaches 300 and those still in bucket 1 are killed along with the newcomer.
  long sum = 0;
  for (int k = 0; k <= b; ++k) {
    sum += bucket_counts_[k];
    if (sum >= max_active_) {
      Kill(m);
      while (k > 0 && bucket_lists_[k])
        Kill(bucket_lists_[k]);
      return;
    }
  }
}

void SearchState::RemoveFromBucket(ModelInstance* m) {
  if (m->bucket < 0)
    return;
  if (m->bucket_prev)
    m->bucket_prev->bucket_next = m->bucket_next;
  else
    bucket_lists_[m->bucket] = m->bucket_next;
  if (m->bucket_next)
    m->bucket_next->bucket_prev = m->bucket_prev;
  m->bucket = -1;
}

// Finds the bucket where the running count reaches max_active_, then carries its edge, set from
// last frame's maximum, over to steps measured down from this frame's max_. The first step at or
// below that edge is chosen; if none is, the threshold ends at max_ - bucket_span_.
void SearchState::ChooseBuckets() {
  long sum = 0;
  int k = kBucketCount - 1;
  for (int n = 0; n < kBucketCount; ++n) {
    sum += bucket_counts_[n];
    if (sum >= max_active_) {
      k = n;
      break;
    }
  }
  const int b = thresholds_[k];
  int j = 0;
  int threshold = max_;
  for (; j < kBucketCount; ++j) {
    threshold = static_cast<int>(max_ - static_cast<long>(bucket_span_) * (j + 1) / kBucketCount);
    if (threshold <= b)
      break;
  }
  chosen_bucket_ = std::min(j, kBucketCount - 1);
  chosen_threshold_ = threshold;
}

// Drops single tokens below the threshold and releases an instance only when no state is left.
// next is read first because ReleaseInstance gives the current cell back.
int SearchState::PruneAt(int threshold) {
  ActiveCell* c = active_head_;
  while (c) {
    ActiveCell* next = c->next;
    ModelInstance* m = c->instance;
    if (m->dead) {
      ReleaseInstance(m);
      c = next;
      continue;
    }
    bool live = false;
    for (int i = 0; i <= m->model.last; ++i) {
      if (m->states[i] && m->states[i]->score < threshold) {
        ReleaseToken(m->states[i]);
        m->states[i] = nullptr;
      }
      live = live || m->states[i];
    }
    if (!live)
      ReleaseInstance(m);
    c = next;
  }
  return active_count_;
}

void SearchState::Prune() {
  int remaining = PruneAt(std::max(chosen_threshold_, max_ - kGlobalBeam));
  int j = chosen_bucket_;
  // Tightens further only when at least twice max_active_ remain, two steps at a time: with a cap
  // of 300 it starts from 600 and goes on until 400 or fewer are left or the steps run out.
  if (remaining > max_active_ && remaining >= 2 * max_active_) {
    while (remaining > 2 * max_active_ * 2 / 3 && j - 2 >= 0) {
      j -= 2;
      remaining = PruneAt(
          static_cast<int>(max_ - static_cast<long>(bucket_span_) * (j + 1) / kBucketCount));
    }
  }
}

}  // namespace mirabel
