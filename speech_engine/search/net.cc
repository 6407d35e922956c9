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

namespace mirabel {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Copies [begin, end) into out (size bytes) with trailing blanks removed;
// false when it does not fit.
bool CopyTrimmed(const char* begin, const char* end, char* out, size_t size) {
  while (end > begin && IsBlank(end[-1]))
    --end;
  const size_t n = static_cast<size_t>(end - begin);
  if (n + 1 > size)
    return false;
  std::memcpy(out, begin, n);
  out[n] = '\0';
  return true;
}

// Every occurrence of pattern removed, in place.
void RemoveInPlace(char* text, const char* pattern) {
  const size_t n = std::strlen(pattern);
  char* at;
  while ((at = std::strstr(text, pattern)) != nullptr)
    std::memmove(at, at + n, std::strlen(at + n) + 1);
}

// Splits text at any of separators into at most max tokens of kNameSize
// bytes; -1 for too many tokens or a token too long.
int SplitTokens(const char* text, const char* separators, char (*tokens)[kNameSize], int max) {
  int count = 0;
  const char* p = text;
  while (*p) {
    while (*p && std::strchr(separators, *p))
      ++p;
    if (!*p)
      break;
    const char* start = p;
    while (*p && !std::strchr(separators, *p))
      ++p;
    const size_t n = static_cast<size_t>(p - start);
    if (count == max || n >= kNameSize)
      return -1;
    std::memcpy(tokens[count], start, n);
    tokens[count][n] = '\0';
    ++count;
  }
  return count;
}

// The alternatives of a port as an array, for the odometers.
int PortAlternatives(const Port* port, const char** out, int max) {
  int n = 0;
  for (ListCell* c = port->alternatives.head; c && n < max; c = c->next)
    out[n++] = static_cast<const char*>(c->data);
  return n;
}

bool ReadDecimal(const char*& p, int32_t* value) {
  if (!(*p >= '0' && *p <= '9'))
    return false;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 100000000)
      v = v * 10 + (*p - '0');
    ++p;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Gram words.

bool GramWord::Parse(const char* word) {
  end_link = nullptr;
  gram_id = -1;
  jump_target_count = 0;
  jump_count = 0;
  tag = -2;
  slot = nullptr;
  off_trunk = std::strstr(word, "_OFFTRUNK") ? 1 : 0;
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

// ---------------------------------------------------------------------------
// The network.

NET::NET() = default;

NET::~NET() {
  Free();
}

void NET::SetModels(HMMMap* map, const PhoneList* phones, PRONDICT* dict, USER* user) {
  map_ = map;
  phones_ = phones;
  dict_ = dict;
  user_ = user;
}

Slot* NET::FindSlot(const char* name) const {
  for (ListCell* c = slots_.head; c; c = c->next) {
    Slot* s = static_cast<Slot*>(c->data);
    if (std::strcmp(s->name(), name) == 0)
      return s;
  }
  return nullptr;
}

Port* NET::FindPort(const char* name) const {
  for (ListCell* c = ports_.head; c; c = c->next) {
    Port* p = static_cast<Port*>(c->data);
    if (std::strcmp(p->name, name) == 0)
      return p;
  }
  return nullptr;
}

int NET::ParsePronPhrase(uintptr_t phrase, const LM* lm, PronPath* paths) {
  if (!map_ || !phones_)
    return 0;
  const char* text =
      lm ? lm->dict_word(static_cast<int>(phrase) - 1) : reinterpret_cast<const char*>(phrase);
  if (!text)
    return 0;
  if (IsSilToken(text)) {
    const ModelRef sil = map_->GetHmm(0, phones_->sil, 0, 0);
    if (!sil)
      return 0;
    paths[0].phrase = phrase;
    paths[0].positions[0] = sil;
    paths[0].count = 1;
    return 1;
  }
  List prons;
  int n = 0;
  if (user_ && user_->count() > 0)
    n = user_->GetPron(text, *phones_, &prons);
  if (n == 0 && dict_)
    n = dict_->GetPhrasePron(text, &prons);
  if (n == 0 || prons.count == 0) {
    ClearPronList(&prons);
    if (std::strcmp(text, "<unk>") == 0 || std::strcmp(text, "<s>") == 0 ||
        std::strcmp(text, "</s>") == 0)
      return 0;
    if (user_ && user_->count() > 0)
      user_->AddUnknown(text);
    LogMessageF(kLogSerious, "NET::ParsePronPhrase: can't find the pron for %s", text);
    return 0;
  }
  if (prons.count > kMaxPronPaths - 1)
    LogMessageF(kLogWarning, "NET::ParsePronPhrase: %s have too many pron", text);
  const int star = phones_->star;
  int count = 0;
  for (ListCell* c = prons.head; c && count < kMaxPronPaths; c = c->next) {
    PronRecord* r = static_cast<PronRecord*>(c->data);
    const int phones = PronCount(r);
    if (phones < 2)
      continue;
    PronPath& path = paths[count];
    path.phrase = phrase;
    path.count = static_cast<uint8_t>(phones);
    for (int i = 1; i <= phones; ++i) {
      const int left = i == 1 ? star : r[i - 1];
      const int right = i == phones ? star : r[i + 1];
      const ModelRef m = map_->GetHmm(left, r[i], right, PronFlags(r)[i]);
      if (!m) {
        ClearPronList(&prons);
        return 0;
      }
      path.positions[i - 1] = m;
    }
    ++count;
  }
  ClearPronList(&prons);
  return count;
}

int NET::BuildNet(int tree_id, const char* grammar_path) {
  FILE* file = nullptr;
  long offset = 0, size = 0;
  if (!grammar_path || !ReadResourceSection(grammar_path, &file, &offset, &size)) {
    LogMessageF(kLogSerious, "NET::BuildNet: Can't open %s", grammar_path ? grammar_path : "");
    return -1;
  }
  const long length = size > kPackPreambleSize ? size - kPackPreambleSize : 0;
  char* text = CountedNew<char>(static_cast<size_t>(length) + 1);
  bool ok = text != nullptr;
  if (ok && length > 0)
    ok = std::fseek(file, offset + kPackPreambleSize, SEEK_SET) == 0 &&
         std::fread(text, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
  std::fclose(file);
  if (!ok) {
    CountedFree(text);
    LogMessageF(kLogSerious, "NET::BuildNet: Can't open %s", grammar_path);
    return -1;
  }
  UnscrambleBuffer(text, static_cast<size_t>(length));
  text[length] = '\0';
  const int result = ParseGrammar(tree_id, text);
  CountedFree(text);
  return result;
}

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
  if (name[0] == '%') {
    char* empty = strings_.Add("");
    if (!empty || !ListAppend(&port->alternatives, empty)) {
      CountedFree(port);
      return nullptr;
    }
  }
  return port;
}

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

void NET::ParsePortion(const char* line, Slot* slot) {
  char(*tokens)[kNameSize] = CountedNew<char[kNameSize]>(kMaxPortionTokens);
  const Port** ports = CountedNew<const Port*>(kMaxPortionTokens);
  int* index = CountedNew<int>(kMaxPortionTokens);
  int* first = CountedNew<int>(kMaxPortionTokens);
  int* counts = CountedNew<int>(kMaxPortionTokens);
  const char** alternatives = CountedNew<const char*>(kMaxGramChoices);
  char* phrase = CountedNew<char>(kGramLineSize);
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
  for (long k = 0; k < combinations && n > 0; ++k) {
    size_t length = 0;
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
    phrase[fits ? length : 0] = '\0';
    if (phrase[0])
      AddPhrase(slot, phrase);
    // The last token changes fastest.
    for (int i = n - 1; i >= 0; --i) {
      if (++index[i] < counts[i])
        break;
      index[i] = first[i];
    }
  }
  done();
}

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
void FreeGramTree(GramNode* node);

void PruneSlot(GramNode** list, const Slot* slot) {
  while (*list) {
    GramNode* node = *list;
    if (node->word.slot == slot) {
      *list = node->sibling;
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

void FreeGramTree(GramNode* node) {
  while (node) {
    GramNode* next = node->sibling;
    FreeGramTree(node->child);
    CountedFree(node);
    node = next;
  }
}

}  // namespace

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

void NET::FreeTree(GramNode* node) {
  FreeGramTree(node);
}

void NET::ClearTrees() {
  for (GramNode*& root : trees_) {
    FreeTree(root);
    root = nullptr;
  }
}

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

void NET::AddJumps(GramNode** nodes, int count) {
  for (int j = 0; j < count; ++j) {
    GramWord& w = nodes[j]->word;
    for (int k = 0; k < w.jump_count; ++k) {
      for (int i = 0; i < count; ++i) {
        if (i == j + 1)
          continue;
        const bool target = (w.jumps[k] == -1 && i == j) || w.jumps[k] == nodes[i]->word.tag;
        if (!target)
          continue;
        bool present = false;
        for (int t = 0; t < w.jump_target_count && !present; ++t)
          present = w.jump_targets[t] == nodes[i];
        if (present || w.jump_target_count == kMaxJumps)
          continue;
        SlotLink* link = FindOrAddLink(w.slot, nodes[i]->word.slot);
        if (!link)
          continue;
        w.jump_targets[w.jump_target_count] = nodes[i];
        w.jump_links[w.jump_target_count] = link;
        ++w.jump_target_count;
      }
    }
  }
}

int NET::ExpandGram(const char* text, int tree_id, int gram_id) {
  struct Scratch {
    char tokens[kMaxGramTokens][kNameSize];
    char words[kMaxGramTokens][kNameSize];
    char kept[kMaxGramTokens][kNameSize];
    const char* choices[kMaxGramTokens][kMaxGramChoices];
    int counts[kMaxGramTokens];
    int index[kMaxGramTokens];
    char joined[kGramLineSize];
    char logged[kGramLineSize];
  };
  Scratch* s = CountedNew<Scratch>(1);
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
  long combinations = 1;
  for (int i = 0; i < n; ++i) {
    const char* token = s->tokens[i];
    s->index[i] = 0;
    if (token[0] == '$') {
      s->choices[i][0] = token;
      s->counts[i] = 1;
      continue;
    }
    char name[kNameSize];
    std::snprintf(name, sizeof name, "%s", token);
    RemoveInPlace(name, "_OPT");
    const Port* port = FindPort(name);
    if (!port) {
      LogMessageF(kLogSerious, "NET::ExpandGram: can't find the port %s, gram %d", token, gram_id);
      return done(-1);
    }
    int c = 0;
    if (std::strstr(token, "_OPT"))
      s->choices[i][c++] = "";
    if (port->alternatives.count + c > kMaxGramChoices) {
      LogMessageF(kLogSerious, "NET::ExpandGram: more than %d choices for %s, gram %d",
                  kMaxGramChoices, token, gram_id);
      return done(-1);
    }
    c += PortAlternatives(port, s->choices[i] + c, kMaxGramChoices - c);
    s->counts[i] = c;
    combinations *= c;
    if (c == 0 || combinations > kMaxGramsPerLine) {
      LogMessageF(kLogSerious, "NET::ExpandGram: more than %d grams from gram %d", kMaxGramsPerLine,
                  gram_id);
      return done(-1);
    }
  }
  if (n == 0)
    return done(0);
  // Two passes over the combinations: the first only counts, so that a line
  // beyond the limits adds nothing.
  for (int pass = 0; pass < 2; ++pass) {
    long grams = 0;
    for (int i = 0; i < n; ++i)
      s->index[i] = 0;
    for (long k = 0; k < combinations; ++k) {
      size_t length = 0;
      bool fits = true;
      for (int i = 0; i < n && fits; ++i) {
        const char* choice = s->choices[i][s->index[i]];
        const size_t m = std::strlen(choice);
        if (!m)
          continue;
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
      int optional = 0;
      for (int w = 0; w < words; ++w)
        optional += std::strstr(s->words[w], "_OPT") != nullptr;
      if (!fits || words < 0 || optional > kMaxOptWords) {
        LogMessageF(kLogSerious,
                    "NET::ExpandGram: gram %d is too long or has more than %d optional words",
                    gram_id, kMaxOptWords);
        return done(-1);
      }
      grams += 1L << optional;
      if (pass == 0 && grams > kMaxGramsPerLine) {
        LogMessageF(kLogSerious, "NET::ExpandGram: more than %d grams from gram %d",
                    kMaxGramsPerLine, gram_id);
        return done(-1);
      }
      if (pass == 1) {
        for (long mask = (1L << optional) - 1; mask >= 0; --mask) {
          int kept = 0, j = 0;
          size_t logged = 0;
          for (int w = 0; w < words; ++w) {
            const bool opt = std::strstr(s->words[w], "_OPT") != nullptr;
            if (opt && !(mask & (1L << j++)))
              continue;
            std::memcpy(s->kept[kept], s->words[w], kNameSize);
            char plain[kNameSize];
            std::memcpy(plain, s->words[w], kNameSize);
            RemoveInPlace(plain, "_OPT");
            logged += std::snprintf(s->logged + logged, sizeof s->logged - logged, " %s", plain);
            if (logged >= sizeof s->logged)
              logged = sizeof s->logged - 1;
            ++kept;
          }
          if (!kept)
            continue;
          s->logged[logged] = '\0';
          LogInfoF("grammar: %d%s", gram_id, s->logged);
          AddGram(tree_id, gram_id, s->kept, kept);
        }
      }
      for (int i = n - 1; i >= 0; --i) {
        if (++s->index[i] < s->counts[i])
          break;
        s->index[i] = 0;
      }
    }
    if (pass == 1)
      return done(static_cast<int>(grams));
  }
  return done(0);
}

int NET::ParseGrammar(int tree_id, const char* text) {
  ++generation_;
  if (!text)
    return 0;
  if (!paths_ && !(paths_ = CountedNew<PronPath>(kMaxPronPaths)))
    return 0;
  const char* cursor = text;
  while (BuildOneSlot(&cursor)) {
  }
  ClearTrees();
  char* line = CountedNew<char>(kGramLineSize);
  if (!line)
    return 0;
  bool built_in_parse[kNetTreeCount] = {false};
  int block_tree = -1, k = 0, block_real = 0, block_output = 0;
  int blocks = 0, total_real = 0, total_output = 0;
  bool building = false;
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
      if (!building)
        continue;
      *close = '\0';
      const int grams = ExpandGram(open + 1, block_tree, block_tree * 100 + k);
      if (grams < 0)
        continue;
      ++k;
      ++block_output;
      block_real += grams;
      built_in_parse[block_tree] = true;
      continue;
    }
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

int NET::ReadLM(const char* lm_path, const char* slot_name) {
  if (!slot_name || slot_name[0] != '$' || !std::strstr(slot_name, "_LM")) {
    LogMessage("NET::ReadLM: lm slotName fault", kLogSerious);
    return -1;
  }
  if (std::strlen(slot_name) >= kNameSize) {
    LogMessage("NET::ReadLM: lm slotName fault", kLogSerious);
    return -1;
  }
  int index = -1;
  for (int i = 0; i < slot_lm_count_; ++i) {
    if (std::strcmp(slot_lms_[i]->name, slot_name) == 0) {
      LogMessageF(kLogWarning, "NET::ReadLM: already exists slot-lm %s, will cover the old one",
                  slot_name);
      slot_lms_[i]->lm.Release();
      index = i;
      break;
    }
  }
  const bool fresh = index < 0;
  if (fresh) {
    if (slot_lm_count_ == kMaxSlotLms) {
      LogMessageF(kLogSerious, "NET::ReadLM: more than %d slot-lm, %s refused", kMaxSlotLms,
                  slot_name);
      return -1;
    }
    index = slot_lm_count_;
    if (!slot_lms_[index] && !(slot_lms_[index] = CountedCreate<SlotLm>()))
      return -1;
  }
  ++generation_;
  SlotLm* entry = slot_lms_[index];
  if (!entry->lm.Read(lm_path))
    return -1;
  std::snprintf(entry->name, sizeof entry->name, "%s", slot_name);
  if (fresh)
    ++slot_lm_count_;
  LogInfo("lm:", index, slot_name, lm_path ? lm_path : "");
  return index;
}

bool NET::AttachLM(int index) {
  if (index < 0 || index >= slot_lm_count_ || !map_)
    return false;
  ++generation_;
  if (!paths_ && !(paths_ = CountedNew<PronPath>(kMaxPronPaths)))
    return false;
  SlotLm* entry = slot_lms_[index];
  char name[kNameSize];
  std::snprintf(name, sizeof name, "%s", entry->name);
  RemoveInPlace(name, "_LOOP");
  Slot* slot = FindSlot(name);
  const bool covering = slot != nullptr;
  if (covering) {
    slot->ClearTree();
  } else {
    if (!(slot = CountedCreate<Slot>()))
      return false;
    slot->SetName(name);
  }
  slot->set_lm(&entry->lm);
  for (int word = 1; word <= entry->lm.dict_count(); ++word) {
    const int n = ParsePronPhrase(static_cast<uintptr_t>(word), &entry->lm, paths_);
    if (!slot->AddProns(paths_, n, &node_counter_))
      break;
  }
  if (!slot->Finish() || !slot->has_nodes()) {
    if (covering)
      RemoveSlot(slot);
    else
      CountedDestroy(slot);
    return false;
  }
  slot->ComputeLookahead();
  if (covering) {
    RelinkSlot(slot);
  } else if (!ListAppend(&slots_, slot)) {
    CountedDestroy(slot);
    return false;
  }
  return FindOrAddLink(slot, slot) != nullptr;
}

void NET::Free() {
  ++generation_;
  ClearTrees();
  for (ListCell* c = links_.head; c; c = c->next)
    static_cast<SlotLink*>(c->data)->Clear();
  ListClear(&links_, 1);
  for (ListCell* c = slots_.head; c; c = c->next)
    CountedDestroy(static_cast<Slot*>(c->data));
  ListClear(&slots_, 0);
  for (ListCell* c = ports_.head; c; c = c->next) {
    Port* port = static_cast<Port*>(c->data);
    ListClear(&port->alternatives, 0);
    CountedFree(port);
  }
  ListClear(&ports_, 0);
  for (SlotLm*& entry : slot_lms_) {
    CountedDestroy(entry);
    entry = nullptr;
  }
  slot_lm_count_ = 0;
  strings_.Reset();
  CountedFree(paths_);
  paths_ = nullptr;
  node_counter_ = 0;
  map_ = nullptr;
  phones_ = nullptr;
  dict_ = nullptr;
  user_ = nullptr;
}

}  // namespace mirabel
