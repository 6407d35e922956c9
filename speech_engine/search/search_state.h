// The frame-synchronous beam search of one decoder: tokens move through the
// states of the phone models of the network's slot trees, cross words through
// slot links and gram trees, are pruned by a 20-bucket histogram, and the best
// final paths become results.
#ifndef SPEECH_ENGINE_SEARCH_SEARCH_STATE_H_
#define SPEECH_ENGINE_SEARCH_SEARCH_STATE_H_

#include <cstdint>

#include "base/mem_pool.h"
#include "decoder/score_reader.h"
#include "search/search_records.h"
#include "search/search_result.h"

namespace mirabel {

class LM;
class NET;
class ScoreReader;
struct GramNode;
struct LexNode;
struct LinkArcTable;
class Slot;

constexpr int kSearchParamCount = 20;
constexpr int kMaxSelectedTrees = 100;
constexpr int kBucketCount = 20;
constexpr int kPartialTextSize = 6144;
constexpr int kTokenBlock = 102400;
constexpr int kRecordBlock = 10240;
constexpr int kMaxCandidates = 256;
constexpr int kMaxBestResults = 100;

// Indexes of the settable parameters.
enum SearchParam {
  kWordPenalty = 0,
  kWithinWordOffset = 1,
  kListA = 2,
  kListC = 3,
  kListB = 4,
  kListD = 5,
  kModeParam = 9,
  kSlotEntryOffset = 12,
  kWeightAllowance = 13,
  kWordBeam = 14,
  kWideWordBeam = 15,
  kLmToLmLimit = 16,
  kBucketOffset = 17,
  kBucketExtraSpan = 18,
  kStableLimit = 19,
};

// Pool sizes of a search's records: tests shrink them so that every refill
// goes through the reclaim scan.
struct SearchPoolSizes {
  int32_t tokens = kTokenBlock;
  int32_t records = kRecordBlock;
};

class SearchState {
 public:
  SearchState() = default;
  ~SearchState();
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // False when the pools or the per-node arrays cannot be allocated.
  bool Init(NET* net, int max_active, int bucket_span, SearchPoolSizes sizes = SearchPoolSizes());
  bool Reset();
  int SelectTree(int tree_id, int add);
  void SetParam(float value, int id);
  // The results once the search ended or last is set, else null. A search
  // older than its network returns null (logged once).
  SearchResult** DecodeFrames(ScoreReader* scorer, int first_frame, int count, bool last);
  void Release();

  // The speech frames the voice activity detector reported (-1: unknown).
  void SetSpeech(int start, int end) {
    speech_start_ = start;
    speech_end_ = end;
  }

  // A result of the path that ends in the instance's last state (kind 0 for
  // the n-best, 2 for partial results); null when it gives none.
  SearchResult* MakeResult(const ModelInstance* instance, int kind) const;
  // The partial text of the stop test, or null.
  const char* PartialResult(int kind);
  // The kind-2 result of the current best path (the caller frees it), or
  // null when there is none yet.
  SearchResult* CurrentBestPath() const;
  // Frames of the silence words at the end of the current best path.
  int TrailingSilenceFrames() const;
  // Moves the position over the silence runs of the current best path in
  // steps of step frames; true when it moved.
  bool AdvanceWordBoundary(int step, int* position) const;

  int param(int id) const { return params_[(id >= 0 && id < kSearchParamCount) ? id : 0]; }
  int mode() const { return mode_; }
  int max_active() const { return max_active_; }
  int tree_count() const { return tree_count_; }
  int tree(int i) const { return trees_[i]; }
  int active_count() const { return active_count_; }
  int result_count() const { return result_count_; }
  SearchResult* const* results() const { return results_; }
  bool finished() const { return finished_; }
  bool stale() const;
  const char* last_partial() const { return last_partial_; }
  const char* partial_text() const { return partial_text_; }
  int unchanged_frames() const { return unchanged_; }
  int frame() const { return frame_; }
  const MemPool& pools() const { return pools_; }
  // Made since the last reset.
  long tokens_made() const { return tokens_made_; }
  long instances_made() const { return instances_made_; }

 private:
  struct Candidate {
    ModelInstance* instance;
    int last_score;
  };
  struct CandidateList {
    Candidate items[kMaxCandidates];
    int count;
    int size;
  };
  // What an expansion asks for; matched against existing successors.
  struct Spec {
    uint8_t type;
    LexNode* node;
    LinkArcTable* table;
    int32_t index;
    uintptr_t label;
    uint8_t labelled;
    GramNode* gram;
    GramNode* next_gram;
    const ProductHmm* hmm;
    uint16_t first_state;  // hmm->ids[0] where the tests apply
    int16_t lookahead;
    bool tested;      // the word-transition tests apply
    bool floor_only;  // only the floor test applies
  };

  struct CoreWords;

  void SetDefaults();
  void ClearSearch();
  bool SizeNodeArrays();
  void FreeNodeArrays();

  StateToken* NewToken(StateToken* predecessor, int score, int frame, int state, uint8_t kind,
                       int8_t blank);
  void ReleaseToken(StateToken* token);
  ModelInstance* NewInstance(const Spec& spec, ModelInstance* predecessor, ActiveCell* before);
  void ReleaseInstance(ModelInstance* instance);  // leaves the active list
  void DropInstance(ModelInstance* instance);     // frees it once no successor is left
  void UnlinkCell(ActiveCell* cell);
  void ReleaseStates(ModelInstance* instance, bool keep_last);
  void Kill(ModelInstance* instance);

  inline int AcousticScore(int state, int frame, int8_t* flag) const;
  int PlainScore(int state, int frame) const;
  int LastStateScore(const ModelInstance* instance, int frame) const;
  void FirstFrame(int t);
  void Frame(int t, bool second_of_pair);
  void SizeCandidateLists(int t, bool second_of_pair);
  void StartBuckets();
  void PassTokens(int t);
  void UpdateSuccessors(ModelInstance* instance, int t);
  void EndFrame();
  void OfferCandidates(int t);
  void Offer(CandidateList* list, ModelInstance* instance, int last_score, int8_t state);
  void Expand(ModelInstance* instance, int t);
  void AddTreeChildren(LexNode* node, uintptr_t label, GramNode* gram, ModelInstance* from,
                       Spec* specs, int* count);
  void AddChild(LexNode* child, uintptr_t label, GramNode* gram, ModelInstance* from, Spec* specs,
                int* count, int depth);
  void AddGroups(LinkArcTable* table, int tail_model, GramNode* gram, bool tested, Spec* specs,
                 int* count);
  bool PassesTests(const Spec& spec, const ModelInstance* from, int t) const;
  bool Matches(const ModelInstance* instance, const ModelInstance* from, const Spec& spec) const;
  int EntryOffset(const Spec& spec, const ModelInstance* from, ModelInstance* made) const;
  int LmOffset(const Spec& spec, const ModelInstance* from, ModelInstance* made) const;
  int ScoreWord(const LM* lm, const Spec& spec, int predecessor_lookahead,
                ModelInstance* made) const;
  int LeavingLmOffset(const ModelInstance* from, ModelInstance* made) const;
  int PredecessorLookahead(const ModelInstance* from) const;
  bool LmTransitionAllowed(const Spec& spec, const ModelInstance* from) const;
  void UpdateModel(ModelInstance* instance, int t);
  void Place(ModelInstance* instance);
  bool EnterNodeList(ModelInstance* instance);
  void RemoveFromNodeList(ModelInstance* instance);
  void ClearNodeLists();
  void EnterBuckets(ModelInstance* instance);
  void RemoveFromBucket(ModelInstance* instance);
  void ChooseBuckets();
  void Prune();
  // Also releases the instances killed in the frame.
  int PruneAt(int threshold);
  void SilenceStretch(int t);
  void AdaptMaxActive();
  bool StopTest(int t);
  void Finish();
  bool IsFinal(const ModelInstance* instance) const;
  bool AtWordEnd(const ModelInstance* instance) const;
  bool InsideTree(const ModelInstance* instance) const;
  const char* WordText(const ModelInstance* instance) const;
  void CollectPath(const ModelInstance* instance, SearchResult* result, CoreWords* core) const;
  void ClearResults();

  NET* net_ = nullptr;
  uint32_t generation_ = 0;
  int32_t node_count_ = 0;
  bool stale_logged_ = false;
  MemPool pools_;
  bool pools_ready_ = false;
  SearchPoolSizes sizes_;
  int params_[kSearchParamCount] = {0};
  int mode_ = 0;
  bool ctc_ = false;
  int max_active_config_ = 0;
  int max_active_ = 0;
  int bucket_span_ = 0;
  int floor_factor_ = 8;
  int adaptive_limit_ = 100000000;
  int trees_[kMaxSelectedTrees] = {0};
  int tree_count_ = 0;

  ActiveCell* active_head_ = nullptr;
  ActiveCell* active_tail_ = nullptr;
  int active_count_ = 0;
  int thresholds_[kBucketCount] = {0};
  int bucket_counts_[kBucketCount] = {0};
  ModelInstance* bucket_lists_[kBucketCount] = {nullptr};
  int chosen_bucket_ = kBucketCount - 1;
  int chosen_threshold_ = 0;
  CandidateList lists_[4];

  NodeBlock** node_blocks_ = nullptr;
  uint8_t* node_counts_ = nullptr;
  int32_t* touched_ = nullptr;
  int32_t touched_count_ = 0;

  ScoreReader* scorer_ = nullptr;
  int max_ = kNoScore;
  int prev_max_ = kNoScore;
  int floor_ = kNoScore;
  bool has_floor_ = false;
  int frame_ = -1;
  int speech_start_ = -1;
  int speech_end_ = -1;
  int prev_best_ordinary_ = kNoScore;
  bool in_stretch_ = false;
  bool ahead_ = false;
  int stretch_count_ = 0;

  // The best instance of each frame, newest first (the three newest kept).
  const ModelInstance* best_[3] = {nullptr, nullptr, nullptr};
  int best_count_ = 0;
  const ModelInstance* partial_instance_ = nullptr;
  int partial_frame_ = -1;
  char partial_text_[kPartialTextSize] = {0};
  SearchResult* partial_result_ = nullptr;
  char last_partial_[kPartialTextSize] = {0};
  int unchanged_ = 0;

  SearchResult* results_[kMaxBestResults] = {nullptr};
  int result_count_ = -1;
  bool finished_ = false;
  long tokens_made_ = 0;
  long instances_made_ = 0;

};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_SEARCH_STATE_H_
