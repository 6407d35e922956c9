/*
 * Builds the arc tables that join the tails of one slot to the heads of the next, one table per
 * tail or a single one at the utterance start. Build asks the map for the models of each tail and
 * head pair and collects them as triples. FillTable then sorts these into runs, with first_group
 * and first_head marking where a run begins. Tail models and head groups draw their numbers from
 * one counter owned by the caller, so numbering continues from table to table. Clear runs before
 * each build and again when a model or a table's memory cannot be had.
 */
#include "search/slot_link.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "search/hmm_map.h"
#include "search/slot.h"

namespace mirabel {
namespace {

struct Triple {
  ModelRef tail;
  ModelRef head;
  int16_t head_number;
  int16_t lookahead;
};

uint16_t FirstState(ModelRef ref) {
  const ProductHmm* hmm = AsProductHmm(ref);
  return hmm ? hmm->ids[0] : 0;
}

// Equal tail models behind their first occurrence, equal head models within
// each tail run likewise; the order otherwise stays.
bool FillTable(const std::vector<Triple>& triples, int32_t* counter, LinkArcTable* table) {
  std::map<ModelRef, int> tail_rank;
  std::vector<std::map<ModelRef, int>> head_rank;
  std::vector<std::pair<std::pair<int, int>, int>> order;
  for (int i = 0; i < static_cast<int>(triples.size()); ++i) {
    // emplace leaves a known key alone, so ranks follow first appearance: tails A, B, A get 0, 1,
    // 0.
    auto t = tail_rank.emplace(triples[i].tail, static_cast<int>(tail_rank.size())).first->second;
    if (t == static_cast<int>(head_rank.size()))
      head_rank.emplace_back();
    auto& heads = head_rank[t];
    const int h = heads.emplace(triples[i].head, static_cast<int>(heads.size())).first->second;
    // The index is the last sort key, which keeps equal pairs in head order although std::sort is
    // not stable.
    order.push_back({{t, h}, i});
  }
  std::sort(order.begin(), order.end());
  int groups = 0;
  for (const auto& heads : head_rank)
    groups += static_cast<int>(heads.size());
  table->tail_count = static_cast<int32_t>(tail_rank.size());
  table->group_count = groups;
  table->head_count = static_cast<int32_t>(triples.size());
  // A slot without heads gives no triples, yet one element is still requested so that null can
  // only mean failure.
  table->tails = CountedNew<LinkTailModel>(std::max<size_t>(1, tail_rank.size()));
  table->groups = CountedNew<LinkHeadGroup>(std::max(1, groups));
  table->heads = CountedNew<int16_t>(std::max<size_t>(1, triples.size()));
  if (!table->tails || !table->groups || !table->heads)
    return false;
  int tail = -1, group = -1, last_t = -1, last_h = -1;
  for (int k = 0; k < static_cast<int>(order.size()); ++k) {
    const Triple& x = triples[order[k].second];
    const int t = order[k].first.first, h = order[k].first.second;
    if (t != last_t) {
      LinkTailModel& m = table->tails[++tail];
      m.number = (*counter)++;
      m.model = x.tail;
      m.first_state = FirstState(x.tail);
      m.first_group = group + 1;
      last_t = t;
      // Head ranks restart at 0 under each tail; without this, (0,0) followed by (1,0) would share
      // one group.
      last_h = -1;
    }
    if (h != last_h) {
      LinkHeadGroup& g = table->groups[++group];
      g.number = (*counter)++;
      g.model = x.head;
      g.first_state = FirstState(x.head);
      g.first_head = k;
      g.lookahead = kNoLookahead;
      last_h = h;
    }
    table->heads[k] = x.head_number;
    // A group keeps the smallest lookahead among its heads.
    table->groups[group].lookahead = std::min(table->groups[group].lookahead, x.lookahead);
  }
  return true;
}

}  // namespace

bool SlotLink::Build(Slot* from_slot, Slot* to_slot, HMMMap* map, int32_t* counter) {
  Clear();
  from = from_slot;
  to = to_slot;
  if (to && to->n_head() > kMaxLinkHeads) {
    LogMessageF(kLogSerious, "SlotLink::Build: slot %s has %d heads, more than %d", to->name(),
                to->n_head(), kMaxLinkHeads);
    return false;
  }
  const int sil = map->sil_phone();
  const bool lm_heads = to && to->lm();
  const int tables = from ? from->n_tail() : 1;
  if (tables <= 0 || !(this->tables = CountedNew<LinkArcTable>(tables)))
    return false;
  // Set before filling, so that Clear also reaches the arrays of a table that fails midway.
  table_count = tables;
  std::vector<Triple> triples;
  for (int ti = 0; ti < tables; ++ti) {
    triples.clear();
    const ModelRef t = from ? from->tails()[ti]->model : 0;
    const int tl = RefLeft(t), tc = RefCentre(t);
    if (!to) {
      // At the utterance end silence stands in as the right context of the tail.
      const ModelRef tm = t ? map->GetHmm(tl, tc, sil, 1) : 0;
      if (t && !tm) {
        Clear();
        return false;
      }
      triples.push_back({tm, 0, -1, kNoLookahead});
    } else {
      for (int hi = 0; hi < to->n_head(); ++hi) {
        const LexNode* head = to->heads()[hi];
        const ModelRef h = head->model;
        const int hc = RefCentre(h), hr = RefRight(h);
        ModelRef tm = 0, hm = 0;
        // Each side supplies the other's context: the head's centre phone is the tail's right
        // context, and the tail's centre is the head's left.
        if (t)
          tm = map->GetHmm(tl, tc, h ? hc : sil, 1);
        if (h)
          hm = map->GetHmm(t ? tc : sil, hc, hr, 0);
        if ((t && !tm) || (h && !hm)) {
          Clear();
          return false;
        }
        // The limit of kMaxLinkHeads checked above keeps hi within int16_t.
        triples.push_back(
            {tm, hm, static_cast<int16_t>(hi), lm_heads ? head->lookahead : kNoLookahead});
      }
    }
    if (!FillTable(triples, counter, &this->tables[ti])) {
      Clear();
      return false;
    }
  }
  marker = -1;
  return true;
}

void SlotLink::Clear() {
  if (tables) {
    for (int i = 0; i < table_count; ++i) {
      CountedFree(tables[i].tails);
      CountedFree(tables[i].groups);
      CountedFree(tables[i].heads);
    }
    CountedFree(tables);
  }
  tables = nullptr;
  table_count = 0;
  marker = 0;
}

}  // namespace mirabel
