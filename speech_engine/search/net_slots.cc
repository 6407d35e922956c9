/*
 * Turns the slot section of a grammar text into slots holding phrases and ports holding
 * alternative strings, and keeps the links between slots in step with them. BuildOneSlot reads
 * lines through the caller's cursor, hands port definitions to ReadOnePort and a slot's body to
 * ReadBody, whose alternatives reach AddPhrase directly or, when they begin with '%', through the
 * expansion in ParsePortion. A port has to be read before a slot line that names it, because ports
 * are looked up during the expansion. Replacing or removing a slot also touches the links and gram
 * trees that point to it.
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

// The slot section of a grammar: slots and ports with their alternatives, and the links
// between slots.
namespace mirabel {

// Feeds a body's alternatives to the callback, starting with text (null counts as empty) and going
// on with lines from the cursor until a ';', the end of the input or, for a slot, a line with '#'.
// The string passed to the callback is a local buffer that the next alternative overwrites, so the
// callback must store its own copy.
template <typename OnAlternative>
void NET::ReadBody(const char* text, const char** cursor, bool port, OnAlternative on_alternative) {
  char line[kSlotLineSize];
  char alternative[kSlotLineSize];
  const char* p = text ? text : "";
  for (;;) {
    for (;;) {
      while (IsBlank(*p))
        ++p;
      if (!*p)
        break;
      if (*p == ';')
        return;
      const char* bar = std::strrchr(p, '|');
      const char* semi = bar ? nullptr : std::strrchr(p, ';');
      const char* end = bar ? bar : semi ? semi : p + std::strlen(p);
      // Empty alternatives and those too long for the buffer are passed over without ending the
      // body. In a port body so is an alternative containing '#', since there a '#' does not end
      // the reading.
      if (CopyTrimmed(p, end, alternative, sizeof alternative) && alternative[0] &&
          !(port && std::strchr(alternative, '#')))
        on_alternative(alternative);
      if (semi)
        return;
      if (!bar)
        break;
      p = bar + 1;
    }
    // A slot body also ends before a line of the grammar section, which is
    // left for the caller to read.
    const char* before = *cursor;
    const char* next = ReadTextLine(line, sizeof line, cursor);
    if (!next)
      return;
    if (!port && std::strchr(next, '#')) {
      *cursor = before;
      return;
    }
    p = next;
  }
}

// The text goes into strings_ first because both callers reuse their buffers for the next phrase.
// ParsePronPhrase takes that stored text as an integer and leaves the pronunciations in paths_,
// which AddProns reads straight after, so nothing that writes paths_ may come between the two
// calls.
void NET::AddPhrase(Slot* slot, const char* phrase) {
  char* text = strings_.Add(phrase);
  if (!text)
    return;
  slot->NotePhrase(text, static_cast<int>(std::strlen(text)));
  const int n = ParsePronPhrase(reinterpret_cast<uintptr_t>(text), nullptr, paths_);
  slot->AddProns(paths_, n, &node_counter_);
}

Port* NET::NewPort(const char* name) {
  Port* port = CountedNew<Port>(1);
  if (!port)
    return nullptr;
  std::snprintf(port->name, sizeof port->name, "%s", name);
  // A '%' port starts with an empty alternative at index 0. ParsePortion relies on this position:
  // it skips index 0 for a plain token and includes it for an _OPT one.
  if (name[0] == '%') {
    char* empty = strings_.Add("");
    if (!empty || !ListAppend(&port->alternatives, empty)) {
      CountedFree(port);
      return nullptr;
    }
  }
  return port;
}

// The first definition of a port name wins, whereas a repeated slot replaces the old one. ReadBody
// gets null text, so the body is read from the line after the name.
void NET::ReadOnePort(const char* name, const char** cursor) {
  if (FindPort(name)) {
    LogMessageF(kLogWarning, "NET::ReadOnePort: already exists portion %s, so ommit this", name);
    return;
  }
  Port* port = NewPort(name);
  if (!port)
    return;
  ReadBody(nullptr, cursor, true, [&](const char* alternative) {
    char* text = strings_.Add(alternative);
    if (text)
      ListAppend(&port->alternatives, text);
  });
  if (!ListAppend(&ports_, port)) {
    ListClear(&port->alternatives, 0);
    CountedFree(port);
  }
}

// Expands a sequence of ports into one phrase for each combination of their alternatives. If %a
// and %b each have two alternatives after the empty one, both counts are 3, and "%a %b_OPT" gives
// (3-1) * (3-0) = 6 phrases. An unknown port, a port with nothing to choose or too many
// combinations drops the whole line before a phrase is added.
void NET::ParsePortion(const char* line, Slot* slot) {
  char(*tokens)[kNameSize] = CountedNew<char[kNameSize]>(kMaxPortionTokens);
  const Port** ports = CountedNew<const Port*>(kMaxPortionTokens);
  int* index = CountedNew<int>(kMaxPortionTokens);
  int* first = CountedNew<int>(kMaxPortionTokens);
  int* counts = CountedNew<int>(kMaxPortionTokens);
  const char** alternatives = CountedNew<const char*>(kMaxGramChoices);
  char* phrase = CountedNew<char>(kGramLineSize);
  // Each return from here on has to run done first, as it releases all the work arrays.
  const auto done = [&] {
    for (void* p :
         {static_cast<void*>(tokens), static_cast<void*>(ports), static_cast<void*>(index),
          static_cast<void*>(first), static_cast<void*>(counts), static_cast<void*>(alternatives),
          static_cast<void*>(phrase)})
      CountedFree(p);
  };
  if (!tokens || !ports || !index || !first || !counts || !alternatives || !phrase) {
    done();
    return;
  }
  const int n = SplitTokens(line, " \t,", tokens, kMaxPortionTokens);
  if (n < 0) {
    LogMessageF(kLogSerious, "NET::ParsePortion: too many or too long tokens in %s", line);
    done();
    return;
  }
  long combinations = 1;
  for (int i = 0; i < n; ++i) {
    const bool optional = std::strstr(tokens[i], "_OPT") != nullptr;
    char name[kNameSize];
    std::snprintf(name, sizeof name, "%s", tokens[i]);
    RemoveInPlace(name, "_OPT");
    ports[i] = FindPort(name);
    if (!ports[i]) {
      LogMessageF(kLogSerious, "NET::ParsePortion: can't find the port %s in %s", tokens[i], line);
      done();
      return;
    }
    first[i] = (ports[i]->name[0] == '%' && !optional) ? 1 : 0;
    counts[i] = ports[i]->alternatives.count;
    // A '%' port whose body was empty has count 1 and first 1, and fails here unless it is
    // optional. Past this test each factor is at least 1, so the product cannot become 0.
    if (first[i] >= counts[i]) {
      LogMessageF(kLogSerious, "NET::ParsePortion: the port %s has no alternative in %s", tokens[i],
                  line);
      done();
      return;
    }
    combinations *= counts[i] - first[i];
    if (combinations > kMaxGramsPerLine) {
      LogMessageF(kLogSerious, "NET::ParsePortion: too many combinations in %s", line);
      done();
      return;
    }
    index[i] = first[i];
  }
  // The test of n covers a line without tokens, for which combinations is still 1.
  for (long k = 0; k < combinations && n > 0; ++k) {
    size_t length = 0;
    // Alternatives are joined without their ':' parts, and the last ':' part met is put at the
    // end: "a:1" followed by "b:2" gives "ab:2".
    const char* mark = nullptr;
    bool fits = true;
    for (int i = 0; i < n && fits; ++i) {
      PortAlternatives(ports[i], alternatives, kMaxGramChoices);
      const char* a = alternatives[index[i]];
      const char* colon = std::strchr(a, ':');
      const size_t part = colon ? static_cast<size_t>(colon - a) : std::strlen(a);
      if (colon)
        mark = colon;
      fits = length + part < static_cast<size_t>(kGramLineSize);
      if (fits) {
        std::memcpy(phrase + length, a, part);
        length += part;
      }
    }
    if (fits && mark) {
      const size_t m = std::strlen(mark);
      fits = length + m < static_cast<size_t>(kGramLineSize);
      if (fits) {
        std::memcpy(phrase + length, mark, m);
        length += m;
      }
    }
    // A combination that does not fit becomes empty and is skipped, as is one made only of empty
    // alternatives.
    phrase[fits ? length : 0] = '\0';
    if (phrase[0])
      AddPhrase(slot, phrase);
    // The last token changes fastest.
    for (int i = n - 1; i >= 0; --i) {
      // With counts {3,3} and first {1,0} the indices run (1,0), (1,1), (1,2), (2,0), (2,1),
      // (2,2). An index that reaches its count returns to its first value and carries to the token
      // on its left.
      if (++index[i] < counts[i])
        break;
      index[i] = first[i];
    }
  }
  done();
}

// Reads on until one slot is built or rebuilt and returns true. False means the end of the input,
// a line with '#', or no memory for a new slot.
bool NET::BuildOneSlot(const char** cursor) {
  char line[kSlotLineSize];
  char name[kNameSize];
  for (;;) {
    int rejected = 0;
    char* l = ReadTextLine(line, sizeof line, cursor, &rejected);
    if (rejected)
      LogMessage("NET::BuildOneSlot: line too long, rejected", kLogSerious);
    if (!l)
      return false;
    if (std::strchr(l, '#'))
      return false;
    char* percent = std::strchr(l, '%');
    // The '=' is searched for after the '%', so "$s = %a %b" is not taken for a port definition
    // and goes on to the slot test.
    char* eq = percent ? std::strchr(percent, '=') : nullptr;
    if (percent && eq) {
      if (CopyTrimmed(percent, eq, name, sizeof name))
        ReadOnePort(name, cursor);
      continue;
    }
    char* dollar = std::strchr(l, '$');
    eq = dollar ? std::strchr(dollar, '=') : nullptr;
    if (!dollar || !eq || !CopyTrimmed(dollar, eq, name, sizeof name))
      continue;
    RemoveInPlace(name, "_LOOP");
    Slot* slot = FindSlot(name);
    if (slot && slot->file_read()) {
      LogMessageF(kLogSerious, "NET::BuildOneSlot: forbid building slot to cover file-read slot %s",
                  name);
      continue;
    }
    // A covered slot keeps its object and only loses its tree, so the links and gram nodes that
    // point to it stay valid.
    const bool covering = slot != nullptr;
    if (covering) {
      LogMessageF(kLogWarning, "NET::BuildOneSlot: already exists slot %s, will cover the old one",
                  name);
      slot->ClearTree();
    } else {
      if (!(slot = CountedCreate<Slot>()))
        return false;
      slot->SetName(name);
    }
    ReadBody(eq + 1, cursor, false, [&](const char* alternative) {
      if (alternative[0] == '%')
        ParsePortion(alternative, slot);
      else
        AddPhrase(slot, alternative);
    });
    // A covered slot that ends up empty is still known to the slot list, links and gram trees, so
    // it needs RemoveSlot. A new one is not listed yet and can simply be destroyed.
    if (!slot->Finish() || !slot->has_nodes()) {
      if (covering)
        RemoveSlot(slot);
      else
        CountedDestroy(slot);
      continue;
    }
    if (covering) {
      RelinkSlot(slot);
    } else if (!ListAppend(&slots_, slot)) {
      CountedDestroy(slot);
      return false;
    }
    return true;
  }
}

// Rebuilds each link at either end of the slot in place, because gram nodes hold pointers to the
// SlotLink objects. A failed link is logged and stays in the list.
void NET::RelinkSlot(Slot* slot) {
  for (ListCell* c = links_.head; c; c = c->next) {
    SlotLink* link = static_cast<SlotLink*>(c->data);
    if (link->from != slot && link->to != slot)
      continue;
    if (!link->Build(link->from, link->to, map_, &node_counter_))
      LogMessageF(kLogSerious, "NET::BuildOneSlot: can't rebuild the links of slot %s",
                  slot->name());
  }
}

namespace {

// Removes the gram nodes of slot (with everything below them) and every jump
// that leads into or out of it.
void PruneSlot(GramNode** list, const Slot* slot) {
  // list addresses the pointer that led to the node, be it a root, a child or a sibling field, so
  // unlinking is the same for all. After a removal it already leads to the next node and must not
  // advance.
  while (*list) {
    GramNode* node = *list;
    if (node->word.slot == slot) {
      *list = node->sibling;
      // FreeGramTree also frees siblings, so the node is cut off from the ones that stay.
      node->sibling = nullptr;
      FreeGramTree(node);
      continue;
    }
    GramWord& w = node->word;
    int kept = 0;
    for (int t = 0; t < w.jump_target_count; ++t) {
      const SlotLink* link = w.jump_links[t];
      if (link->from == slot || link->to == slot)
        continue;
      w.jump_targets[kept] = w.jump_targets[t];
      w.jump_links[kept] = w.jump_links[t];
      ++kept;
    }
    w.jump_target_count = kept;
    PruneSlot(&node->child, slot);
    list = &node->sibling;
  }
}

}  // namespace

// The order matters: pruning reads from and to of the links, so the trees come before the links
// are freed, and the slot itself goes last because the earlier steps compare against it.
void NET::RemoveSlot(Slot* slot) {
  // Grams that went through the slot go with it: their nodes hold its links.
  for (GramNode*& root : trees_)
    PruneSlot(&root, slot);
  ListCell* c = links_.head;
  while (c) {
    ListCell* next = c->next;
    SlotLink* link = static_cast<SlotLink*>(c->data);
    if (link->from == slot || link->to == slot) {
      link->Clear();
      CountedFree(link);
      ListRemove(&links_, c);
    }
    c = next;
  }
  for (ListCell* s = slots_.head; s; s = s->next) {
    if (s->data == slot) {
      ListRemove(&slots_, s);
      break;
    }
  }
  CountedDestroy(slot);
}

// Links are directed, so (from, to) and (to, from) are separate entries, each built on first
// request. Null means there is no map, no memory or a failed build, and then nothing is added to
// links_.
SlotLink* NET::FindOrAddLink(Slot* from, Slot* to) {
  for (ListCell* c = links_.head; c; c = c->next) {
    SlotLink* link = static_cast<SlotLink*>(c->data);
    if (link->from == from && link->to == to)
      return link;
  }
  if (!map_)
    return nullptr;
  SlotLink* link = CountedNew<SlotLink>(1);
  if (!link)
    return nullptr;
  if (!link->Build(from, to, map_, &node_counter_) || !ListAppend(&links_, link)) {
    link->Clear();
    CountedFree(link);
    return nullptr;
  }
  return link;
}

}  // namespace mirabel
