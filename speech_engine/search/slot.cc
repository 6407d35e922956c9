/*
 * Builds a slot's tree from pronunciations, sharing their beginnings and endings, and prepares it
 * for the search. Each path is split at one labelled node: the part up to it goes into the forward
 * tree, the rest into a chain built back from the word end. Finish must follow the insertions,
 * since it collects the heads and numbers the tails; look-ahead values also need the words in
 * place. Every node hangs on one list, through which the tree is freed.
 */
#include "search/slot.h"

#include <algorithm>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "search/lm.h"

namespace mirabel {
namespace {

// A labelled forward node can pass its label to its child when that child is
// an unlabelled suffix node, not a tail, and the only way into its successor.
bool CanMoveLabelDown(const LexNode* node) {
  const LexNode* c = node->child;
  if (!c || !c->suffix || c->is_tail || c->first_predecessor || c->sibling)
    return false;
  return c->child && c->child->first_predecessor == c;
}

}  // namespace

Slot::~Slot() {
  ClearTree();
}

void Slot::SetName(const char* name) {
  std::snprintf(name_, sizeof name_, "%s", name ? name : "");
}

void Slot::NotePhrase(const char* text, int length) {
  if (!first_phrase_)
    first_phrase_ = text;
  last_phrase_ = text;
  // The extra one leaves room for a separator or terminator after each phrase.
  text_length_ += length + 1;
}

LexNode* Slot::NewNode(ModelRef model, int32_t* counter) {
  LexNode* n = CountedNew<LexNode>(1);
  if (!n)
    return nullptr;
  n->model = model;
  n->number = (*counter)++;
  n->tail = -1;
  n->lookahead = kNoLookahead;
  // Listed before it is linked into the tree, so ClearTree also frees a node whose insertion
  // stopped halfway.
  n->next_in_slot = all_nodes_;
  all_nodes_ = n;
  return n;
}

bool Slot::AddProns(const PronPath* paths, int count, int32_t* counter) {
  for (int i = 0; i < count; ++i) {
    if (!AddPath(paths[i], counter))
      return false;
  }
  return true;
}

bool Slot::AddPath(const PronPath& path, int32_t* counter) {
  if (path.count == 0)
    return true;
  if (!head_root_) {
    head_root_ = NewNode(0, counter);
    tail_root_ = NewNode(0, counter);
    if (!head_root_ || !tail_root_)
      return false;
  }
  ModelRef p[kMaxPronPositions + 2];
  int length = path.count;
  // Padding to three positions guarantees a head, a node for the label and a tail. One phone a
  // becomes {0, a, 0}; two phones a, b become {a, 0, b}.
  if (length == 1) {
    p[0] = 0;
    p[1] = path.positions[0];
    p[2] = 0;
    length = 3;
  } else if (length == 2) {
    p[0] = path.positions[0];
    p[1] = 0;
    p[2] = path.positions[1];
    length = 3;
  } else {
    std::copy(path.positions, path.positions + length, p);
  }
  // Slots filled from a language model count no phrases: that is how they
  // are told from grammar slots.
  n_ph_tri_ += length;
  if (!lm_)
    ++n_phrase_;
  // Takes three bytes of text as one word, so 12 bytes count as 4. The phrase may be read as text
  // only without a language model, where it is no index.
  if (!lm_)
    n_word_ += static_cast<int>(std::strlen(reinterpret_cast<const char*>(path.phrase)) / 3);

  // Forward part: shared prefixes, ending at the first new node after the
  // head, which carries the word.
  LexNode* cur = head_root_;
  LexNode* labelled = nullptr;
  bool fresh = false;
  int pos = 0;
  for (; pos <= length - 2; ++pos) {
    LexNode* last = nullptr;
    LexNode* found = nullptr;
    for (LexNode* c = cur->child; c; last = c, c = c->sibling) {
      // Neither the node after a new head nor the last forward position is shared, as that node
      // takes this word's label. The loop still runs on to find the last sibling for appending.
      if (fresh || pos == length - 2 || c->model != p[pos])
        continue;
      if (!c->label) {
        found = c;
        break;
      }
      if (CanMoveLabelDown(c)) {
        LexNode* down = c->child;
        down->label = c->label;
        down->suffix = 0;
        down->child->first_predecessor = nullptr;
        c->label = 0;
        found = c;
        break;
      }
    }
    if (found) {
      cur = found;
      continue;
    }
    LexNode* n = NewNode(p[pos], counter);
    if (!n)
      return false;
    ++n_node_;
    if (last)
      last->sibling = n;
    else
      cur->child = n;
    cur = n;
    if (pos == 0) {
      ++n_head_;
      fresh = true;
    } else {
      n->label = path.phrase;
      labelled = n;
      break;
    }
  }
  if (!labelled)
    return false;

  // Backward part: shared suffixes from the word end back to the node after
  // the labelled one.
  LexNode* succ = tail_root_;
  // In a path of five positions with a new head, the label sits at position 1 and this loop
  // handles 4, 3 and 2. Nodes are matched by model alone, so words with equal endings share them.
  for (int back = length - 1; back > pos; --back) {
    LexNode* found = nullptr;
    LexNode* last = nullptr;
    for (LexNode* q = succ->first_predecessor; q; last = q, q = q->sibling) {
      if (q->model == p[back]) {
        found = q;
        break;
      }
    }
    if (!found) {
      if (!(found = NewNode(p[back], counter)))
        return false;
      ++n_node_;
      found->suffix = 1;
      // A tail keeps a null child instead of pointing at the root, which is how the word end is
      // recognised.
      found->child = succ == tail_root_ ? nullptr : succ;
      if (last)
        last->sibling = found;
      else
        succ->first_predecessor = found;
      if (back == length - 1) {
        found->is_tail = 1;
        ++n_tail_;
      }
    }
    succ = found;
  }
  labelled->child = succ;
  return true;
}

bool Slot::Finish() {
  if (!head_root_)
    return false;
  // Dropping the old arrays first lets Finish run again after more insertions.
  CountedFree(heads_);
  CountedFree(tails_);
  heads_ = tails_ = nullptr;
  int heads = 0, tails = 0;
  for (LexNode* c = head_root_->child; c; c = c->sibling)
    ++heads;
  for (LexNode* c = tail_root_->first_predecessor; c; c = c->sibling)
    ++tails;
  n_head_ = heads;
  n_tail_ = tails;
  if ((heads && !(heads_ = CountedNew<LexNode*>(heads))) ||
      (tails && !(tails_ = CountedNew<LexNode*>(tails))))
    return false;
  int i = 0;
  for (LexNode* c = head_root_->child; c; c = c->sibling)
    heads_[i++] = c;
  i = 0;
  for (LexNode* c = tail_root_->first_predecessor; c; c = c->sibling) {
    // This number is what the search uses to pick a table of a slot link.
    c->tail = i;
    tails_[i++] = c;
  }
  core_ = std::strstr(name_, "_CORE") != nullptr;
  garbage_ = std::strstr(name_, "_GBG") != nullptr;
  weight_ = std::strstr(name_, "_WGT") != nullptr;
  LogInfoF("slot %s: nPhrase: %d; nWord: %d;nPhTri: %d; nHead: %d; nTail: %d; nNode: %d", name_,
           n_phrase_, n_word_, n_ph_tri_, n_head_, n_tail_, n_node_);
  return true;
}

int16_t Slot::Lookahead(LexNode* node) {
  if (node->label) {
    const uintptr_t word = node->label;
    // An index outside the unigrams keeps the value the node already has, which ComputeLookahead
    // has reset to kNoLookahead.
    if (lm_ && word < static_cast<uintptr_t>(lm_->unigram_count()))
      node->lookahead = static_cast<int16_t>(
          static_cast<int>(lm_->unigrams()[word].score / lm_->factor() * -25.0f));
    return node->lookahead;
  }
  // An unlabelled node takes the smallest value below it, the cost of its best reachable word:
  // children with 50 and 80 give 50. The start value also caps the result at 255.
  int16_t best = kNoLookahead;
  for (LexNode* c = node->child; c; c = c->sibling) {
    if (!c->suffix)
      best = std::min(best, Lookahead(c));
  }
  node->lookahead = best;
  return best;
}

void Slot::ComputeLookahead() {
  for (LexNode* n = all_nodes_; n; n = n->next_in_slot)
    n->lookahead = kNoLookahead;
  if (head_root_)
    Lookahead(head_root_);
}

void Slot::ClearTree() {
  // Walks the flat list because suffix nodes are shared by several words, and following child
  // links would free them more than once.
  LexNode* n = all_nodes_;
  while (n) {
    LexNode* next = n->next_in_slot;
    CountedFree(n);
    n = next;
  }
  all_nodes_ = head_root_ = tail_root_ = nullptr;
  CountedFree(heads_);
  CountedFree(tails_);
  heads_ = tails_ = nullptr;
  first_phrase_ = last_phrase_ = nullptr;
  text_length_ = 0;
  n_phrase_ = n_word_ = n_ph_tri_ = n_head_ = n_tail_ = n_node_ = 0;
}

}  // namespace mirabel
