// Slot trees, slot links and the grammar network on the toy models: tree
// shapes and node numbers, link tables, grammar texts and their limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"
#include "search/net.h"
#include "test_util.h"
#include "tools/packtool/bench_pack.h"
#include "tools/packtool/pack_writer.h"
#include "tools/packtool/user_writer.h"
#include "toy_pack_fixture.h"

namespace mirabel {
namespace {

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    std::string user;
    ASSERT_TRUE(packtool::BuildUserSection({{"x1", "a m o"},
                                            {"x2", "a m u"},
                                            {"x3", "e m o"},
                                            {"y1", "a m o u"},
                                            {"y2", "a m o u e"},
                                            {"one", "a"},
                                            {"au", "a u"}},
                                           &user, &error))
        << error;
    mirabel_test::WriteAll(dir_.File("user"), user);
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(dict_.Read(mirabel_test::ToySection("f_5_assess").c_str()));
    ASSERT_TRUE(user_.Read(dir_.File("user").c_str()));
    ASSERT_TRUE(map_.Read(mirabel_test::ToySection("f_3_assess").c_str(),
                          mirabel_test::ToySection("f_4_assess").c_str(), dict_.phones(), 3));
    net_.SetModels(&map_, &dict_.phones(), &dict_, &user_);
  }
  void TearDown() override { SetEngineLogLevel(0); }

  // Parses a grammar; returns what it printed with logging on.
  std::string Parse(const std::string& text, int tree = -1, int* result = nullptr) {
    SetEngineLogLevel(1);
    mirabel_test::StdoutCapture out;
    const int r = net_.ParseGrammar(tree, text.c_str());
    if (result)
      *result = r;
    SetEngineLogLevel(0);
    return out.Finish();
  }
  int Phone(const char* name) const { return FindPhone(dict_.phones(), name); }
  int GramCount(int tree) const {
    int n = 0;
    std::vector<const GramNode*> stack;
    if (net_.tree(tree))
      stack.push_back(net_.tree(tree));
    while (!stack.empty()) {
      const GramNode* node = stack.back();
      stack.pop_back();
      n += node->word.gram_id >= 0;
      if (node->child)
        stack.push_back(node->child);
      if (node->sibling)
        stack.push_back(node->sibling);
    }
    return n;
  }
  // The gram paths of a tree as "id: word word" lines, depth first.
  static void Paths(const GramNode* node, std::string prefix, std::vector<std::string>* out) {
    for (; node; node = node->sibling) {
      const std::string here = prefix + " " + node->word.name;
      if (node->word.gram_id >= 0)
        out->push_back(std::to_string(node->word.gram_id) + ":" + here);
      Paths(node->child, here, out);
    }
  }
  std::vector<std::string> Paths(int tree) const {
    std::vector<std::string> out;
    Paths(net_.tree(tree), "", &out);
    return out;
  }

  mirabel_test::TempDir dir_;
  PRONDICT dict_;
  USER user_;
  HMMMap map_;
  NET net_;
};

const char* Label(const LexNode* n) {
  return reinterpret_cast<const char*>(n->label);
}

TEST_F(NetTest, SlotTreeSharesHeadsAndTails) {
  const std::string printed = Parse("$W = x1 |\n x2 |\n x3 ;\n#\n");
  const Slot* w = net_.FindSlot("$W");
  ASSERT_NE(w, nullptr);
  // Numbers: head root 0, tail root 1, then every new node in order.
  EXPECT_EQ(w->head_root()->number, 0);
  EXPECT_EQ(w->tail_root()->number, 1);
  ASSERT_EQ(w->n_head(), 2);
  ASSERT_EQ(w->n_tail(), 2);
  EXPECT_EQ(w->n_node(), 7);
  EXPECT_EQ(net_.node_count(), 9);
  const LexNode* ha = w->heads()[0];
  const LexNode* he = w->heads()[1];
  EXPECT_EQ(ha->number, 2);
  EXPECT_EQ(he->number, 7);
  EXPECT_TRUE(IsPackedTriphone(ha->model));
  EXPECT_EQ(PackedCentre(ha->model), Phone("a"));
  // x1 and x2 share the head a; each has its own labelled node.
  const LexNode* n1 = ha->child;
  const LexNode* n2 = n1->sibling;
  ASSERT_NE(n2, nullptr);
  EXPECT_STREQ(Label(n1), "x1");
  EXPECT_STREQ(Label(n2), "x2");
  EXPECT_EQ(n1->number, 3);
  EXPECT_EQ(n2->number, 5);
  // x1 and x3 end in the same tail (m, o, *).
  EXPECT_EQ(n1->child, he->child->child);
  EXPECT_EQ(n1->child->number, 4);
  EXPECT_EQ(n1->child->tail, 0);
  EXPECT_EQ(n2->child->tail, 1);
  EXPECT_EQ(w->n_phrase(), 3);
  EXPECT_EQ(w->n_ph_tri(), 9);
  EXPECT_NE(printed.find("VOVU: slot $W: nPhrase: 3; nWord: 0;nPhTri: 9; nHead: 2; nTail: 2; "
                         "nNode: 7\n"),
            std::string::npos)
      << printed;
}

TEST_F(NetTest, LabelMovesDownToASuffixNode) {
  Parse("$W = y1 |\n y2 ;\n#\n");
  const Slot* w = net_.FindSlot("$W");
  ASSERT_NE(w, nullptr);
  const LexNode* head = w->heads()[0];
  const LexNode* n = head->child;  // (a, m, o): y1's word moved below it
  EXPECT_EQ(n->label, 0u);
  const LexNode* s = n->child;  // (m, o, u)
  EXPECT_STREQ(Label(s), "y1");
  EXPECT_FALSE(s->suffix);
  const LexNode* y2 = s->sibling;  // y2's own (m, o, u), new at its forward end
  ASSERT_NE(y2, nullptr);
  EXPECT_STREQ(Label(y2), "y2");
  EXPECT_EQ(y2->model, s->model);
  EXPECT_EQ(w->n_tail(), 2);
}

TEST_F(NetTest, SilenceWordsHaveEmptyEnds) {
  Parse("$S = sil |\n sil:GBG ;\n#\n");
  const Slot* s = net_.FindSlot("$S");
  ASSERT_NE(s, nullptr);
  // Both phrases are [empty, silence, empty]: one empty head, one empty tail.
  ASSERT_EQ(s->n_head(), 1);
  ASSERT_EQ(s->n_tail(), 1);
  const LexNode* head = s->heads()[0];
  EXPECT_EQ(head->model, 0u);
  const LexNode* first = head->child;
  EXPECT_STREQ(Label(first), "sil");
  EXPECT_STREQ(Label(first->sibling), "sil:GBG");
  EXPECT_EQ(AsProductHmm(first->model)->centre, Phone("sil"));
  EXPECT_EQ(first->child, s->tails()[0]);
  EXPECT_EQ(s->tails()[0]->model, 0u);
  EXPECT_EQ(first->sibling->child, s->tails()[0]);
}

TEST_F(NetTest, LinkTablesGroupModels) {
  Parse("$A = x1 |\n x3 ;\n$B = x1 |\n x3 |\n au |\n sil ;\n#\n");
  Slot* a = net_.FindSlot("$A");
  Slot* b = net_.FindSlot("$B");
  ASSERT_TRUE(a && b);
  const int32_t before = net_.node_count();
  SlotLink* link = net_.FindOrAddLink(a, b);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(net_.FindOrAddLink(a, b), link);
  EXPECT_EQ(link->marker, -1);
  ASSERT_EQ(a->n_tail(), 1);  // (m, o, *) ends both words
  ASSERT_EQ(link->table_count, 1);
  const LinkArcTable& t = link->tables[0];
  // Heads of $B in order: (a, m), (e, m), (a, u) and the empty head of sil.
  // The toy map ignores right contexts, so one tail model serves them all,
  // and the heads a-m and a-u share one head model: they are grouped.
  ASSERT_EQ(b->n_head(), 4);
  EXPECT_EQ(t.tail_count, 1);
  ASSERT_EQ(t.group_count, 3);
  ASSERT_EQ(t.head_count, 4);
  EXPECT_EQ(std::vector<int>(t.heads, t.heads + 4), (std::vector<int>{0, 2, 1, 3}));
  EXPECT_EQ(t.groups[0].first_head, 0);
  EXPECT_EQ(t.groups[1].first_head, 2);
  EXPECT_EQ(t.groups[2].first_head, 3);
  EXPECT_EQ(t.groups[2].model, 0u) << "silence has no head model";
  EXPECT_EQ(AsProductHmm(t.tails[0].model)->last, 3) << "a tail model ends in a short pause";
  // Models are shared records: compare with what the map gives.
  EXPECT_EQ(t.groups[0].model, map_.GetHmm(Phone("o"), Phone("a"), Phone("m"), 0));
  EXPECT_EQ(t.groups[1].model, map_.GetHmm(Phone("o"), Phone("e"), Phone("m"), 0));
  EXPECT_EQ(t.tails[0].model, map_.GetHmm(Phone("m"), Phone("o"), Phone("a"), 1));
  // Every tail-model and group record took a node number.
  EXPECT_EQ(net_.node_count(), before + 4);
  EXPECT_EQ(t.tails[0].number, before);
  EXPECT_EQ(t.groups[0].number, before + 1);

  SlotLink* start = net_.FindOrAddLink(nullptr, b);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->table_count, 1);
  EXPECT_EQ(start->tables[0].tails[0].model, 0u);
  EXPECT_EQ(start->tables[0].groups[0].model, map_.GetHmm(Phone("sil"), Phone("a"), Phone("m"), 0));
  SlotLink* end = net_.FindOrAddLink(a, nullptr);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->tables[0].head_count, 1);
  EXPECT_EQ(end->tables[0].heads[0], -1);
  EXPECT_EQ(end->tables[0].tails[0].model, map_.GetHmm(Phone("m"), Phone("o"), Phone("sil"), 1));
}

TEST_F(NetTest, TooManyHeadsFailTheLink) {
  Parse("$A = x1 ;\n#\n");
  Slot* a = net_.FindSlot("$A");
  ASSERT_NE(a, nullptr);
  // Deferred heads of distinct contexts never share a node, so 2001 of them
  // make 2001 heads; 2000 are still linked.
  for (int heads : {2000, 2001}) {
    SCOPED_TRACE(heads);
    Slot wide;
    wide.SetName("$WIDE");
    std::vector<PronPath> paths(1);
    int32_t counter = 100000;
    static const char kWord[] = "w";
    for (int i = 0; i < heads; ++i) {
      const int c = 3 + i % 6, r = 3 + (i / 6) % 6, l = 1 + i / 36;
      paths[0].phrase = reinterpret_cast<uintptr_t>(kWord);
      paths[0].count = 2;
      paths[0].positions[0] = PackTriphone(l, c, r);
      paths[0].positions[1] = PackTriphone(c, r, Phone("*"));
      ASSERT_TRUE(wide.AddProns(paths.data(), 1, &counter));
    }
    {
      mirabel_test::StdoutCapture quiet;
      ASSERT_TRUE(wide.Finish());
    }
    ASSERT_EQ(wide.n_head(), heads);
    SlotLink link{};
    mirabel_test::StdoutCapture out;
    const bool built = link.Build(a, &wide, &map_, &counter);
    const std::string printed = out.Finish();
    link.Clear();
    if (heads == 2000) {
      EXPECT_TRUE(built) << printed;
    } else {
      EXPECT_FALSE(built);
      EXPECT_EQ(printed,
                "VOVU: SERIOUS  SlotLink::Build: slot $WIDE has 2001 heads, more than 2000\n");
    }
  }
}

const char kSlots[] = "$a = am ;\n$b = ma ;\n$c = mo ;\n$SIL = sil ;\n";

TEST_F(NetTest, GrammarEdgeCases) {
  struct Case {
    const char* name;
    std::string grams;
    int tree;                                                     // the requested tree
    std::vector<std::pair<int, std::vector<std::string>>> paths;  // per tree
    int blocks;
  } const kCases[] = {
      {"optional word",
       "NET_TREE_ID 0\n( $a $b_OPT $c )\n",
       -1,
       {{0, {"0: $a $b $c", "0: $a $c"}}},
       1},
      {"optional port",
       "@x =\n$a |\n$b ;\nNET_TREE_ID 0\n( @x_OPT $c )\n",
       -1,
       {{0, {"0: $c", "0: $a $c", "0: $b $c"}}},
       1},
      {"repeated tree",
       "NET_TREE_ID 3\n( $a )\nNET_TREE_ID 3\n( $b )\n",
       -1,
       {{3, {"300: $a"}}},
       1},
      {"gram before the first tree",
       "( $a )\nNET_TREE_ID 1\n( $b )\n( $c )\n",
       -1,
       {{1, {"100: $b", "101: $c"}}},
       1},
      {"one tree of four",
       "NET_TREE_ID 0\n( $a )\nNET_TREE_ID 1\n( $b )\nNET_TREE_ID 2\n( $c )\n( $a $c )\n"
       "NET_TREE_ID 3\n( $b $c )\n",
       2,
       {{0, {}}, {1, {}}, {2, {"200: $c", "201: $a $c"}}, {3, {}}},
       1},
      {"other line ends the block",
       "NET_TREE_ID 4\n( $a )\nother\n( $b )\n",
       -1,
       {{4, {"400: $a", "400: $b"}}},
       2},
      {"loops and jumps",
       "NET_TREE_ID 5\n( $SIL_LOOP $a_TAG1 $b_JMP1 $c )\n",
       -1,
       {{5, {"500: $SIL $a $b $c"}}},
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    net_.Free();
    net_.SetModels(&map_, &dict_.phones(), &dict_, &user_);
    int blocks = 0;
    const std::string printed = Parse(std::string(kSlots) + "##\n" + c.grams, c.tree, &blocks);
    EXPECT_EQ(blocks, c.blocks) << printed;
    for (const auto& tree : c.paths)
      EXPECT_EQ(Paths(tree.first), tree.second) << "tree " << tree.first << "\n" << printed;
  }
  // The words keep their marks; the log shows them without "_OPT".
  net_.Free();
  net_.SetModels(&map_, &dict_.phones(), &dict_, &user_);
  const std::string printed = Parse(std::string(kSlots) + "##\nNET_TREE_ID 0\n( $a $b_OPT $c )\n");
  EXPECT_NE(printed.find("VOVU: grammar: 0 $a $b $c\nVOVU: grammar: 0 $a $c\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("VOVU: ## netTree 0, add real gram 2, output gram 1\n\n"),
            std::string::npos);
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "VOVU: total netTree num  : 1\nVOVU: total add real gram: 2\n"
                "VOVU: total output gram  : 1\nVOVU: total find slots   : 4\n"
                "VOVU: total find slotlink: %d\nVOVU: total product hmm  : %d\n",
                net_.link_count(), map_.product_count());
  EXPECT_NE(printed.find(expected), std::string::npos) << printed;
  // $a->$b, $b->$c, $a->$c, the start and the end: five links.
  EXPECT_EQ(net_.link_count(), 5);
}

TEST_F(NetTest, JumpsAndLoopsFindTheirTargets) {
  Parse(std::string(kSlots) + "##\nNET_TREE_ID 0\n( $SIL_LOOP $a_TAG1 $b $c_JMP1 $SIL )\n");
  const GramNode* sil = net_.tree(0);
  ASSERT_NE(sil, nullptr);
  const GramNode* a = sil->child;
  const GramNode* c = a->child->child;
  EXPECT_STREQ(sil->word.name, "$SIL");
  ASSERT_EQ(sil->word.jump_target_count, 1);
  EXPECT_EQ(sil->word.jump_targets[0], sil) << "a loop";
  EXPECT_EQ(sil->word.jump_links[0]->from, sil->word.slot);
  EXPECT_EQ(a->word.tag, 1);
  ASSERT_EQ(c->word.jump_target_count, 1);
  EXPECT_EQ(c->word.jump_targets[0], a);
  EXPECT_EQ(c->word.jump_links[0]->to, a->word.slot);
  const GramNode* last = c->child;
  EXPECT_EQ(last->word.gram_id, 0);
  ASSERT_NE(last->word.end_link, nullptr);
  EXPECT_EQ(last->word.end_link->to, nullptr);
}

TEST_F(NetTest, SlotSectionRules) {
  // The last "|" splits first.
  std::string printed = Parse("$W = am | ma | mo ;\n#\n");
  Slot* w = net_.FindSlot("$W");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->first_phrase(), "am | ma");
  EXPECT_STREQ(w->last_phrase(), "mo");
  // A port defined twice keeps the first; a portion combines port texts.
  printed = Parse("%p =\nam |\nma ;\n%p =\nmo ;\n%q =\nx:GBG ;\n$P = %p %q_OPT ;\n#\n");
  EXPECT_NE(printed.find("VOVU: WARNING  NET::ReadOnePort: already exists portion %p, so ommit "
                         "this\n"),
            std::string::npos)
      << printed;
  Slot* p = net_.FindSlot("$P");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->first_phrase(), "am");
  EXPECT_STREQ(p->last_phrase(), "max:GBG");
  // Covering: a warning, the same place in the list, its links rebuilt.
  Parse("$A = am ;\n$B = ma ;\n##\nNET_TREE_ID 0\n( $A $B )\n");
  const int slots = net_.slot_count();
  printed = Parse("$A = mo ;\n##\nNET_TREE_ID 0\n( $A $B )\n");
  EXPECT_NE(printed.find("VOVU: WARNING  NET::BuildOneSlot: already exists slot $A, will cover "
                         "the old one\n"),
            std::string::npos);
  EXPECT_EQ(net_.slot_count(), slots);
  EXPECT_STREQ(net_.FindSlot("$A")->first_phrase(), "mo");
  // A covering body that yields nothing removes the slot, its links and the
  // grams through it.
  printed = Parse("$A = nothing_known ;\n#\n");
  EXPECT_EQ(net_.FindSlot("$A"), nullptr);
  EXPECT_EQ(net_.slot_count(), slots - 1);
  EXPECT_EQ(net_.tree(0), nullptr);
  for (const ListCell* c = net_.links().head; c; c = c->next) {
    const SlotLink* link = static_cast<const SlotLink*>(c->data);
    EXPECT_NE(link->from, nullptr);
    EXPECT_TRUE(link->from == net_.FindSlot("$B") || link->from == net_.FindSlot("$W") ||
                link->from == net_.FindSlot("$P"));
  }
}

TEST_F(NetTest, LanguageModelSlots) {
  SetEngineLogLevel(1);
  std::string printed;
  {
    mirabel_test::StdoutCapture out;
    EXPECT_EQ(net_.ReadLM("/nonexistent/lm", "$ngram_LOOP"), -1);
    printed = out.Finish();
  }
  EXPECT_EQ(printed, "VOVU: SERIOUS  NET::ReadLM: lm slotName fault\n");
  const std::string lm = mirabel_test::ToySection("f_a_shurufa");
  int index = -1;
  {
    mirabel_test::StdoutCapture out;
    index = net_.ReadLM(lm.c_str(), "$ngram_LM_LOOP_CORE");
    ASSERT_EQ(index, 0);
    ASSERT_TRUE(net_.AttachLM(index));
    printed = out.Finish();
  }
  SetEngineLogLevel(0);
  EXPECT_NE(printed.find("VOVU: lm: 0 $ngram_LM_LOOP_CORE " + lm + "\n"), std::string::npos)
      << printed;
  Slot* slot = net_.FindSlot("$ngram_LM_CORE");
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(slot->core());
  EXPECT_TRUE(slot->file_read());
  // Each head holds the smallest look-ahead of the words below it; a word's
  // own value comes from its unigram score.
  const LM* model = slot->lm();
  ASSERT_NE(model, nullptr);
  for (int h = 0; h < slot->n_head(); ++h) {
    const LexNode* head = slot->heads()[h];
    int16_t least = kNoLookahead;
    std::vector<const LexNode*> stack = {head};
    while (!stack.empty()) {
      const LexNode* n = stack.back();
      stack.pop_back();
      if (n->label) {
        const int16_t v = static_cast<int16_t>(
            static_cast<int>(model->unigrams()[n->label].score / model->factor() * -25.0f));
        EXPECT_EQ(n->lookahead, v);
        least = std::min(least, v);
        continue;
      }
      for (const LexNode* c = n->child; c; c = c->sibling)
        stack.push_back(c);
    }
    EXPECT_EQ(head->lookahead, least) << "head " << h;
  }
  // The n-gram loop: each group takes the least look-ahead of its heads.
  SlotLink* loop = net_.FindOrAddLink(slot, slot);
  ASSERT_NE(loop, nullptr);
  const LinkArcTable& t = loop->tables[0];
  for (int g = 0; g < t.group_count; ++g) {
    const int last = g + 1 < t.group_count ? t.groups[g + 1].first_head : t.head_count;
    int16_t least = kNoLookahead;
    for (int k = t.groups[g].first_head; k < last; ++k)
      least = std::min(least, slot->heads()[t.heads[k]]->lookahead);
    EXPECT_EQ(t.groups[g].lookahead, least);
  }
  // A slot filled from a model cannot be covered by a grammar.
  {
    mirabel_test::StdoutCapture out;
    net_.ParseGrammar(-1, "$ngram_LM_LOOP_CORE = am ;\n#\n");
    printed = out.Finish();
  }
  EXPECT_EQ(printed,
            "VOVU: SERIOUS  NET::BuildOneSlot: forbid building slot to cover file-read slot "
            "$ngram_LM_CORE\n");
}

TEST_F(NetTest, AHundredAndFirstSlotLmIsRefused) {
  const std::string lm = mirabel_test::ToySection("f_a_shurufa");
  mirabel_test::StdoutCapture out;
  for (int i = 0; i < kMaxSlotLms; ++i)
    ASSERT_EQ(net_.ReadLM(lm.c_str(), ("$lm" + std::to_string(i) + "_LM").c_str()), i);
  EXPECT_EQ(net_.ReadLM(lm.c_str(), "$lm100_LM"), -1);
  // Covering an existing entry still works.
  EXPECT_EQ(net_.ReadLM(lm.c_str(), "$lm7_LM"), 7);
  const std::string printed = out.Finish();
  EXPECT_NE(printed.find("VOVU: SERIOUS  NET::ReadLM: more than 100 slot-lm, $lm100_LM refused\n"),
            std::string::npos);
  EXPECT_EQ(net_.slot_lm_count(), kMaxSlotLms);
}

TEST_F(NetTest, LimitsRejectTheLineAndGoOn) {
  std::string seventeen = "( $a";
  for (int i = 0; i < 17; ++i)
    seventeen += " $b_OPT";
  seventeen += " )\n";
  std::string tokens = "(";
  for (int i = 0; i < 501; ++i)
    tokens += " $a";
  tokens += " )\n";
  const std::string long_line = "( $a " + std::string(10001 - 7, ' ') + "$b )\n";
  struct Case {
    const char* name;
    std::string line;
    const char* serious;
  } const kCases[] = {
      {"17 optional words", seventeen,
       "NET::ExpandGram: gram 1 is too long or has more than 16 optional words"},
      {"501 tokens", tokens, "NET::ExpandGram: more than 500 tokens or a token too long, gram 1"},
      {"tree 200", "NET_TREE_ID 200\n", "NET::ParseGrammar: bad tree line NET_TREE_ID 200"},
      {"tree not a number", "NET_TREE_ID x1\n", "NET::ParseGrammar: bad tree line NET_TREE_ID x1"},
      {"10001-byte line", long_line, "NET::ParseGrammar: gram line too long, rejected"},
      {"no closing bracket", "( $a $b\n", "NET::ParseGrammar: no ')' in ( $a $b"},
      {"unknown slot", "( $zz )\n", "NET::AddGram: can't find the slot $zz"},
      {"unknown port", "( $a nope )\n", "NET::ExpandGram: can't find the port nope, gram 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    net_.Free();
    net_.SetModels(&map_, &dict_.phones(), &dict_, &user_);
    int blocks = 0;
    const std::string printed = Parse(
        std::string(kSlots) + "##\nNET_TREE_ID 0\n( $a )\n" + c.line + "( $c )\n", -1, &blocks);
    EXPECT_NE(printed.find(std::string("VOVU: SERIOUS  ") + c.serious + "\n"), std::string::npos)
        << printed.substr(0, 2000);
    // The grams around the rejected line are built.
    const std::vector<std::string> paths = Paths(0);
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths.front(), "0: $a");
    EXPECT_EQ(paths.back().substr(paths.back().find(':')), ": $c");
  }
}

TEST_F(NetTest, BuildNetReadsAPackSection) {
  int result = 0;
  {
    mirabel_test::StdoutCapture quiet;
    result = net_.BuildNet(-1, mirabel_test::ToySection("f_1_assess").c_str());
  }
  EXPECT_EQ(result, 1);
  EXPECT_NE(net_.tree(0), nullptr);
  // The recognition grammar: the language-model slot first, then both trees.
  net_.Free();
  net_.SetModels(&map_, &dict_.phones(), &dict_, &user_);
  {
    mirabel_test::StdoutCapture quiet;
    const int lm =
        net_.ReadLM(mirabel_test::ToySection("f_a_shurufa").c_str(), "$ngram_LM_LOOP_CORE");
    ASSERT_TRUE(net_.AttachLM(lm));
    result = net_.BuildNet(-1, mirabel_test::ToySection("f_1_shurufa").c_str());
  }
  EXPECT_EQ(result, 2);
  EXPECT_EQ(Paths(0), std::vector<std::string>{"0: $SIL $ngram_LM_CORE $SIL"});
  EXPECT_EQ(Paths(1), std::vector<std::string>{"100: $SIL $COMMAND $SIL"});
  EXPECT_EQ(net_.tree(0)->word.jump_targets[0], net_.tree(0)) << "the silence loop";
  mirabel_test::StdoutCapture out;
  EXPECT_EQ(net_.BuildNet(-1, "/nonexistent/pack:f_1"), -1);
  EXPECT_EQ(out.Finish(), "VOVU: SERIOUS  NET::BuildNet: Can't open /nonexistent/pack:f_1\n");
}

// Seeded mutations of a grammar text: nothing crashes or reads outside its
// buffers (under asan), and Free returns every block. Under ThreadSanitizer
// each expansion's scratch block (2.4 MB) takes tens of milliseconds to make
// and free, as the sanitizer clears its shadow both ways: 300 mutations took
// 66-94 s there and ran past the time limit under load, with no thread to
// check, so that build runs the first 60.
#if defined(__SANITIZE_THREAD__)
constexpr int kMutations = 60;
#else
constexpr int kMutations = 300;
#endif

TEST_F(NetTest, MutatedGrammarsBuildOrFailCleanly) {
  const std::string base = std::string(kSlots) +
                           "%p =\nam |\nma:GBG ;\n$P = %p %p_OPT ;\n##\n@x =\n$a |\n$b ;\n"
                           "NET_TREE_ID 0\n( $SIL_LOOP $a_TAG2 @x_OPT $b_JMP2 $c_OFFTRUNK $SIL )\n"
                           "NET_TREE_ID 7\n( $P $a_OPT $c )\n";
  const char alphabet[] = "$@%()|;#_ \n\tOPTLOOPJMPTAGabc0123456789=:";
  std::mt19937 rng(20261214);
  for (int i = 0; i < kMutations; ++i) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text.erase(at, 1 + rng() % 8);
          break;
        case 1:
          text.insert(at, 1 + rng() % 4, alphabet[rng() % (sizeof alphabet - 1)]);
          break;
        default:
          text[at] = alphabet[rng() % (sizeof alphabet - 1)];
          break;
      }
      if (text.empty())
        text = "#";
    }
    // The map keeps the models and contexts a grammar asked for, so a first
    // run fills it; the second must return everything it took. The user
    // lexicon is left out: it keeps every phrase nobody could pronounce.
    const int tree = static_cast<int>(rng() % 3) - 1;
    for (int run = 0; run < 2; ++run) {
      ResetAllocStats();
      NET net;
      net.SetModels(&map_, &dict_.phones(), &dict_, nullptr);
      mirabel_test::StdoutCapture quiet;
      net.ParseGrammar(tree, text.c_str());
      net.ParseGrammar(-1, text.c_str());
      net.Free();
    }
    const AllocStats s = GetAllocStats();
    ASSERT_EQ(s.alloc_count, s.free_count) << "mutation " << i << ":\n" << text;
  }
}

// The benchmark pack's generator at a small size: every section loads and the
// recognition grammar builds over the language-model slot.
TEST(BenchPack, SmallPackLoadsAndBuilds) {
  mirabel_test::TempDir dir;
  std::string pack, error;
  std::vector<std::string> lines;
  ASSERT_TRUE(packtool::WriteBenchPack(
      dir.path(), 11, packtool::SmallBenchPackSize(),
      [&](const std::string& line) { lines.push_back(line); }, &pack, &error))
      << error;
  EXPECT_EQ(lines.size(), 5u);
  const auto section = [&](const char* name) { return pack + ":" + name; };
  PRONDICT dict;
  USER user;
  HMMMap map;
  NET net;
  mirabel_test::StdoutCapture quiet;
  ASSERT_TRUE(dict.Read(section("f_5_shurufa").c_str()));
  ASSERT_TRUE(user.Read(section("f_6_shurufa").c_str()));
  ASSERT_TRUE(
      map.Read(section("f_3_shurufa").c_str(), section("f_4_shurufa").c_str(), dict.phones(), 0));
  EXPECT_TRUE(map.kaldi());
  EXPECT_EQ(map.state_count(), packtool::SmallBenchPackSize().states);
  net.SetModels(&map, &dict.phones(), &dict, &user);
  ASSERT_TRUE(net.AttachLM(net.ReadLM(section("f_a_shurufa").c_str(), "$ngram_LM_LOOP_CORE")));
  EXPECT_EQ(net.BuildNet(-1, section("f_1_shurufa").c_str()), 2);
  const Slot* lm = net.FindSlot("$ngram_LM_CORE");
  ASSERT_NE(lm, nullptr);
  EXPECT_GT(lm->n_head(), 1);
  // Every triphone of the phone set has its states in the tree.
  for (int l = 3; l < dict.phones().count - 1; ++l) {
    for (int c = 3; c < dict.phones().count - 1; ++c) {
      for (int s = 0; s < 3; ++s)
        ASSERT_GE(map.GetPdf(l, c, l, s), 4) << l << " " << c << " " << s;
    }
  }
}

}  // namespace
}  // namespace mirabel
