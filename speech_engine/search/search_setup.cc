// The search's life: its pools and node arrays, reset between utterances,
// its parameters and the trees it searches.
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

// ---- set-up, reset and parameters ----

SearchState::~SearchState() {
  Release();
}

// Needs ctc_ to be set already, since the two kinds of model take different penalties, spans and
// floors. Parameters not named below stay at 0.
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

// Starts from a full Release, so it can be called again for another network. If the node arrays
// can't be had it releases everything once more, which leaves net_ null and makes Reset and
// DecodeFrames refuse.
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
  // An empty network still asks for one element per array, so the null check below needs no case
  // for zero nodes.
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
  // Runs before the arrays are resized, because ClearNodeLists finds the blocks to give back
  // through the old node_blocks_ and touched_.
  ClearSearch();
  if (net_->generation() != generation_) {
    // On failure generation_ keeps its old value, so stale() stays true and DecodeFrames refuses
    // until a later Reset succeeds.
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
  // Not the value SetDefaults gives: without ctc_, Init sets 150 and the first Reset makes it 0.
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
  // Emptying the node lists in one go clears the in_node_list marks, so the releases below need
  // not search and shift a list for each instance.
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
  // -1 means no result yet; DecodeFrames takes 0 or more as a finished utterance and returns
  // results_ without searching.
  result_count_ = -1;
}

// ClearSearch needs both the node arrays and the pools, so it comes first.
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

// With add at 0 the selection starts afresh. A tree already selected, or one that finds the array
// full, leaves the count as it was: trees 3, 5, 5, with add set after the first, return 1, 2, 2.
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

// Ids 6 to 11 never reach params_: kModeParam switches mode_ to 4 whatever the value, the others
// are ignored. An id outside the table sets the word penalty instead. Fractions are cut towards
// zero, so -99.7 is stored as -99.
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

}  // namespace mirabel
