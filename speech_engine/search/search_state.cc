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
#include "search/slot.h"
#include "search/slot_link.h"

namespace mirabel {
namespace {

constexpr int kInstanceBeam = 9000;
constexpr int kGlobalBeam = 12000;
constexpr int kCandidateScoreBeam = 8000;
constexpr int kCandidateLastBeam = 10000;
constexpr int kCandidateListBeam = 7000;
constexpr int kNodeBeam = 4000;
constexpr int kNodeWideBeam = 6000;
constexpr int kMaxPassThrough = 64;
constexpr int kMaxSpecs = 4096;
constexpr float kLmWeight = -12.0f;

bool IsPlain(const StateToken* token) {
  return token && token->kind == kPlainToken;
}

const StateToken* LastToken(const ModelInstance* instance) {
  return instance->hmm ? instance->states[instance->hmm->last] : nullptr;
}

bool IsEmptyTail(const LexNode* node) {
  return node && node->is_tail && node->model == 0;
}

// The number after marker in text, -1 when absent.
int MarkNumber(const char* text, const char* marker) {
  const char* p = text ? std::strstr(text, marker) : nullptr;
  return p ? std::atoi(p + std::strlen(marker)) : -1;
}


}  // namespace

SearchState::~SearchState() {
  Release();
}

void SearchState::SetDefaults() {
  for (int& p : params_)
    p = 0;
  params_[kWordPenalty] = ctc_ ? -100 : -600;
  params_[kWithinWordOffset] = ctc_ ? 0 : 150;
  params_[kListA] = 20;
  params_[kListC] = 30;
  params_[kListB] = 16;
  params_[kListD] = 20;
  params_[kSlotEntryOffset] = -500;
  params_[kWeightAllowance] = 500;
  params_[kWordBeam] = 500;
  params_[kWideWordBeam] = 650;
  params_[kLmToLmLimit] = 100000000;
  params_[kBucketOffset] = ctc_ ? 1000 : 5000;
  params_[kBucketExtraSpan] = ctc_ ? 1000 : 5000;
  params_[kStableLimit] = 500;
  adaptive_limit_ = ctc_ ? 2700 : 100000000;
  floor_factor_ = ctc_ ? 6 : 8;
  mode_ = 0;
}

bool SearchState::Init(NET* net, int max_active, int bucket_span, SearchPoolSizes sizes) {
  Release();
  if (!net)
    return false;
  net_ = net;
  sizes_ = sizes;
  if (!pools_ready_) {
    if (!pools_.Configure(kTokenKind, sizes.tokens, TokenLayout()) ||
        !pools_.Configure(kInstanceKind, sizes.records, InstanceLayout()) ||
        !pools_.Configure(kActiveCellKind, sizes.records, ActiveCellLayout()) ||
        !pools_.Configure(kNodeBlockKind, sizes.records, NodeBlockLayout())) {
      pools_.FreeAll();
      return false;
    }
    pools_ready_ = true;
  }
  ctc_ = net->hmm_map() && net->hmm_map()->model_type() == 0;
  max_active_config_ = max_active_ = max_active;
  bucket_span_ = bucket_span;
  SetDefaults();
  generation_ = net->generation();
  if (!SizeNodeArrays()) {
    Release();
    return false;
  }
  tree_count_ = 1;
  trees_[0] = 0;
  in_stretch_ = false;
  stretch_count_ = 0;
  stale_logged_ = false;
  return true;
}

bool SearchState::SizeNodeArrays() {
  FreeNodeArrays();
  node_count_ = net_->node_count();
  const size_t n = static_cast<size_t>(std::max(1, node_count_));
  node_blocks_ = CountedNew<NodeBlock*>(n);
  node_counts_ = CountedNew<uint8_t>(n);
  touched_ = CountedNew<int32_t>(n);
  return node_blocks_ && node_counts_ && touched_;
}

void SearchState::FreeNodeArrays() {
  CountedFree(node_blocks_);
  CountedFree(node_counts_);
  CountedFree(touched_);
  node_blocks_ = nullptr;
  node_counts_ = nullptr;
  touched_ = nullptr;
  touched_count_ = 0;
  node_count_ = 0;
}

bool SearchState::stale() const {
  return !net_ || net_->generation() != generation_;
}

bool SearchState::Reset() {
  if (!net_)
    return false;
  ClearSearch();
  if (net_->generation() != generation_) {
    if (!SizeNodeArrays())
      return false;
    generation_ = net_->generation();
    stale_logged_ = false;
  }
  // Only these settings go back; the candidate-list sizes, the mode, the
  // slot-entry offset, the weight allowance and the stable-result limit stay
  // as set, because assessment and keyword spotting set them before the
  // decoder's reset.
  params_[kWordBeam] = 500;
  params_[kWideWordBeam] = 650;
  params_[kWithinWordOffset] = 0;
  params_[kWordPenalty] = ctc_ ? -100 : -600;
  params_[kBucketOffset] = ctc_ ? 1000 : 5000;
  params_[kBucketExtraSpan] = ctc_ ? 1000 : 5000;
  floor_factor_ = ctc_ ? 6 : 8;
  adaptive_limit_ = 2500;
  max_active_ = max_active_config_;
  return true;
}

void SearchState::ClearSearch() {
  ClearNodeLists();
  while (active_head_) {
    ModelInstance* instance = active_head_->instance;
    ReleaseInstance(instance);
  }
  for (int i = 0; i < kBucketCount; ++i) {
    bucket_lists_[i] = nullptr;
    bucket_counts_[i] = 0;
  }
  ClearResults();
  FreeSearchResult(partial_result_);
  partial_result_ = nullptr;
  partial_instance_ = nullptr;
  partial_frame_ = -1;
  partial_text_[0] = 0;
  last_partial_[0] = 0;
  unchanged_ = 0;
  best_[0] = best_[1] = best_[2] = nullptr;
  best_count_ = 0;
  speech_start_ = speech_end_ = -1;
  max_ = prev_max_ = kNoScore;
  has_floor_ = false;
  floor_ = kNoScore;
  frame_ = -1;
  finished_ = false;
  prev_best_ordinary_ = kNoScore;
  tokens_made_ = instances_made_ = 0;
}

void SearchState::ClearResults() {
  for (int i = 0; i < std::max(0, result_count_); ++i)
    FreeSearchResult(results_[i]);
  result_count_ = -1;
}

void SearchState::Release() {
  if (net_)
    ClearSearch();
  FreeNodeArrays();
  if (pools_ready_)
    pools_.FreeAll();
  pools_ready_ = false;
  net_ = nullptr;
  tree_count_ = 0;
}

int SearchState::SelectTree(int tree_id, int add) {
  if (!add)
    tree_count_ = 0;
  for (int i = 0; i < tree_count_; ++i) {
    if (trees_[i] == tree_id)
      return tree_count_;
  }
  if (tree_count_ < kMaxSelectedTrees)
    trees_[tree_count_++] = tree_id;
  return tree_count_;
}

void SearchState::SetParam(float value, int id) {
  if (id >= 6 && id <= 11) {
    if (id == kModeParam)
      mode_ = 4;
    return;
  }
  if (id < 0 || id >= kSearchParamCount)
    id = kWordPenalty;
  params_[id] = static_cast<int>(value);
}

// ---- records ----

StateToken* SearchState::NewToken(StateToken* predecessor, int score, int frame, int state,
                                  uint8_t kind, int8_t blank) {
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
  ActiveCell* cell = static_cast<ActiveCell*>(pools_.Allocate(kActiveCellKind));
  if (!cell) {
    m->hmm = nullptr;
    pools_.Release(kInstanceKind, m);
    return nullptr;
  }
  std::memset(m, 0, sizeof *m);
  m->predecessor = predecessor;
  m->hmm = spec.hmm;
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
  const int last = instance->hmm->last;
  for (int i = 0; i <= last; ++i) {
    if (keep_last && i == last)
      continue;
    ReleaseToken(instance->states[i]);
    instance->states[i] = nullptr;
  }
}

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

void SearchState::Kill(ModelInstance* instance) {
  if (instance->dead)
    return;
  instance->dead = 1;
  RemoveFromNodeList(instance);
  RemoveFromBucket(instance);
}

void SearchState::SweepDead() {
  ActiveCell* c = active_head_;
  while (c) {
    ActiveCell* next = c->next;
    if (c->instance->dead)
      ReleaseInstance(c->instance);
    c = next;
  }
}

// ---- scores ----

// Frames of the search are absolute; the two-state lookup takes them so, and
// with flag -1 it is the plain lookup.
int SearchState::AcousticScore(int state, int frame, int8_t* flag) const {
  return scorer_->TwoStateScore(state, frame, flag);
}

int SearchState::PlainScore(int state, int frame) const {
  int8_t flag = -1;
  return scorer_->TwoStateScore(state, frame, &flag);
}

int SearchState::LastStateScore(const ModelInstance* instance, int frame) const {
  const StateToken* token = LastToken(instance);
  int8_t flag = token ? token->blank : 0;
  return AcousticScore(instance->hmm->ids[instance->hmm->last], frame, &flag);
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
        const int score = AcousticScore(m->hmm->ids[0], t, &flag);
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

void SearchState::Frame(int t, bool second_of_pair) {
  const int saved[4] = {params_[kListA], params_[kListC], params_[kListB], params_[kListD]};
  int sizes[4] = {params_[kListA], params_[kListC], params_[kListB], params_[kListD]};
  if (mode_ == 0)
    SilenceStretch(t);
  if (mode_ == 0) {
    const bool quiet = ahead_ && [&] {
      const int s = scorer_->special_state();
      const int now = PlainScore(s, t);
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
  OfferCandidates(t);

  prev_max_ = max_;
  for (int n = 0; n < kBucketCount; ++n) {
    thresholds_[n] = static_cast<int>(
        prev_max_ - params_[kBucketOffset] -
        static_cast<long>(params_[kBucketExtraSpan] + bucket_span_) * (n + 1) / kBucketCount);
    bucket_lists_[n] = nullptr;
    bucket_counts_[n] = 0;
  }
  // The lists start empty every frame, so no instance may still count as a
  // member: a kill would unlink it from last frame's neighbours and could put
  // a dead instance at the head of a new list, where the pruning loop never
  // gets rid of it.
  for (ActiveCell* c = active_head_; c; c = c->next)
    c->instance->bucket = -1;
  max_ = kNoScore;

  for (ActiveCell* c = active_tail_; c; c = c->prev) {
    ModelInstance* m = c->instance;
    const ModelInstance* up = m->predecessor;
    // An expanding predecessor not reached yet updates it.
    const bool by_predecessor = up && up->cell && up->expansion && up->walked_frame != t;
    m->walked_frame = static_cast<int16_t>(t);
    if (m->expansion) {
      if (!m->dead)
        Expand(m, t);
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
    if (!by_predecessor && m->updated_frame != t && !m->dead)
      UpdateModel(m, t), Place(m);
  }
  ClearNodeLists();
  SweepDead();
  for (ActiveCell* c = active_head_; c; c = c->next)
    c->instance->expansion = 0;

  ChooseBuckets();
  if (mode_ == 0)
    AdaptMaxActive();
  Prune();
  has_floor_ = floor_factor_ >= 1;
  floor_ = has_floor_ ? floor_factor_ * scorer_->best_score() : kNoScore;
  params_[kListA] = saved[0];
  params_[kListC] = saved[1];
  params_[kListB] = saved[2];
  params_[kListD] = saved[3];
}

void SearchState::SilenceStretch(int t) {
  const int s = scorer_->special_state();
  ahead_ = s >= 0 && PlainScore(s, t) > prev_best_ordinary_;
}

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
      stretch_count_ += max_ - c->instance->best <= adaptive_limit_;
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
    const StateToken* last = LastToken(m);
    if (!IsPlain(last))
      continue;
    const bool has = m->successors > 0;
    if (InsideTree(m))
      Offer(&lists_[has ? 1 : 0], m, last->score, 6);
    else if (AtWordEnd(m))
      Offer(&lists_[has ? 3 : 2], m, last->score, 5);
  }
  for (CandidateList& l : lists_)
    l.count = 0;
}

// ---- word transitions ----

void SearchState::AddChild(LexNode* child, uintptr_t label, GramNode* gram, ModelInstance* from,
                           Spec* specs, int* count, int depth) {
  if (*count >= kMaxSpecs || depth > kMaxPassThrough)
    return;
  if (child->is_tail) {
    if (child->model == 0)
      return;  // an empty tail: the word ends at the expanding instance
    const auto add_tails = [&](SlotLink* link, GramNode* next, bool tested) {
      if (!link || !link->tables || child->tail < 0 || child->tail >= link->table_count)
        return;
      LinkArcTable* table = &link->tables[child->tail];
      for (int j = 0; j < table->tail_count && *count < kMaxSpecs; ++j) {
        const ProductHmm* hmm = AsProductHmm(table->tails[j].model);
        if (!hmm)
          continue;
        specs[(*count)++] = {kTailInstance, nullptr, table, j, label, 0, gram, next, hmm,
                             kNoLookahead, tested, false};
      }
    };
    if (!gram->child) {
      add_tails(gram->word.end_link, nullptr, false);
      return;
    }
    for (GramNode* g = gram->child; g; g = g->sibling) {
      if (!g->word.off_trunk)
        add_tails(g->link, g, true);
    }
    for (int k = 0; k < gram->word.jump_target_count; ++k)
      add_tails(gram->word.jump_links[k], gram->word.jump_targets[k], true);
    return;
  }
  if (child->model == 0) {
    const uintptr_t passed = child->label ? child->label : label;
    AddTreeChildren(child, passed, gram, from, specs, count);
    return;
  }
  const ProductHmm* hmm = AsProductHmm(child->model);
  if (!hmm)
    return;
  specs[(*count)++] = {kTreeInstance, child,  nullptr,      -1,    child->label ? child->label : label,
                       child->label != 0, gram, nullptr, hmm, child->lookahead, false, false};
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
  const int end =
      tail_model + 1 < table->tail_count ? table->tails[tail_model + 1].first_group : table->group_count;
  for (int g = first; g < end && *count < kMaxSpecs; ++g) {
    const LinkHeadGroup& group = table->groups[g];
    if (group.model == 0) {
      const int h = table->heads[group.first_head];
      if (!slot || h < 0 || h >= slot->n_head())
        continue;
      LexNode* child = slot->heads()[h]->child;
      const ProductHmm* hmm = child ? AsProductHmm(child->model) : nullptr;
      if (!hmm)
        continue;
      specs[(*count)++] = {kTreeInstance, child, nullptr, -1, child->label, child->label != 0,
                           gram, nullptr, hmm, child->lookahead, tested, false};
      continue;
    }
    const ProductHmm* hmm = AsProductHmm(group.model);
    if (!hmm)
      continue;
    specs[(*count)++] = {kGroupInstance, nullptr, table, g, 0, 0, gram, nullptr, hmm,
                         group.lookahead, tested, false};
  }
}

bool SearchState::PassesTests(const Spec& spec, const ModelInstance* from, int t) const {
  if (!spec.tested && !spec.floor_only)
    return true;
  int8_t flag = 0;
  const int first = AcousticScore(spec.hmm->ids[0], t, &flag);
  if (has_floor_ && first < floor_)
    return false;
  if (spec.floor_only)
    return true;
  const bool wide = t % 6 == 0 || t < speech_start_ + 101;
  const int beam = params_[wide ? kWideWordBeam : kWordBeam];
  return first >= LastStateScore(from, t) - beam;
}

bool SearchState::Matches(const ModelInstance* m, const ModelInstance* from,
                          const Spec& spec) const {
  return !m->dead && m->predecessor == from && m->node == spec.node && m->table == spec.table &&
         m->table_index == spec.index && m->label == spec.label && m->gram == spec.gram &&
         m->hmm == spec.hmm;
}

const char* SearchState::WordText(const ModelInstance* m) const {
  if (!m->label || !m->gram)
    return nullptr;
  const Slot* slot = m->gram->word.slot;
  if (slot && slot->lm())
    return slot->lm()->dict_word(static_cast<int>(m->label) - 1);  // word ids start at 1
  return reinterpret_cast<const char*>(m->label);
}

int SearchState::EntryOffset(const Spec& spec, const ModelInstance* from, ModelInstance* made) const {
  const Slot* slot = spec.gram ? spec.gram->word.slot : nullptr;
  if (slot && slot->lm())
    return LmOffset(spec, from, made);
  int offset = params_[kSlotEntryOffset];
  if (slot && slot->weight())
    offset += params_[kWeightAllowance];
  offset += LeavingLmOffset(from, made);
  if (mode_ != 4 || !spec.labelled)
    return offset;
  const char* word = (slot && !slot->lm()) ? reinterpret_cast<const char*>(spec.label) : nullptr;
  const char* previous = nullptr;  // nearest labelled word that is not silence
  const char* nearest = nullptr;   // nearest labelled word, silence included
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
  static thread_local Spec specs[kMaxSpecs];
  int count = 0;
  if (m->expansion == 6) {
    if (m->type == kGroupInstance) {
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
  const int look = spec.lookahead == kNoLookahead ? 0 : spec.lookahead;
  return static_cast<int>((look - PredecessorLookahead(from)) * kLmWeight);
}

int SearchState::ScoreWord(const LM* lm, const Spec& spec, int predecessor_lookahead,
                           ModelInstance* made) const {
  int state = made->lm_state, order = made->lm_order & 15, flag = made->lm_order >> 4;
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
  const int last = from->hmm->last;
  if (last < 1 || !from->states[last] || !from->states[last - 1])
    return true;
  return from->states[last - 1]->score - from->states[last]->score <= params_[kLmToLmLimit];
}

// ---- model update, node lists and buckets ----

void SearchState::UpdateModel(ModelInstance* m, int t) {
  const ProductHmm* hmm = m->hmm;
  const int n = hmm->last + 1;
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
  StateToken* from = up ? up->states[up->hmm->last] : nullptr;
  if (IsPlain(from)) {
    const bool starts_word =
        m->labelled && (mode_ == 4 ? (!up->label || (WordText(m) &&
                                                     std::strncmp(WordText(m), "sil", 3) == 0))
                                   : !up->labelled);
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
    ReleaseToken(m->states[i]);
    m->states[i] = fresh[i];
    if (fresh[i]) {
      ++fresh[i]->refs;
      m->best = std::max(m->best, fresh[i]->score);
    }
  }
  m->updated_frame = static_cast<int16_t>(t);
}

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

bool SearchState::EnterNodeList(ModelInstance* m) {
  const int n = m->node_number;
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
  ++bucket_counts_[b];
  if (b > 0) {
    m->bucket = static_cast<int8_t>(b);
    m->bucket_prev = nullptr;
    m->bucket_next = bucket_lists_[b];
    if (bucket_lists_[b])
      bucket_lists_[b]->bucket_prev = m;
    bucket_lists_[b] = m;
  }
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

int SearchState::PruneAt(int threshold) {
  ActiveCell* c = active_head_;
  while (c) {
    ActiveCell* next = c->next;
    ModelInstance* m = c->instance;
    bool live = false;
    for (int i = 0; i <= m->hmm->last; ++i) {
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
  if (remaining > max_active_ && remaining >= 2 * max_active_) {
    while (remaining > 2 * max_active_ * 2 / 3 && j - 2 >= 0) {
      j -= 2;
      remaining = PruneAt(
          static_cast<int>(max_ - static_cast<long>(bucket_span_) * (j + 1) / kBucketCount));
    }
  }
}

// ---- stop test, end and results ----

bool SearchState::StopTest(int t) {
  const bool near_end = speech_end_ >= 1 && speech_end_ <= t + 5;
  if (best_count_ == 0) {
    CopyText(last_partial_, sizeof last_partial_, "sil");
    unchanged_ = 0;
  }
  const ModelInstance* best = nullptr;
  for (ActiveCell* c = active_tail_; c; c = c->prev) {
    const ModelInstance* m = c->instance;
    if (near_end && !(LastToken(m) && (m->type == kGroupInstance ||
                                       (m->node && IsEmptyTail(m->node->child)))))
      continue;
    if (!best || m->best > best->best)
      best = m;
  }
  if (best) {
    best_[2] = best_[1];
    best_[1] = best_[0];
    best_[0] = best;
    ++best_count_;
    const char* text = PartialResult(2);
    if (text && std::strcmp(text, last_partial_) == 0) {
      ++unchanged_;
    } else {
      unchanged_ = 0;
      if (text)
        CopyText(last_partial_, sizeof last_partial_, text);
    }
  }
  return near_end || unchanged_ >= params_[kStableLimit];
}

const char* SearchState::PartialResult(int kind) {
  if (best_count_ < 10) {
    partial_instance_ = nullptr;
    partial_frame_ = -1;
    partial_text_[0] = 0;
    return nullptr;
  }
  const ModelInstance* m = best_[0];
  if (m == partial_instance_) {
    ++partial_frame_;
    return partial_text_;
  }
  if (!LastToken(m) || !m->predecessor)
    return nullptr;
  const bool near_end = speech_end_ >= 1 && speech_end_ <= frame_ + 5;
  if (!near_end && !(best_[1] == m && best_[2] == m))
    return nullptr;
  SearchResult* r = MakeResult(m, kind);
  if (!r)
    return nullptr;
  CopyText(partial_text_, sizeof partial_text_, r->text);
  partial_frame_ = frame_;
  partial_instance_ = m;
  FreeSearchResult(partial_result_);
  partial_result_ = r;
  return partial_text_;
}

bool SearchState::IsFinal(const ModelInstance* m) const {
  return LastToken(m) && m->gram && !m->gram->child && AtWordEnd(m);
}

void SearchState::Finish() {
  for (ActiveCell* c = active_head_; c; c = c->next) {
    ModelInstance* m = c->instance;
    const bool keep = IsFinal(m);
    ReleaseStates(m, keep);
  }
  ClearResults();
  SearchResult** all = CountedNew<SearchResult*>(static_cast<size_t>(std::max(1, active_count_)));
  int n = 0;
  if (all) {
    for (ActiveCell* c = active_tail_; c; c = c->prev) {
      if (!LastToken(c->instance))
        continue;
      SearchResult* r = MakeResult(c->instance, 0);
      if (r)
        all[n++] = r;
    }
    n = KeepBestResults(all, n);
    for (int i = kMaxBestResults; i < n; ++i)
      FreeSearchResult(all[i]);
    n = std::min(n, kMaxBestResults);
    std::copy(all, all + n, results_);
    CountedFree(all);
  }
  result_count_ = n;
  finished_ = true;
}

SearchResult** SearchState::DecodeFrames(ScoreReader* scorer, int first_frame, int count,
                                         bool last) {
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
    if (active_count_ == 0) {
      FirstFrame(t);
    } else {
      Frame(t, i % 2 == 1);
      frame_ = t;
      finished_ = StopTest(t);
    }
    frame_ = t;
    prev_best_ordinary_ = scorer_->best_ordinary_score();
    scorer_->ClearBestScores();
  }
  if (finished_ || last) {
    Finish();
    return results_;
  }
  return nullptr;
}

SearchResult* SearchState::MakeResult(const ModelInstance* instance, int kind) const {
  if (!instance || (kind == 0 && !instance->label))
    return nullptr;
  const StateToken* token = LastToken(instance);
  if (!token)
    return nullptr;
  SearchResult* r = NewSearchResult();
  if (!r)
    return nullptr;
  int gram_id = -1;
  const GramNode* g = instance->gram;
  if (g && kind == 0) {
    gram_id = g->word.gram_id;
  } else if (g) {
    if (!g->child)
      gram_id = g->word.gram_id;
    else if (!g->child->child)
      gram_id = g->child->word.gram_id;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%d ", gram_id);
  AppendText(r->text, sizeof r->text, number);

  // Backwards along the path: one segment per instance. Core words are
  // collected by segment index (-1 a comma): the segment array may move.
  constexpr int kMaxCore = 512;
  constexpr int kCommaItem = -1;
  int core[kMaxCore];
  int core_count = 0;
  static const char kComma[] = "\xEF\xBC\x8C";
  for (const ModelInstance* m = instance; m && token;) {
    PathSegment* s = AppendSegment(r);
    if (!s)
      break;
    s->score = token->score;
    s->last_frame = token->frame;
    s->entry_offset = m->entry_offset;
    s->centre = m->hmm ? m->hmm->centre : 0;
    const char* word = WordText(m);
    const bool silence = word && IsSilenceText(word);
    const Slot* slot = m->gram ? m->gram->word.slot : nullptr;
    if (word && (m->type == kTailInstance || silence)) {
      CopyText(s->text, sizeof s->text, word);
      s->garbage = slot && slot->garbage();
      s->core = slot && slot->core();
      if (s->core && core_count < kMaxCore)
        core[core_count++] = r->segment_count - 1;
    }
    const ModelInstance* up = m->predecessor;
    const Slot* up_slot = (up && up->gram) ? up->gram->word.slot : nullptr;
    if (up && up_slot != slot && core_count > 0 && core[core_count - 1] != kCommaItem &&
        core_count < kMaxCore)
      core[core_count++] = kCommaItem;
    const StateToken* entry = token;
    while (entry && entry->kind != kEntryToken)
      entry = entry->predecessor;
    token = entry ? entry->predecessor : nullptr;
    m = up;
  }
  if (core_count > 0) {
    static thread_local char joined[kResultTextSize];
    joined[0] = 0;
    int first = core_count - 1, last = 0;
    while (first >= 0 && core[first] == kCommaItem)
      --first;
    while (last <= first && core[last] == kCommaItem)
      ++last;
    for (int i = first; i >= last; --i) {
      if (core[i] == kCommaItem) {
        AppendText(joined, sizeof joined, kComma);
        continue;
      }
      char word[kSegmentTextSize];
      CopyText(word, sizeof word, r->segments[core[i]].text);
      if (char* colon = std::strchr(word, ':'))
        *colon = 0;
      AppendText(joined, sizeof joined, word);
    }
    if (joined[0]) {
      if (kind == 0 && std::strlen(joined) + 4 < sizeof joined)
        AppendSentenceMark(joined);
      AppendText(r->text, sizeof r->text, "[");
      AppendText(r->text, sizeof r->text, joined);
      AppendText(r->text, sizeof r->text, "] ");
    }
  }
  std::reverse(r->segments, r->segments + r->segment_count);
  int previous_score = 0, previous_last = -1;
  for (int i = 0; i < r->segment_count; ++i) {
    PathSegment& s = r->segments[i];
    const int cumulative = s.score;
    s.first_frame = static_cast<int16_t>(previous_last + 1);
    s.score = cumulative - previous_score;
    previous_score = cumulative;
    previous_last = s.last_frame;
    r->score_sum += s.score;
    r->offset_sum += s.entry_offset;
    if (s.text[0]) {
      AppendText(r->text, sizeof r->text, s.text);
      AppendText(r->text, sizeof r->text, " ");
    }
  }
  char* out = r->text;
  for (const char* p = r->text; *p; ++p) {
    if (*p != '!')
      *out++ = *p;
  }
  *out = 0;
  ScoreToConfidence(r, -850.0f, -600.0f, 0.22f, 0.98f);
  return r;
}

SearchResult* SearchState::CurrentBestPath() const {
  const ModelInstance* m = best_count_ > 0 ? best_[0] : nullptr;
  if (!m || !LastToken(m) || !m->predecessor)
    return nullptr;
  return MakeResult(m, 2);
}

int SearchState::TrailingSilenceFrames() const {
  const ModelInstance* m = best_count_ > 0 ? best_[0] : nullptr;
  if (!m || !LastToken(m) || !m->predecessor)
    return 0;
  SearchResult* r = MakeResult(m, 2);
  if (!r)
    return 0;
  int frames = 0;
  for (int i = 0; i < r->segment_count; ++i) {
    const PathSegment& s = r->segments[i];
    if (s.text[0] && IsSilenceText(s.text))
      frames += s.last_frame - s.first_frame + 1;
    else
      frames = 0;
  }
  FreeSearchResult(r);
  return frames;
}

bool SearchState::AdvanceWordBoundary(int step, int* position) const {
  const ModelInstance* m = best_count_ > 0 ? best_[0] : nullptr;
  if (!m || !LastToken(m) || !m->predecessor || step <= 0 || !position)
    return false;
  SearchResult* r = MakeResult(m, 2);
  if (!r)
    return false;
  bool moved = false;
  for (int i = 0; i < r->segment_count; ++i) {
    const PathSegment& s = r->segments[i];
    if (!(s.text[0] && IsSilenceText(s.text)) || s.last_frame < *position)
      continue;
    int cursor = std::max<int>(s.first_frame, *position);
    while (s.last_frame - cursor + 1 >= step) {
      cursor += step;
      *position = cursor;
      moved = true;
    }
  }
  FreeSearchResult(r);
  return moved;
}

}  // namespace mirabel
