/*
 * Parses grammar text into gram trees whose nodes are slots joined by links. ParseGrammar first
 * lets BuildOneSlot consume the slot section, then reads tree, port and gram lines from the same
 * cursor. ExpandGram turns a gram line into every combination of port alternatives and optional
 * words, sharing one GramScratch among its helpers, and AddGram inserts each resulting word
 * sequence into trees_. Slots and ports must exist before a gram names them, because both are
 * looked up at once. AddJumps finally connects words of a gram that loop or jump to a tag.
 */
#include "search/net.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/resource_section.h"
#include "base/text_scramble.h"
#include "base/text_utils.h"
#include "lexicon/pron_list.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/counted_object.h"
#include "search/hmm_map.h"

#include "search/net_text.h"

// Gram words, the gram trees of a network and the expansion of a grammar's gram lines
// into them.
namespace mirabel {

// ---------------------------------------------------------------------------
// Gram words.

bool GramWord::Parse(const char* word) {
  // Markers are cut out wherever they stand and the rest becomes the name: "$city_TAG3_JMP5_LOOP"
  // gives name "$city", tag 3 and jumps -1 and 5. _OPT leaves no trace in the word, since
  // AddOptionalForms has already decided whether to keep it.
  end_link = nullptr;
  gram_id = -1;
  jump_target_count = 0;
  jump_count = 0;
  // Differs from the -1 that marks a loop, so AddJumps does not take an untagged word for the
  // target of a loop.
  tag = -2;
  slot = nullptr;
  off_trunk = std::strstr(word, "_OFFTRUNK") ? 1 : 0;
  // Recorded once up front however often the marker occurs; the scan below only skips it.
  if (std::strstr(word, "_LOOP"))
    jumps[jump_count++] = -1;
  size_t n = 0;
  const char* p = word;
  while (*p) {
    if (std::strncmp(p, "_LOOP", 5) == 0) {
      p += 5;
    } else if (std::strncmp(p, "_OFFTRUNK", 9) == 0) {
      p += 9;
    } else if (std::strncmp(p, "_OPT", 4) == 0) {
      p += 4;
    } else if (std::strncmp(p, "_TAG", 4) == 0 || std::strncmp(p, "_JMP", 4) == 0) {
      const bool is_tag = p[1] == 'T';
      const char* digits = p + 4;
      if (!*digits)
        break;
      int32_t value = 0;
      // Without a number after it, the marker is ordinary text and is copied to the name one
      // character at a time. At the very end of the word it is dropped instead, by the break
      // above.
      if (ReadDecimal(digits, &value)) {
        if (is_tag) {
          tag = value;
        } else {
          if (jump_count == kMaxJumps)
            return false;
          jumps[jump_count++] = value;
        }
        p = digits;
      } else {
        // Keeps one byte free for the terminator, so a name holds at most 255 characters.
        if (n + 1 >= kNameSize)
          return false;
        name[n++] = *p++;
      }
    } else {
      if (n + 1 >= kNameSize)
        return false;
      name[n++] = *p++;
    }
  }
  name[n] = '\0';
  return true;
}

// The order of jumps does not matter: 3,5 equals 5,3. The slot is left out because it follows from
// the name, and gram_id because it belongs to the gram and not to the word.
bool GramWord::Equals(const GramWord& other) const {
  if (std::strcmp(name, other.name) != 0 || tag != other.tag || off_trunk != other.off_trunk ||
      jump_count != other.jump_count)
    return false;
  for (int i = 0; i < jump_count; ++i) {
    bool found = false;
    for (int j = 0; j < other.jump_count && !found; ++j)
      found = jumps[i] == other.jumps[j];
    if (!found)
      return false;
  }
  return true;
}

void NET::FreeTree(GramNode* node) {
  FreeGramTree(node);
}

void NET::ClearTrees() {
  for (GramNode*& root : trees_) {
    FreeTree(root);
    root = nullptr;
  }
}

// Grams with the same leading words share nodes: after "$a $b", adding "$a $c" reuses the node of
// $a and makes $c a sibling of $b. The words must name slots that already exist.
bool NET::AddGram(int tree_id, int gram_id, char (*words)[kNameSize], int count) {
  if (tree_id < 0 || tree_id >= kNetTreeCount || count <= 0 || count > kMaxGramTokens)
    return false;
  GramWord* parsed = CountedNew<GramWord>(count);
  GramNode** nodes = CountedNew<GramNode*>(count);
  SlotLink** links = CountedNew<SlotLink*>(count);
  const auto done = [&](bool result) {
    CountedFree(parsed);
    CountedFree(nodes);
    CountedFree(links);
    return result;
  };
  if (!parsed || !nodes || !links)
    return done(false);
  // All words are parsed and resolved before the tree is touched, so an unknown slot leaves it
  // unchanged.
  for (int i = 0; i < count; ++i) {
    if (!parsed[i].Parse(words[i])) {
      LogMessageF(kLogSerious, "NET::AddGram: can't parse the word %s", words[i]);
      return done(false);
    }
    if (!(parsed[i].slot = FindSlot(parsed[i].name))) {
      LogMessageF(kLogSerious, "NET::AddGram: can't find the slot %s", parsed[i].name);
      return done(false);
    }
  }
  // Every link first, so that a gram whose link cannot be made adds nothing.
  SlotLink* end_link = FindOrAddLink(parsed[count - 1].slot, nullptr);
  bool linked = end_link != nullptr;
  for (int i = 0; i < count && linked; ++i)
    linked = (links[i] = FindOrAddLink(i ? parsed[i - 1].slot : nullptr, parsed[i].slot));
  if (!linked) {
    LogMessage("NET::AddGram: can't link the slots of a gram", kLogSerious);
    return done(false);
  }
  GramNode** list = &trees_[tree_id];
  for (int i = 0; i < count; ++i) {
    const bool last_word = i == count - 1;
    GramNode* found = nullptr;
    GramNode* last = nullptr;
    for (GramNode* c = *list; c; last = c, c = c->sibling) {
      // Only inner nodes are shared. The last word always gets a node of its own, since gram_id
      // and end_link are stored there, and a childless node is not reused by a longer gram: "$a"
      // followed by "$a $b" gives two nodes for $a.
      if (!last_word && c->child && c->word.Equals(parsed[i])) {
        found = c;
        break;
      }
    }
    if (!found) {
      if (!(found = CountedNew<GramNode>(1)))
        return done(false);
      found->word = parsed[i];
      found->link = links[i];
      if (last)
        last->sibling = found;
      else
        *list = found;
      // Each new node counts once for its own slot and once for the slot before it, so a wholly
      // new "$a $b" adds two to $a and one to $b. Reused nodes add nothing.
      if (i > 0)
        parsed[i - 1].slot->add_gram_ref();
      parsed[i].slot->add_gram_ref();
    }
    if (last_word) {
      found->word.gram_id = gram_id;
      found->word.end_link = end_link;
    }
    nodes[i] = found;
    list = &found->child;
  }
  AddJumps(nodes, count);
  return done(true);
}

// Resolves the jump numbers of each word to nodes of the same gram. Nodes shared by several grams
// come through here again and gather targets from each of them.
void NET::AddJumps(GramNode** nodes, int count) {
  for (int j = 0; j < count; ++j) {
    GramWord& w = nodes[j]->word;
    for (int k = 0; k < w.jump_count; ++k) {
      for (int i = 0; i < count; ++i) {
        // The next word is already reached as the child of this one, so a jump to it would double
        // that path.
        if (i == j + 1)
          continue;
        const bool target = (w.jumps[k] == -1 && i == j) || w.jumps[k] == nodes[i]->word.tag;
        if (!target)
          continue;
        bool present = false;
        // A shared node may hold this target from an earlier gram, and two jumps can lead to the
        // same word.
        for (int t = 0; t < w.jump_target_count && !present; ++t)
          present = w.jump_targets[t] == nodes[i];
        if (present || w.jump_target_count == kMaxJumps)
          continue;
        SlotLink* link = FindOrAddLink(w.slot, nodes[i]->word.slot);
        // A jump whose link cannot be made is left out, while the gram itself stays in the tree.
        if (!link)
          continue;
        w.jump_targets[w.jump_target_count] = nodes[i];
        w.jump_links[w.jump_target_count] = link;
        ++w.jump_target_count;
      }
    }
  }
}

namespace {

// What expanding one gram line works in: its tokens, the choices of each, the odometer over
// them, and the texts of the current combination.
struct GramScratch {
  // About 2.4 MB with 8-byte pointers, mostly the choices table, so ExpandGram takes it from the
  // heap.
  char tokens[kMaxGramTokens][kNameSize];
  char words[kMaxGramTokens][kNameSize];
  char kept[kMaxGramTokens][kNameSize];
  const char* choices[kMaxGramTokens][kMaxGramChoices];
  int counts[kMaxGramTokens];
  int index[kMaxGramTokens];
  char joined[kGramLineSize];
  char logged[kGramLineSize];
};

// The choices of each of the n tokens: a slot stands for itself, a port for its alternatives
// (and nothing, when it is optional). The number of combinations, or -1.
template <typename FindPortFn>
long ReadGramChoices(GramScratch* s, int n, int gram_id, const FindPortFn& find_port) {
  long combinations = 1;
  for (int i = 0; i < n; ++i) {
    const char* token = s->tokens[i];
    s->index[i] = 0;
    if (token[0] == '$') {
      // The choice points into s->tokens, so the tokens must stay untouched until the line is
      // expanded. An _OPT on a slot stays in the text and is handled later by AddOptionalForms.
      s->choices[i][0] = token;
      s->counts[i] = 1;
      continue;
    }
    char name[kNameSize];
    std::snprintf(name, sizeof name, "%s", token);
    RemoveInPlace(name, "_OPT");
    const Port* port = find_port(name);
    if (!port) {
      LogMessageF(kLogSerious, "NET::ExpandGram: can't find the port %s, gram %d", token, gram_id);
      return -1;
    }
    int c = 0;
    if (std::strstr(token, "_OPT"))
      s->choices[i][c++] = "";
    if (port->alternatives.count + c > kMaxGramChoices) {
      LogMessageF(kLogSerious, "NET::ExpandGram: more than %d choices for %s, gram %d",
                  kMaxGramChoices, token, gram_id);
      return -1;
    }
    c += PortAlternatives(port, s->choices[i] + c, kMaxGramChoices - c);
    s->counts[i] = c;
    combinations *= c;
    // Checked after each factor, so the product stays within 4096 * 500 and cannot overflow a
    // 32-bit long.
    if (c == 0 || combinations > kMaxGramsPerLine) {
      LogMessageF(kLogSerious, "NET::ExpandGram: more than %d grams from gram %d", kMaxGramsPerLine,
                  gram_id);
      return -1;
    }
  }
  return combinations;
}

// The words of the current combination in s->words: their count, or -1 when the line does
// not fit its limits.
int CurrentWords(GramScratch* s, int n, int* optional) {
  // The choices are joined and split again because one port alternative may hold several words, so
  // the word count can exceed n.
  size_t length = 0;
  bool fits = true;
  for (int i = 0; i < n && fits; ++i) {
    const char* choice = s->choices[i][s->index[i]];
    const size_t m = std::strlen(choice);
    if (!m)
      continue;
    // The 2 covers the separating space and the terminator.
    fits = length + m + 2 < sizeof s->joined;
    if (fits) {
      if (length)
        s->joined[length++] = ' ';
      std::memcpy(s->joined + length, choice, m);
      length += m;
    }
  }
  s->joined[fits ? length : 0] = '\0';
  const int words = SplitTokens(s->joined, " \t\r\n", s->words, kMaxGramTokens);
  *optional = 0;
  for (int w = 0; w < words; ++w)
    *optional += std::strstr(s->words[w], "_OPT") != nullptr;
  return fits && words >= 0 && *optional <= kMaxOptWords ? words : -1;
}

// Advances the odometer to the next combination.
void NextCombination(GramScratch* s, int n) {
  // The last token moves fastest: counts 2 and 3 run through 00, 01, 02, 10, 11, 12 and then wrap
  // to 00.
  for (int i = n - 1; i >= 0; --i) {
    if (++s->index[i] < s->counts[i])
      break;
    s->index[i] = 0;
  }
}

// Adds the grams of the current combination's words: one for each choice of its optional
// words that keeps at least one word.
void AddOptionalForms(NET* net, GramScratch* s, int words, int optional, int tree_id,
                      int gram_id) {
  // Bit j of mask keeps the j-th optional word. For "$a $b_OPT $c_OPT" mask runs 3, 2, 1, 0 and
  // gives "$a $b $c", "$a $c", "$a $b" and "$a". Without optional words the single mask 0 keeps
  // everything.
  for (long mask = (1L << optional) - 1; mask >= 0; --mask) {
    int kept = 0, j = 0;
    size_t logged = 0;
    for (int w = 0; w < words; ++w) {
      const bool opt = std::strstr(s->words[w], "_OPT") != nullptr;
      // j advances only on optional words, because the test stops at opt for the others.
      if (opt && !(mask & (1L << j++)))
        continue;
      std::memcpy(s->kept[kept], s->words[w], kNameSize);
      char plain[kNameSize];
      std::memcpy(plain, s->words[w], kNameSize);
      RemoveInPlace(plain, "_OPT");
      logged += std::snprintf(s->logged + logged, sizeof s->logged - logged, " %s", plain);
      // snprintf returns the length it would have needed; without the clamp the remaining size
      // would wrap to a huge value on the next word.
      if (logged >= sizeof s->logged)
        logged = sizeof s->logged - 1;
      ++kept;
    }
    if (!kept)
      continue;
    s->logged[logged] = '\0';
    LogInfoF("grammar: %d%s", gram_id, s->logged);
    net->AddGram(tree_id, gram_id, s->kept, kept);
  }
}

}  // namespace

int NET::ExpandGram(const char* text, int tree_id, int gram_id) {
  GramScratch* s = CountedNew<GramScratch>(1);
  if (!s)
    return -1;
  const auto done = [&](int result) {
    CountedFree(s);
    return result;
  };
  const int n = SplitTokens(text, " \t\r\n", s->tokens, kMaxGramTokens);
  if (n < 0) {
    LogMessageF(kLogSerious, "NET::ExpandGram: more than %d tokens or a token too long, gram %d",
                kMaxGramTokens, gram_id);
    return done(-1);
  }
  const long combinations =
      ReadGramChoices(s, n, gram_id, [this](const char* name) { return FindPort(name); });
  if (combinations < 0)
    return done(-1);
  if (n == 0)
    return done(0);
  // Two passes over the combinations: the first only counts, so that a line
  // beyond the limits adds nothing.
  for (int pass = 0; pass < 2; ++pass) {
    long grams = 0;
    for (int i = 0; i < n; ++i)
      s->index[i] = 0;
    for (long k = 0; k < combinations; ++k) {
      int optional = 0;
      const int words = CurrentWords(s, n, &optional);
      if (words < 0) {
        LogMessageF(kLogSerious,
                    "NET::ExpandGram: gram %d is too long or has more than %d optional words",
                    gram_id, kMaxOptWords);
        return done(-1);
      }
      // Each combination counts for all its optional forms: three port alternatives and one
      // optional slot make 3 * 2 = 6.
      grams += 1L << optional;
      if (pass == 0 && grams > kMaxGramsPerLine) {
        LogMessageF(kLogSerious, "NET::ExpandGram: more than %d grams from gram %d",
                    kMaxGramsPerLine, gram_id);
        return done(-1);
      }
      if (pass == 1)
        AddOptionalForms(this, s, words, optional, tree_id, gram_id);
      NextCombination(s, n);
    }
    if (pass == 1)
      return done(static_cast<int>(grams));
  }
  return done(0);
}

// A negative tree_id builds every tree in the text, another value only that tree. Returns the
// number of blocks in which at least one gram line was expanded.
int NET::ParseGrammar(int tree_id, const char* text) {
  ++generation_;
  if (!text)
    return 0;
  if (!paths_ && !(paths_ = CountedNew<PronPath>(kMaxPronPaths)))
    return 0;
  const char* cursor = text;
  while (BuildOneSlot(&cursor)) {
  }
  // Every tree is dropped, even when only one is asked for.
  ClearTrees();
  char* line = CountedNew<char>(kGramLineSize);
  if (!line)
    return 0;
  // The first block that expands a gram line for a tree wins; later blocks with the same number
  // are passed over.
  bool built_in_parse[kNetTreeCount] = {false};
  int block_tree = -1, k = 0, block_real = 0, block_output = 0;
  int blocks = 0, total_real = 0, total_output = 0;
  bool building = false;
  // Closes the running block: its counts join the totals only if a gram line was accepted, and
  // line numbering restarts.
  const auto end_block = [&] {
    if (block_output > 0) {
      LogInfoF("## netTree %d, add real gram %d, output gram %d\n", block_tree, block_real,
               block_output);
      ++blocks;
      total_real += block_real;
      total_output += block_output;
    }
    block_real = block_output = 0;
    k = 0;
  };
  for (;;) {
    int rejected = 0;
    char* l = ReadTextLine(line, kGramLineSize, &cursor, &rejected);
    // Tested before the end of the text, so that an overlong last line is reported too.
    if (rejected)
      LogMessage("NET::ParseGrammar: gram line too long, rejected", kLogSerious);
    if (!l)
      break;
    if (std::strchr(l, '#'))
      continue;
    if (std::strstr(l, "NET_TREE_ID")) {
      char tokens[4][kNameSize];
      char* end = nullptr;
      const bool two = SplitTokens(l, " \t", tokens, 4) >= 2;
      const long number = two ? std::strtol(tokens[1], &end, 10) : -1;
      // The number must fill the whole token and lie within 0 to 199. A bad line leaves the
      // current block in force.
      if (!two || !end || *end || end == tokens[1] || number < 0 || number >= kNetTreeCount) {
        LogMessageF(kLogSerious, "NET::ParseGrammar: bad tree line %s", l);
        continue;
      }
      if (tree_id < 0 || tree_id == number) {
        end_block();
        block_tree = static_cast<int>(number);
        building = !built_in_parse[block_tree];
      } else {
        building = false;
      }
      continue;
    }
    char* at = std::strchr(l, '@');
    char* eq = at ? std::strchr(at, '=') : nullptr;
    if (at && eq) {
      char name[kNameSize];
      if (CopyTrimmed(at, eq, name, sizeof name))
        ReadOnePort(name, &cursor);
      else
        LogMessageF(kLogSerious, "NET::ParseGrammar: port name too long in %s", l);
      continue;
    }
    char* open = std::strchr(l, '(');
    if (open) {
      char* close = std::strchr(open, ')');
      if (!close) {
        LogMessageF(kLogSerious, "NET::ParseGrammar: no ')' in %s", l);
        continue;
      }
      // False until a tree line is accepted, so block_tree is never -1 below.
      if (!building)
        continue;
      *close = '\0';
      // The third accepted line of tree 4 gets id 402, shared by all grams it expands to. Ids of
      // different trees stay apart as long as a block has no more than 100 such lines.
      const int grams = ExpandGram(open + 1, block_tree, block_tree * 100 + k);
      // A refused line uses up no id, since k moves only on success.
      if (grams < 0)
        continue;
      ++k;
      ++block_output;
      block_real += grams;
      built_in_parse[block_tree] = true;
      continue;
    }
    // Any other line ends the counts of the block but leaves building as it is.
    end_block();
  }
  end_block();
  CountedFree(line);
  if (tree_id == -1) {
    LogInfo("total netTree num  :", blocks);
    LogInfo("total add real gram:", total_real);
    LogInfo("total output gram  :", total_output);
    LogInfo("total find slots   :", slots_.count);
    LogInfo("total find slotlink:", links_.count);
    LogInfo("total product hmm  :", map_ ? map_->product_count() : 0);
  }
  return blocks;
}

}  // namespace mirabel
